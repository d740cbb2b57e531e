// Bundles: directories holding resources.
//
// +bundleForClass: answers the libraries' own resource bundle (their
// Resources directory, see ov::libraryResourceDirectory) for classes that
// live in libovfoundation or liborvanebase, and the main bundle otherwise.
// The main bundle is the directory of the running program (its resources in
// a "Resources" folder there when one exists).
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

struct OV_EXPORT NSBundle : NSObject {
  OV_DECLARE_CLASS(NSBundle)
  NSString *_path;
  NSString *_resourcePath;

  static NSBundle *mainBundle();
  static NSBundle *bundleForClass(Class cls);
  static NSBundle *bundleWithPath(NSString *path);  ///< nil when the directory does not exist
  NSBundle *initWithPath(NSString *path);
  NSString *bundlePath() { return _path; }
  NSString *resourcePath() { return _resourcePath; }
  /// resourcePath/[directory/]name[.type]; nil when absent. A nil or empty type
  /// means the name is used whole.
  NSString *pathForResource(NSString *name, NSString *ofType, NSString *inDirectory);
  NSString *pathForResource(NSString *name, NSString *ofType) { return pathForResource(name, ofType, nullptr); }
};
