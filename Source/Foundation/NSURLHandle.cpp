// The URL-handle client protocol: declared, with its operations, for the
// classes that adopt it.
#include <Foundation/NSURLHandle.h>
#include <Foundation/NSString.h>
#include <Foundation/OVClassBuilder.h>

#include <cstdlib>

// Defines three HTTP property keys, each equal to its own name, and fills in the method list of
// the NSURLHandleClient protocol once, while the program loads. Later calls return the same
// protocol object.
OV_EXTERN_C NSString *const NSHTTPPropertyServerHTTPVersionKey = OV_STR("NSHTTPPropertyServerHTTPVersionKey");
OV_EXTERN_C NSString *const NSHTTPPropertyStatusCodeKey = OV_STR("NSHTTPPropertyStatusCodeKey");
OV_EXTERN_C NSString *const NSHTTPPropertyStatusReasonKey = OV_STR("NSHTTPPropertyStatusReasonKey");

Protocol *NSURLHandleClientProtocol(void) {
  static Protocol *protocol = [] {
    Protocol *p = ov::protocolNamed("NSURLHandleClient");
    // A protocol that already has a method list keeps it.
    if (!p->instance_methods) {
      static const struct {
        const char *name;
        // Type encodings: "v@:@@" is a void method with self, the selector and two object
        // arguments.
        const char *types;
      } operations[] = {
          {"URLHandle:resourceDataDidBecomeAvailable:", "v@:@@"},
          {"URLHandleResourceDidBeginLoading:", "v@:@"},
          {"URLHandleResourceDidFinishLoading:", "v@:@"},
          {"URLHandleResourceDidCancelLoading:", "v@:@"},
          {"URLHandle:resourceDidFailLoadingWithReason:", "v@:@@"},
      };
      const int n = (int)(sizeof operations / sizeof operations[0]);
      // The list type already contains one entry, so five operations need room for four more. The
      // protocol keeps the block, so it is not freed.
      auto *list = static_cast<objc_method_description_list *>(
          calloc(1, sizeof(objc_method_description_list) + (size_t)(n - 1) * sizeof(objc_method_description)));
      list->count = n;
      for (int i = 0; i < n; i++) {
        list->list[i].name = sel_registerName(operations[i].name);
        list->list[i].types = operations[i].types;
      }
      p->instance_methods = list;
    }
    return p;
  }();
  return protocol;
}

// Runs the function during static initialisation, so the methods are present without an explicit
// call.
[[maybe_unused]] static Protocol *const declaredAtLoad = NSURLHandleClientProtocol();
