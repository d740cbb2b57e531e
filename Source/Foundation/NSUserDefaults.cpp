/*
 * Answers settings lookups from four layered dictionaries: command-line arguments, values set at
 * run time, registered defaults and facts from the environment's locale. The first call of
 * standardUserDefaults builds the one shared object and fills the argument and locale layers;
 * setObject and registerDefaults fill the other two. The typed getters go through objectForKey,
 * which returns the first layer's hit, and then check or convert it. One mutex guards the layers
 * once the object is shared.
 */
#include <Foundation/NSArray.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSException.h>
#include <Foundation/NSUserDefaults.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <mutex>
#include <pthread.h>
#include <string>

namespace {

id newMutableDictionary() {
  return ov::send<id>(ov::send<id>(NSMutableDictionary::classObject(), OV_SEL(alloc)), OV_SEL(init));
}

// Holds the object's mutex for a scope, so early returns unlock it too. The mutex has default
// attributes and must not be locked twice by one thread: a method holding it can't call another
// that takes it.
struct Locked {
  pthread_mutex_t *m;
  explicit Locked(NSUserDefaults *d) : m(static_cast<pthread_mutex_t *>(d->_lock)) { pthread_mutex_lock(m); }
  ~Locked() { pthread_mutex_unlock(m); }
};

NSString *str(const char *s) { return NSString::stringWithUTF8String(s ? s : ""); }

// "-Key value" pairs of the command line.
void readArguments(id into) {
  id args = ov::asId(NSProcessInfo::processInfo()->arguments());
  NSUInteger n = ov::send<NSUInteger>(args, OV_SEL(count));
  // Starts past the program name and stops where no value could follow. For app -Lang de --fast x,
  // i = 1 stores Lang = de and steps over the value, i = 3 is skipped for its double dash, and i =
  // 4 ends the loop.
  for (NSUInteger i = 1; i + 1 < n; i++) {
    auto *a = ov::send<NSString *>(args, OV_SEL(objectAtIndex:), i);
    if (a->length() > 1 && a->characterAtIndex(0) == '-' && a->characterAtIndex(1) != '-') {
      auto *v = ov::send<NSString *>(args, OV_SEL(objectAtIndex:), i + 1);
      const char *key = a->UTF8String() + 1;
      ov::send<void>(into, OV_SEL(setObject:forKey:), v, str(key));
      i++;
    }
  }
}

void readLocale(id into) {
  // Ask the environment's locale without changing the process's own.
  locale_t loc = newlocale(LC_ALL_MASK, "", (locale_t)0);
  // Used if newlocale fails, so the keys below are set either way.
  const char *decimal = ".", *thousands = ",", *codeset = "ANSI_X3.4-1968";
  if (loc) {
    decimal = nl_langinfo_l(RADIXCHAR, loc);
    thousands = nl_langinfo_l(THOUSEP, loc);
    codeset = nl_langinfo_l(CODESET, loc);
  }
  // An empty separator is replaced as well: the C locale has no thousands separator, so "," is
  // stored for it.
  ov::send<void>(into, OV_SEL(setObject:forKey:), str(decimal && *decimal ? decimal : "."), OV_STR("NSDecimalSeparator"));
  ov::send<void>(into, OV_SEL(setObject:forKey:), str(thousands && *thousands ? thousands : ","), OV_STR("NSThousandsSeparator"));
  ov::send<void>(into, OV_SEL(setObject:forKey:), str(codeset), OV_STR("NSCodeset"));
  // The first non-empty variable wins, in the POSIX order of LC_ALL, LC_MESSAGES and LANG; with
  // none set the name is "C".
  const char *lang = getenv("LC_ALL");
  if (!lang || !*lang) lang = getenv("LC_MESSAGES");
  if (!lang || !*lang) lang = getenv("LANG");
  std::string name = lang && *lang ? lang : "C";
  ov::send<void>(into, OV_SEL(setObject:forKey:), str(name.c_str()), OV_STR("NSLocale"));
  // Keeps the part before territory, codeset or modifier: "de_DE.UTF-8" gives "de", and "C.UTF-8"
  // gives "C", which is listed as English.
  std::string language = name.substr(0, name.find_first_of("_.@"));
  id languages = ov::send<id>(NSMutableArray::classObject(), OV_SEL(array));
  ov::send<void>(languages, OV_SEL(addObject:), str(language == "C" || language == "POSIX" ? "English" : language.c_str()));
  ov::send<void>(into, OV_SEL(setObject:forKey:), languages, OV_STR("NSLanguages"));
  // Comes last because the strings from nl_langinfo_l belong to loc and may not be read once it is
  // freed.
  if (loc) freelocale(loc);
}

NSUserDefaults *theDefaults = nullptr;

// Registered as retain and release, these two keep the shared object alive even if a caller's
// releases outnumber its retains.
id defaultsRetain(id self, SEL) { return self; }
void defaultsRelease(id, SEL) {}

// "YES" and "true" match in any case; otherwise a leading non-zero number counts, so "1" and "-3"
// are true, "0" and "on" are false.
bool textIsTrue(NSString *s) {
  const char *t = s->UTF8String();
  return !strcasecmp(t, "YES") || !strcasecmp(t, "true") || atoi(t) != 0;
}

} // namespace

// call_once makes concurrent first callers wait until the object, its mutex and its dictionaries
// exist, so the other methods needn't check for them.
NSUserDefaults *NSUserDefaults::standardUserDefaults() {
  static std::once_flag once;
  std::call_once(once, [] {
    ov::AutoreleasePool pool;
    auto *d = reinterpret_cast<NSUserDefaults *>(NSUserDefaults::alloc()->init());
    auto *m = static_cast<pthread_mutex_t *>(malloc(sizeof(pthread_mutex_t)));
    pthread_mutex_init(m, nullptr);
    d->_lock = m;
    d->_arguments = reinterpret_cast<NSMutableDictionary *>(newMutableDictionary());
    d->_values = reinterpret_cast<NSMutableDictionary *>(newMutableDictionary());
    d->_registered = reinterpret_cast<NSMutableDictionary *>(newMutableDictionary());
    d->_locale = reinterpret_cast<NSMutableDictionary *>(newMutableDictionary());
    readArguments(reinterpret_cast<id>(d->_arguments));
    readLocale(reinterpret_cast<id>(d->_locale));
    theDefaults = d;
  });
  return theDefaults;
}

id NSUserDefaults::objectForKey(NSString *key) {
  if (!key) return nullptr;
  // Held until the value has been retained and autoreleased; otherwise another thread could
  // replace and free it before the caller uses it.
  Locked l(this);
  // The order is the precedence: an argument hides a value set at run time, which hides a
  // registered default.
  for (id domain : {(id)_arguments, (id)_values, (id)_registered, (id)_locale})
    if (id v = ov::send<id>(domain, OV_SEL(objectForKey:), key))
      return ov::send<id>(ov::send<id>(v, OV_SEL(retain)), OV_SEL(autorelease));
  return nullptr;
}

void NSUserDefaults::setObject(id value, NSString *key) {
  // Raised before the lock is taken, so the mutex isn't left held.
  if (!key) ov::raise(NSInvalidArgumentException, "-[NSUserDefaults setObject:forKey:]: nil key");
  Locked l(this);
  // A nil value removes the entry, after which a registered default for the key can show through
  // again.
  if (value) ov::send<void>(_values, OV_SEL(setObject:forKey:), value, key);
  else ov::send<void>(_values, OV_SEL(removeObjectForKey:), key);
}

void NSUserDefaults::removeObjectForKey(NSString *key) {
  if (!key) return;
  Locked l(this);
  ov::send<void>(_values, OV_SEL(removeObjectForKey:), key);
}

NSString *NSUserDefaults::stringForKey(NSString *key) {
  id v = objectForKey(key);
  return v && ov::send<BOOL>(v, OV_SEL(isKindOfClass:), NSString::classObject()) ? reinterpret_cast<NSString *>(v)
                                                                                 : nullptr;
}

NSArray *NSUserDefaults::arrayForKey(NSString *key) {
  id v = objectForKey(key);
  Class c = NSArray::classObject();
  return v && ov::send<BOOL>(v, OV_SEL(isKindOfClass:), c) ? reinterpret_cast<NSArray *>(v) : nullptr;
}

NSDictionary *NSUserDefaults::dictionaryForKey(NSString *key) {
  id v = objectForKey(key);
  Class c = NSDictionary::classObject();
  return v && ov::send<BOOL>(v, OV_SEL(isKindOfClass:), c) ? reinterpret_cast<NSDictionary *>(v) : nullptr;
}

BOOL NSUserDefaults::boolForKey(NSString *key) {
  id v = objectForKey(key);
  if (!v) return NO;
  // Strings are tested first because intValue of "YES" is 0.
  if (ov::send<BOOL>(v, OV_SEL(isKindOfClass:), NSString::classObject()))
    return textIsTrue(reinterpret_cast<NSString *>(v)) ? YES : NO;
  return ov::send<BOOL>(v, OV_SEL(respondsToSelector:), OV_SEL(intValue)) && ov::send<int>(v, OV_SEL(intValue)) ? YES
                                                                                                                : NO;
}

NSInteger NSUserDefaults::integerForKey(NSString *key) {
  id v = objectForKey(key);
  if (!v || !ov::send<BOOL>(v, OV_SEL(respondsToSelector:), OV_SEL(intValue))) return 0;
  return ov::send<int>(v, OV_SEL(intValue));
}

void NSUserDefaults::registerDefaults(NSDictionary *defaults) {
  if (!defaults) return;
  Locked l(this);
  // Merges into earlier registrations: equal keys are replaced, others stay.
  ov::send<void>(_registered, OV_SEL(addEntriesFromDictionary:), defaults);
}

NSDictionary *NSUserDefaults::dictionaryRepresentation() {
  Locked l(this);
  id all = newMutableDictionary();
  // Runs in the reverse of objectForKey's order, since each merge overwrites equal keys; the
  // arguments go in last and win.
  for (id domain : {(id)_locale, (id)_registered, (id)_values, (id)_arguments})
    ov::send<void>(all, OV_SEL(addEntriesFromDictionary:), domain);
  return reinterpret_cast<NSDictionary *>(ov::send<id>(all, OV_SEL(autorelease)));
}

OV_REGISTER_CLASS(NSUserDefaults, NSObject) {
  cls.ivar("_arguments", &NSUserDefaults::_arguments);
  cls.ivar("_values", &NSUserDefaults::_values);
  cls.ivar("_registered", &NSUserDefaults::_registered);
  cls.ivar("_locale", &NSUserDefaults::_locale);
  cls.ivar("_lock", &NSUserDefaults::_lock);
  cls.classMethod<&NSUserDefaults::standardUserDefaults>("standardUserDefaults");
  cls.method<&NSUserDefaults::objectForKey>("objectForKey:");
  cls.method<&NSUserDefaults::setObject>("setObject:forKey:");
  cls.method<&NSUserDefaults::removeObjectForKey>("removeObjectForKey:");
  cls.method<&NSUserDefaults::stringForKey>("stringForKey:");
  cls.method<&NSUserDefaults::arrayForKey>("arrayForKey:");
  cls.method<&NSUserDefaults::dictionaryForKey>("dictionaryForKey:");
  cls.method<&NSUserDefaults::boolForKey>("boolForKey:");
  cls.method<&NSUserDefaults::integerForKey>("integerForKey:");
  cls.method<&NSUserDefaults::registerDefaults>("registerDefaults:");
  cls.method<&NSUserDefaults::dictionaryRepresentation>("dictionaryRepresentation");
  cls.method<&NSUserDefaults::synchronize>("synchronize");
  cls.imp("retain", &defaultsRetain);
  cls.imp("release", &defaultsRelease);
}
