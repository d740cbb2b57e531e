// Call an XML-RPC server.
//
//   xmlrpc_call URL   calls add, describe and a method that fails on the
//                     server at URL (the example's test starts a local one)
#include <OrvaneBase/OrvaneBase.h>

#include <cstdio>
#include <string>

namespace {

std::string show(id value) { return value ? ov_cast<NSObject>(value)->description()->UTF8String() : "(nil)"; }

// The outcome of a call is one of three things.
void report(const char *what, id outcome) {
  if (ov_cast<NSObject>(outcome)->isKindOfClass(NSArray::classObject())) {
    NSArray *values = ov_cast<NSArray>(outcome); // the response's params
    std::printf("%s -> %s\n", what, show(values->count() ? values->objectAtIndex(0) : nil).c_str());
  } else if (ov_cast<NSObject>(outcome)->isKindOfClass(NSDictionary::classObject())) {
    NSDictionary *fault = ov_cast<NSDictionary>(outcome); // the server's fault structure
    std::printf("%s -> fault %s: %s\n", what, show(fault->objectForKey(ov::asId("faultCode"_ns))).c_str(),
                show(fault->objectForKey(ov::asId("faultString"_ns))).c_str());
  } else {
    std::printf("%s -> no answer: %s\n", what, show(outcome).c_str()); // transport error text
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xmlrpc_call URL\n");
    return 2;
  }
  ov::AutoreleasePool pool;
  ov::Ref<OVXMLRPC> rpc = ov::adopt(OVXMLRPC::alloc()->initWithURL(NSString::stringWithUTF8String(argv[1])));

  // Parameters are framework objects: NSNumber, NSString, NSArray, NSDictionary, NSData, NSDate.
  NSMutableArray *numbers = NSMutableArray::array();
  numbers->addObject(ov::asId(NSNumber::numberWithInt(2)));
  numbers->addObject(ov::asId(NSNumber::numberWithInt(40)));
  // makeMethodCall runs the run loop until the answer (or 5 s); the outcome
  // belongs to the coder until its next call.
  report("add(2, 40)", rpc->makeMethodCall("add"_ns, numbers, 5));

  NSMutableDictionary *item = NSMutableDictionary::dictionary();
  item->setObject(ov::asId("caf\u00e9 & <b>"_ns), ov::asId("name"_ns)); // escaped on the wire
  item->setObject(ov::asId(NSNumber::numberWithDouble(2.5)), ov::asId("price"_ns));
  report("describe({...})", rpc->makeMethodCall("describe"_ns, NSArray::arrayWithObject(ov::asId(item)), 5));

  report("fail()", rpc->makeMethodCall("fail"_ns, NSArray::array(), 5));

  // A bad method name never leaves the program.
  report("bad name", rpc->makeMethodCall("no spaces allowed"_ns, NSArray::array(), 5));

  // The coder alone writes and reads documents without a server.
  ov::Ref<OVXMLRPC> coder = ov::adopt(OVXMLRPC::alloc()->init());
  coder->setCompact(YES);
  std::printf("%s\n", coder->buildMethodCall("add"_ns, numbers)->UTF8String());
  return 0;
}
