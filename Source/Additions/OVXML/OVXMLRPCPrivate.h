// Shared by the XML-RPC coder's units: the staged writer and the number
// formatting of the encoder, the document builders, the decoder's entry.
#pragma once

#include <OrvaneBase/OVXMLRPC.h>

#include <cstddef>

namespace ov::xmlrpc {

// Collects short runs of 7-bit text and appends them to the document string
// in one piece; flush() before anything else appends to that string.
class Writer {
public:
  Writer(NSMutableString *str, bool pretty) : str_(str), pretty_(pretty) {}
  Writer(const Writer &) = delete;
  Writer &operator=(const Writer &) = delete;

  void ascii(const char *p, size_t len);
  template <size_t N> void lit(const char (&p)[N]) { ascii(p, N - 1); }
  void indent(unsigned level); // nothing in the compact layout
  void newline() {
    if (pretty_) ascii("\n", 1);
  }
  void string(NSString *s); // flushes, then appends s (nil appends nothing)
  void flush();

private:
  static constexpr size_t kCapacity = 512;
  NSMutableString *str_;
  bool pretty_;
  size_t n_ = 0;
  unichar buf_[kCapacity];
};

// Decimal text of v into out (at least 21 bytes); answers the length.
size_t formatInt(char *out, long long v);
// The double as XML-RPC writes it: "%f" when that reads back exactly, else
// the shortest fixed digits that do (at least six decimals), never an
// exponent; "nan", "inf" as "%f" prints them. out holds at least 400 bytes.
size_t formatDouble(char *out, size_t capacity, double v);

NSMutableString *buildCall(OVXMLRPC *rpc, NSString *method, NSArray *params);
NSMutableString *buildResponse(OVXMLRPC *rpc, NSArray *params);
NSMutableString *buildFault(OVXMLRPC *rpc, int code, NSString *text);

NSString *parseCall(OVXMLRPC *rpc, NSData *request, NSMutableArray *params);
// -parseResponse:params:; *wellFormedReply tells whether the document had a
// methodResponse/params element or a fault structure at all.
NSMutableDictionary *parseReply(OVXMLRPC *rpc, NSData *response, NSMutableArray *params, bool *wellFormedReply);

} // namespace ov::xmlrpc

// The client's entries in the class registration (OVXMLRPCClient.cpp).
void registerClientMethods(ov::ClassBuilder<OVXMLRPC> &cls);
