// User defaults: the argument domain (-Key value pairs on the command line),
// values set in this process, then registered defaults, then the locale
// dictionary built from the C library's locale (NSDecimalSeparator,
// NSThousandsSeparator, NSLanguages, NSLocale...). Nothing is written to disk.
#pragma once

#include <Foundation/NSObject.h>
#include <Foundation/NSString.h>

struct NSArray;
struct NSDictionary;
struct NSMutableDictionary;

struct OV_EXPORT NSUserDefaults : NSObject {
  OV_DECLARE_CLASS(NSUserDefaults)
  NSMutableDictionary *_arguments;
  NSMutableDictionary *_values;
  NSMutableDictionary *_registered;
  NSMutableDictionary *_locale;
  void *_lock; ///< a pthread mutex, owned

  static NSUserDefaults *standardUserDefaults();
  id objectForKey(NSString *key);
  void setObject(id value, NSString *forKey);
  void removeObjectForKey(NSString *key);
  NSString *stringForKey(NSString *key);
  NSArray *arrayForKey(NSString *key);
  NSDictionary *dictionaryForKey(NSString *key);
  BOOL boolForKey(NSString *key);
  NSInteger integerForKey(NSString *key);
  void registerDefaults(NSDictionary *defaults);
  NSDictionary *dictionaryRepresentation();   ///< every domain merged, autoreleased
  BOOL synchronize() { return YES; }
};
