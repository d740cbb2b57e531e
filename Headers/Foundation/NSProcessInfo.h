// The running process: its real command line, environment and names.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

struct NSArray;
struct NSDictionary;

struct OV_EXPORT NSProcessInfo : NSObject {
  OV_DECLARE_CLASS(NSProcessInfo)
  NSArray *_arguments;
  NSDictionary *_environment;
  NSString *_processName;

  static NSProcessInfo *processInfo();   ///< the one instance
  NSArray *arguments();                  ///< from the kernel's record of argv; [0] is the program
  NSDictionary *environment();           ///< as the process started
  NSString *processName();
  int processIdentifier();
  NSString *hostName();
  /// Unique for every call, in this process and across processes and hosts.
  NSString *globallyUniqueString();
};
