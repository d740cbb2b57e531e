// File handles: an open file descriptor with reads, writes, seeks, and
// background operations that notify through the default notification centre
// from the run loop of the thread that started them.
//
// Failed operations raise NSFileHandleOperationException with the system's
// reason; reading or writing a closed handle raises it too. Writes to a
// socket whose peer went away raise instead of killing the process.
#pragma once

#include <Foundation/NSObject.h>

struct NSString;
struct NSData;
struct NSArray;

struct OV_EXPORT NSFileHandle : NSObject {
  OV_DECLARE_CLASS(NSFileHandle)
  int _fd;
  BOOL _closeOnDealloc;
  BOOL _closed;
  void *_background; ///< the pending background operation (private)

  static NSFileHandle *fileHandleWithStandardInput();
  static NSFileHandle *fileHandleWithStandardOutput();
  static NSFileHandle *fileHandleWithStandardError();
  static NSFileHandle *fileHandleWithNullDevice();
  /// nil when the file cannot be opened.
  static NSFileHandle *fileHandleForReadingAtPath(NSString *path);
  static NSFileHandle *fileHandleForWritingAtPath(NSString *path);
  static NSFileHandle *fileHandleForUpdatingAtPath(NSString *path);

  NSFileHandle *initWithFileDescriptor(int fd) {
    return ov::send<NSFileHandle *>(this, OV_SEL(initWithFileDescriptor:), fd);
  }
  NSFileHandle *initWithFileDescriptor(int fd, BOOL closeOnDealloc) {
    return ov::send<NSFileHandle *>(this, OV_SEL(initWithFileDescriptor:closeOnDealloc:), fd, closeOnDealloc);
  }

  int fileDescriptor() { return _fd; }
  NSData *availableData();
  NSData *readDataToEndOfFile();
  NSData *readDataOfLength(NSUInteger length); ///< fewer bytes at the end of the file
  void writeData(NSData *data);
  unsigned long long offsetInFile();
  unsigned long long seekToEndOfFile();
  void seekToFileOffset(unsigned long long offset);
  void truncateFileAtOffset(unsigned long long offset);
  void synchronizeFile();
  void closeFile();

  /// Background operations: one at a time per handle; each posts its
  /// notification once (call again for the next).
  void acceptConnectionInBackgroundAndNotify();
  void acceptConnectionInBackgroundAndNotifyForModes(NSArray *modes);
  void readInBackgroundAndNotify();
  void readInBackgroundAndNotifyForModes(NSArray *modes);
  void readToEndOfFileInBackgroundAndNotify();
  void readToEndOfFileInBackgroundAndNotifyForModes(NSArray *modes);
  void waitForDataInBackgroundAndNotify();
  void waitForDataInBackgroundAndNotifyForModes(NSArray *modes);
};

OV_FOUNDATION_EXPORT NSString *const NSFileHandleOperationException;
OV_FOUNDATION_EXPORT NSString *const NSFileHandleConnectionAcceptedNotification;
OV_FOUNDATION_EXPORT NSString *const NSFileHandleReadCompletionNotification;
OV_FOUNDATION_EXPORT NSString *const NSFileHandleReadToEndOfFileCompletionNotification;
OV_FOUNDATION_EXPORT NSString *const NSFileHandleDataAvailableNotification;
/// User-info keys: the accepted handle, the data read, and an errno (NSNumber).
OV_FOUNDATION_EXPORT NSString *const NSFileHandleNotificationFileHandleItem;
OV_FOUNDATION_EXPORT NSString *const NSFileHandleNotificationDataItem;
OV_FOUNDATION_EXPORT NSString *const NSFileHandleError;
