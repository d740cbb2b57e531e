/*
 * Answers file-system questions and creates, lists and removes files and directories through POSIX
 * calls, behind one shared manager object. Paths become byte strings first, and a nil path is
 * either turned away early or carried on as an empty string that fails. Operations with an NSError
 * parameter hand the errno value to a common helper, while the plain queries answer just NO or
 * nil. The registration at the end ties the methods to their selectors and replaces retain and
 * release with functions that do nothing.
 */
#include <Foundation/NSArray.h>
#include <Foundation/NSData.h>
#include <Foundation/NSDictionary.h>
#include <Foundation/NSError.h>
#include <Foundation/NSException.h>
#include <Foundation/NSFileManager.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

NSFileManager *theManager = nullptr;

std::string pathOf(NSString *path) { return path ? std::string(path->UTF8String()) : std::string(); }

// Takes the code by value, so a caller's errno is captured before the message sends below can
// change it. A null error pointer means the caller wants no details.
void setError(NSError **error, int code, const std::string &path) {
  if (!error) return;
  id info = ov::send<id>(NSMutableDictionary::classObject(), OV_SEL(dictionary));
  ov::send<void>(info, OV_SEL(setObject:forKey:), NSString::stringWithUTF8String(strerror(code)),
                 NSLocalizedDescriptionKey);
  // The path entry is left out when the bytes give no string; the error still carries its code and
  // description.
  if (NSString *p = NSString::stringWithUTF8String(path.c_str()))
    ov::send<void>(info, OV_SEL(setObject:forKey:), p, NSFilePathErrorKey);
  *error = NSError::errorWithDomain(NSPOSIXErrorDomain, code, reinterpret_cast<NSDictionary *>(info));
}

// Callback for nftw. A nonzero result from remove stops the walk and becomes nftw's own result,
// with errno still telling why.
int removeEntry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

// Together with the empty release below, this keeps the reference count still, so surplus releases
// cannot free the shared manager.
id managerRetain(id self, SEL) { return self; }
void managerRelease(id, SEL) {}

} // namespace

NSFileManager *NSFileManager::defaultManager() {
  // A function-local static is initialised once even when several threads make the first call
  // together.
  static NSFileManager *m = [] {
    theManager = reinterpret_cast<NSFileManager *>(NSFileManager::alloc()->init());
    return theManager;
  }();
  return m;
}

BOOL NSFileManager::fileExistsAtPath(NSString *path) { return fileExistsAtPath(path, nullptr); }

BOOL NSFileManager::fileExistsAtPath(NSString *path, BOOL *isDirectory) {
  if (!path) return NO;
  struct stat st;
  // stat follows symbolic links, so a link whose target is gone counts as missing. On that path
  // isDirectory is left unwritten.
  if (stat(pathOf(path).c_str(), &st) != 0) return NO;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode) ? YES : NO;
  return YES;
}

BOOL NSFileManager::isReadableFileAtPath(NSString *path) {
  // The condition groups as (path && access(...) == 0), so nil gives NO without a system call.
  return path && access(pathOf(path).c_str(), R_OK) == 0 ? YES : NO;
}
BOOL NSFileManager::isWritableFileAtPath(NSString *path) {
  return path && access(pathOf(path).c_str(), W_OK) == 0 ? YES : NO;
}

NSData *NSFileManager::contentsAtPath(NSString *path) {
  if (!path) return nullptr;
  return NSData::dataWithContentsOfFile(path);
}

BOOL NSFileManager::createFileAtPath(NSString *path, NSData *contents, NSDictionary *) {
  if (!path) return NO;
  // Nil contents still make a file: it is created empty, or an existing one is cut to zero length.
  if (!contents) {
    int fd = open(pathOf(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return NO;
    close(fd);
    return YES;
  }
  return ov::send<BOOL>(contents, OV_SEL(writeToFile:atomically:), path, YES);
}

BOOL NSFileManager::createDirectoryAtPath(NSString *path, BOOL intermediate, NSDictionary *, NSError **error) {
  std::string p = pathOf(path);
  if (p.empty()) {
    setError(error, EINVAL, p);
    return NO;
  }
  if (!intermediate) {
    // Without intermediates an existing directory is a failure (EEXIST), whereas the loop below
    // accepts one.
    if (mkdir(p.c_str(), 0777) != 0) {
      setError(error, errno, p);
      return NO;
    }
    return YES;
  }
  // Tries each prefix that ends before a slash or at the end of the path: "/a/b" gives "/a" at i =
  // 2 and "/a/b" at i = 4. Starting at 1 keeps a leading slash from producing an empty prefix.
  for (size_t i = 1; i <= p.size(); i++) {
    if (i == p.size() || p[i] == '/') {
      std::string part = p.substr(0, i);
      struct stat st;
      if (stat(part.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
          setError(error, ENOTDIR, part);
          return NO;
        }
        continue;
      }
      // EEXIST is tolerated because another process may create the directory between the stat and
      // this call.
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
        setError(error, errno, part);
        return NO;
      }
    }
  }
  return YES;
}

BOOL NSFileManager::removeItemAtPath(NSString *path, NSError **error) {
  std::string p = pathOf(path);
  struct stat st;
  // lstat looks at the link itself, so a symbolic link to a directory goes to unlink and its
  // target stays.
  if (p.empty() || lstat(p.c_str(), &st) != 0) {
    setError(error, p.empty() ? EINVAL : errno, p);
    return NO;
  }
  // FTW_DEPTH visits the contents before their directory, which must be empty to be removed;
  // FTW_PHYS keeps the walk from following links out of the tree.
  int rc = S_ISDIR(st.st_mode) ? nftw(p.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS) : unlink(p.c_str());
  if (rc != 0) {
    setError(error, errno, p);
    return NO;
  }
  return YES;
}

NSArray *NSFileManager::contentsOfDirectoryAtPath(NSString *path, NSError **error) {
  std::string p = pathOf(path);
  DIR *d = opendir(p.c_str());
  if (!d) {
    setError(error, errno, p);
    return nullptr;
  }
  std::vector<std::string> names;
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
  closedir(d);
  // readdir promises no order. Sorting by bytes makes the result repeatable, with "B" ahead of
  // "a".
  std::sort(names.begin(), names.end());
  id array = ov::send<id>(NSMutableArray::classObject(), OV_SEL(array));
  for (auto &n : names)
    if (NSString *s = NSString::stringWithUTF8String(n.c_str())) ov::send<void>(array, OV_SEL(addObject:), s);
  return reinterpret_cast<NSArray *>(array);
}

NSString *NSFileManager::currentDirectoryPath() {
  std::vector<char> buf(4096);
  // Doubles the buffer only while getcwd reports ERANGE. From 4096 bytes the last try is at 2 MiB,
  // since 1 MiB is not yet above the limit.
  while (!getcwd(buf.data(), buf.size())) {
    if (errno != ERANGE || buf.size() > (1u << 20)) return nullptr;
    buf.resize(buf.size() * 2);
  }
  return NSString::stringWithUTF8String(buf.data());
}

BOOL NSFileManager::changeCurrentDirectoryPath(NSString *path) {
  return path && chdir(pathOf(path).c_str()) == 0 ? YES : NO;
}

const char *NSFileManager::fileSystemRepresentationWithPath(NSString *path) {
  if (!path) ov::raise(NSInvalidArgumentException, "-[NSFileManager fileSystemRepresentationWithPath:]: nil path");
  return path->UTF8String();
}

OV_REGISTER_CLASS(NSFileManager, NSObject) {
  cls.classMethod<&NSFileManager::defaultManager>("defaultManager");
  // The casts choose between the two overloads, whose address would otherwise be ambiguous.
  cls.method<static_cast<BOOL (NSFileManager::*)(NSString *)>(&NSFileManager::fileExistsAtPath)>("fileExistsAtPath:");
  cls.method<static_cast<BOOL (NSFileManager::*)(NSString *, BOOL *)>(&NSFileManager::fileExistsAtPath)>(
      "fileExistsAtPath:isDirectory:");
  cls.method<&NSFileManager::isReadableFileAtPath>("isReadableFileAtPath:");
  cls.method<&NSFileManager::isWritableFileAtPath>("isWritableFileAtPath:");
  cls.method<&NSFileManager::contentsAtPath>("contentsAtPath:");
  cls.method<&NSFileManager::createFileAtPath>("createFileAtPath:contents:attributes:");
  cls.method<&NSFileManager::createDirectoryAtPath>("createDirectoryAtPath:withIntermediateDirectories:attributes:error:");
  cls.method<&NSFileManager::removeItemAtPath>("removeItemAtPath:error:");
  cls.method<&NSFileManager::contentsOfDirectoryAtPath>("contentsOfDirectoryAtPath:error:");
  cls.method<&NSFileManager::currentDirectoryPath>("currentDirectoryPath");
  cls.method<&NSFileManager::changeCurrentDirectoryPath>("changeCurrentDirectoryPath:");
  cls.method<&NSFileManager::fileSystemRepresentationWithPath>("fileSystemRepresentationWithPath:");
  cls.imp("retain", &managerRetain);
  cls.imp("release", &managerRelease);
}
