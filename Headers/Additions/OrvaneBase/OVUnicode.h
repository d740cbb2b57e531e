// Character encodings: the library's registry of string encodings, the
// default and native C-string encodings, conversion between byte strings and
// 16-bit Unicode units, and Unicode character properties.
//
// Every function here has C linkage. The library's choices are its own and
// separate from the framework's: +[NSString defaultCStringEncoding] and the
// NSString conversions keep their rules; ORVANE_STRING_ENCODING changes only
// OVPrivateDefaultCStringEncoding. The library never calls setlocale: the
// native encoding follows whatever locale the program has set.
//
// Byte order of NSUnicodeStringEncoding (10): OVFromUnicode writes the mark
// U+FEFF and then the units in this host's order (little-endian here);
// OVToUnicode honours and drops a leading FE FF or FF FE and reads units
// without a mark as big-endian. The MIME charset "utf-16" (OVMimeDocument)
// is a wire format and is always written FE FF followed by big-endian units;
// both use the framework's one UTF-16 engine with the byte order as a
// parameter.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/NSZone.h>

#include <stdint.h>

struct NSString;

OV_BEGIN_C

/* ---------------------------------------------------------------------------
 * Registry
 * ------------------------------------------------------------------------ */

/** One row of the library's encoding table (str_encoding_table). */
struct _strenc_ {
  NSStringEncoding enc; /* the encoding's number */
  const char *ename;    /* constant name, "NSUTF8StringEncoding" */
  const char *libiconv; /* iconv's name; "" where iconv is not used for it */
  BOOL eightBit;        /* every character is exactly one byte (as listed) */
  signed char supported; /* 1 supported, 0 not yet tested, -1 not supported */
  const char *lossy;    /* libiconv + "//TRANSLIT" once set up, or NULL */
};

/** The table of every encoding the library knows, in its fixed order, ended by the row whose enc is 0.
    Complete (lossy names filled in) after the first call of any registry function; callers only read it. */
OV_EXPORT extern struct _strenc_ str_encoding_table[];

/** YES when enc can be converted both ways in this process (iconv probed once per encoding). */
OV_EXPORT BOOL OVPrivateIsEncodingSupported(NSStringEncoding enc);
/** The constant name of a supported encoding, else "Unknown encoding"; not owned by the caller. */
OV_EXPORT NSString *OVPrivateEncodingName(NSStringEncoding encoding);
/** The supported encodings in increasing order, ended by 0; owned by the library, never freed. */
OV_EXPORT NSStringEncoding *OVPrivateAvailableEncodings(void);
/** The default encoding for byte strings: ORVANE_STRING_ENCODING, else the locale's codeset; never 0. */
OV_EXPORT NSStringEncoding OVPrivateDefaultCStringEncoding(void);
/** The locale's codeset encoding when recognised, else the default; never 0. */
OV_EXPORT NSStringEncoding OVPrivateNativeCStringEncoding(void);
/** YES when the encoding is supported and its row is marked one byte per character. */
OV_EXPORT BOOL OVPrivateIsByteEncoding(NSStringEncoding encoding);
/** The encoding of an X11 registry/encoding pair ("iso8859", "1"); 0 if unknown. A nil registry gives 0. */
OV_EXPORT NSStringEncoding OVEncodingForRegistry(NSString *registry, NSString *encoding);
/** The encoding of a locale name ("de_DE.ISO-8859-15", "ja_JP"); 0 for NULL, "C", "POSIX" or unknown names. */
OV_EXPORT NSStringEncoding OVEncodingFromLocale(const char *clocale);

/* ---------------------------------------------------------------------------
 * Conversion
 *
 * OVToUnicode(dst, size, src, slen, enc, zone, options) decodes slen bytes;
 * OVFromUnicode encodes slen units. dst is the address of the result pointer
 * (NULL measures only); *size is on entry the capacity of a buffer offered
 * at *dst (0 for none) and on return the number of units produced, also on
 * failure (the units before the fault). Short results are built in a
 * 1024-unit local buffer; longer ones grow in zone (with no zone a result
 * that outgrows the caller's buffer fails). The result is handed out in the
 * caller's buffer, as zone memory (owned by the caller, free with
 * NSZoneFree), or, with OVConvertAutoreleasedResult, in a buffer freed with
 * the current autorelease pool. Results past 0xFFFFFFFF units fail.
 * ------------------------------------------------------------------------ */

/** Write one zero unit after the result (not counted). */
#define OVConvertAddTerminator 1
/** Hand the result out in an autoreleased buffer (OVAutoreleasedBuffer). */
#define OVConvertAutoreleasedResult 2
/** OVFromUnicode only: fail on any character the encoding cannot represent. */
#define OVConvertStrict 4
/** OVToUnicode: put U+FEFF first; OVFromUnicode: the source starts with a byte-order mark. */
#define OVConvertByteOrderMark 8
/** Hand out what was converted even when the conversion fails. */
#define OVConvertKeepPartialResult 16

/** Bytes in enc to unichars; YES when the whole source was converted. */
OV_EXPORT BOOL OVToUnicode(unichar **dst, unsigned int *size, const unsigned char *src, unsigned int slen,
                           NSStringEncoding enc, NSZone *zone, unsigned int options);
/** Unichars to bytes in enc (strict or lossy); YES when the whole source was converted. */
OV_EXPORT BOOL OVFromUnicode(unsigned char **dst, unsigned int *size, const unichar *src, unsigned int slen,
                             NSStringEncoding enc, NSZone *zone, unsigned int options);
/** The number of leading units that form valid Unicode; the flags (either may be NULL) say whether the units
    examined were all ASCII / all Latin 1. */
OV_EXPORT unsigned int OVUnicode(const unichar *chars, unsigned int length, BOOL *isASCII, BOOL *isLatin1);

/* ---------------------------------------------------------------------------
 * Character properties (Unicode 3.0 simple case mappings; combining classes
 * and one-level canonical decompositions of the BMP)
 * ------------------------------------------------------------------------ */

/** One entry of the combining-class table. */
struct _ucc_ {
  unichar code;
  unsigned char cop;
};
/** One entry of the decomposition table: up to four characters, 0-padded. */
struct _dec_ {
  unichar code;
  unichar decomp[5];
};

/** Case maps: 256 pages by high byte, each 256 units by low byte; 0 = no mapping. Constant data. */
/**@{*/
OV_EXPORT extern const unichar *const ov_tolower_map[256];
OV_EXPORT extern const unichar *const ov_toupper_map[256];
/**@}*/
/** The shared page of zeros behind every high byte without mappings. */
OV_EXPORT extern const unichar ov_casemap_empty_table[256];
/** Combining classes, sorted by code; uni_cop_table_size entries. */
/**@{*/
OV_EXPORT extern const struct _ucc_ uni_cop_table[];
OV_EXPORT extern const unsigned int uni_cop_table_size;
/**@}*/
/** Decompositions, sorted by code; uni_dec_table_size entries. */
/**@{*/
OV_EXPORT extern const struct _dec_ uni_dec_table[];
OV_EXPORT extern const unsigned int uni_dec_table_size;
/**@}*/

/** The simple lower-case mapping of ch, or ch itself. */
OV_EXPORT unichar uni_tolower(unichar ch);
/** The simple upper-case mapping of ch, or ch itself. */
OV_EXPORT unichar uni_toupper(unichar ch);
/** The combining class of u; 0 when u is not in the table. */
OV_EXPORT unsigned char OVPrivateUniCop(unichar u);
/** The same answer as OVPrivateUniCop. */
OV_EXPORT unsigned char uni_cop(unichar u);
/** YES for a low surrogate or a character with a non-zero combining class. */
OV_EXPORT BOOL uni_isnonsp(unichar u);
/** The 0-terminated decomposition of u (constant data), or NULL. */
OV_EXPORT const unichar *uni_is_decomp(unichar u);

OV_END_C
