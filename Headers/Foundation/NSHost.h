// Hosts: a name resolved through the system's resolver (getaddrinfo).
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSArray;

struct OV_EXPORT NSHost : NSObject {
  OV_DECLARE_CLASS(NSHost)
  NSArray *_names;
  NSArray *_addresses; ///< IPv4 dotted addresses first, then IPv6

  static NSHost *currentHost();
  /// nil when the name cannot be resolved.
  static NSHost *hostWithName(NSString *name);
  /// nil when the text is not a numeric address.
  static NSHost *hostWithAddress(NSString *address);

  NSString *name();          ///< the first name
  NSArray *names();
  NSString *address();       ///< the first IPv4 address (else the first address)
  NSArray *addresses();
  BOOL isEqualToHost(NSHost *other); ///< they share an address
};
