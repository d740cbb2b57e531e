// Files and directories by path.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

// Gives path-based access to files and directories through an object that declares no instance
// variables of its own. Callers obtain it from defaultManager. Outcomes come back as a BOOL or an
// object, and the calls that create directories, remove items or list a directory also take an
// NSError out parameter.
struct NSArray;
struct NSData;
struct NSDictionary;
struct NSError;

struct OV_EXPORT NSFileManager : NSObject {
  OV_DECLARE_CLASS(NSFileManager)

  static NSFileManager *defaultManager();
  BOOL fileExistsAtPath(NSString *path);
  BOOL fileExistsAtPath(NSString *path, BOOL *isDirectory);
  BOOL isReadableFileAtPath(NSString *path);
  BOOL isWritableFileAtPath(NSString *path);
  NSData *contentsAtPath(NSString *path);                       ///< nil when unreadable
  BOOL createFileAtPath(NSString *path, NSData *contents, NSDictionary *attributes);
  BOOL createDirectoryAtPath(NSString *path, BOOL withIntermediateDirectories, NSDictionary *attributes,
                             NSError **error);
  BOOL removeItemAtPath(NSString *path, NSError **error);       ///< files and whole directory trees
  NSArray *contentsOfDirectoryAtPath(NSString *path, NSError **error); ///< names, sorted
  NSString *currentDirectoryPath();
  BOOL changeCurrentDirectoryPath(NSString *path);
  const char *fileSystemRepresentationWithPath(NSString *path);
};
