/*
 * Holds one process-wide atomic logging switch, off at start, and lets runtime callers set it
 * through the class method _enableLogging:.
 */
#include <Foundation/NSDistantObject.h>

#include <atomic>

namespace {
std::atomic<bool> logging{false};
void classEnableLogging(BOOL flag) { NSDistantObject::enableLogging(flag); }
} // namespace

void NSDistantObject::enableLogging(BOOL flag) { logging.store(flag != NO); }
BOOL NSDistantObject::loggingEnabled() { return logging.load() ? YES : NO; }

OV_REGISTER_CLASS(NSDistantObject, NSObject) { cls.classMethod<&classEnableLogging>("_enableLogging:"); }
