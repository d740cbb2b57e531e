// Plain text to and from XML character data (category OVXML on NSString).
#pragma once

#include <Foundation/Foundation.h>

/// The receiver as 7-bit XML text: the five special characters become their
/// entity references, units from 0x80 up and valid surrogate pairs become one
/// decimal character reference ("&#233;", "&#128512;"), and what XML cannot
/// carry (control characters other than tab, line feed and carriage return,
/// lone surrogates, U+FFFE, U+FFFF) is dropped. Autoreleased; an immutable copy
/// of the receiver when nothing needed a change. Raises
/// NSInvalidArgumentException when the result would pass 2^32-1 units.
OV_EXPORT NSString *stringByEscapingXML(NSString *self);

/// The receiver with "&amp;", "&apos;", "&quot;", "&lt;", "&gt;" and numeric
/// references ("&#65;", "&#x41;", "&#0x41;") replaced in one forward pass;
/// unknown or unterminated references stay as written, and replaced text is
/// never read again ("&amp;lt;" gives "&lt;"). Autoreleased: an immutable copy
/// when the receiver holds no "&", otherwise a mutable string.
OV_EXPORT NSString *stringByUnescapingXML(NSString *self);
