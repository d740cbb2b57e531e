// Standard directories.
//
// The library directories of this installation, by domain:
//   user (1):    $HOME/.local/share/orvanebase
//   local (2):   the installed resource directory (<prefix>/share/orvanebase/Resources)
//                and, when the libraries run from their build tree, its Resources folder
//   system (8):  /usr/share/orvanebase/Resources
// NSLibraryDirectory (5) and NSAllLibrariesDirectory (101) answer those;
// NSApplicationSupportDirectory (14) the user's $HOME/.local/share/orvanebase,
// NSCachesDirectory (13) $HOME/.cache/orvanebase, NSDocumentDirectory (9)
// $HOME/Documents; other codes answer an empty array. With expandTilde NO the
// user's directories start with "~".
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

struct NSArray;

typedef NSUInteger NSSearchPathDirectory;
typedef NSUInteger NSSearchPathDomainMask;

enum : NSUInteger {
  NSApplicationDirectory = 1,
  NSDemoApplicationDirectory = 2,
  NSDeveloperApplicationDirectory = 3,
  NSAdminApplicationDirectory = 4,
  NSLibraryDirectory = 5,
  NSDeveloperDirectory = 6,
  NSUserDirectory = 7,
  NSDocumentationDirectory = 8,
  NSDocumentDirectory = 9,
  NSCachesDirectory = 13,
  NSApplicationSupportDirectory = 14,
  NSAllApplicationsDirectory = 100,
  NSAllLibrariesDirectory = 101,
};
enum : NSUInteger {
  NSUserDomainMask = 1,
  NSLocalDomainMask = 2,
  NSNetworkDomainMask = 4,
  NSSystemDomainMask = 8,
  NSAllDomainsMask = 0x0ffff,
};

OV_FOUNDATION_EXPORT NSArray *NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                                  NSSearchPathDomainMask domainMask, BOOL expandTilde);
OV_FOUNDATION_EXPORT NSString *NSHomeDirectory(void);
OV_FOUNDATION_EXPORT NSString *NSTemporaryDirectory(void);
OV_FOUNDATION_EXPORT NSString *NSUserName(void);

namespace ov {
/// The resource directory of the libraries themselves (build tree or installed;
/// the environment variable ORVANE_RESOURCE_DIR overrides both).
OV_EXPORT NSString *libraryResourceDirectory();
} // namespace ov
