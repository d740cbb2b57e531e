// XML-RPC decoding: a call or response either reads or raises
// NSInvalidArgumentException; a call that reads, written by the coder,
// reads back to the same method name and is written the same again.
#include "FuzzSupport.h"

#include <OrvaneBase/OVXMLRPC.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  ovfuzz::Input in;
  NSData *input = ovfuzz::nsdata(data, size);
  OVXMLRPC *rpc = ov_cast<OVXMLRPC>(OVXMLRPC::alloc()->init()->autorelease());
  NSMutableArray *params = NSMutableArray::array();
  try {
    (void)rpc->_parseResponse(input, params);
  } catch (const ov::Exception &) {
  }
  NSString *method = nil;
  try {
    method = rpc->parseMethod(input, params);
  } catch (const ov::Exception &) {
    return 0;
  }
  if (!method) return 0;
  NSData *again = rpc->buildMethod(method, params);
  if (!again) return 0; // a name the writer refuses (outside [0-9A-Za-z_.:/])
  NSMutableArray *params2 = NSMutableArray::array();
  NSString *method2 = rpc->parseMethod(again, params2);
  OV_FUZZ_CHECK(method2 && method2->isEqualToString(method), ovfuzz::bytes(again));
  // What the coder writes, read and written again, is the same text.
  NSData *third = rpc->buildMethod(method2, params2);
  OV_FUZZ_CHECK(third && third->isEqualToData(again), ovfuzz::bytes(again) + "----\n" + ovfuzz::bytes(third));
  return 0;
}
