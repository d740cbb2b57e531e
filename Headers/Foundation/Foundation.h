// The framework, all of it.
#pragma once

#include <Foundation/NSObjCRuntime.h>
#include <Foundation/OVSend.h>
#include <Foundation/OVClassBuilder.h>
#include <Foundation/NSZone.h>
#include <Foundation/NSObject.h>
#include <Foundation/OVRef.h>
#include <Foundation/NSString.h>
#include <Foundation/NSException.h>
#include <Foundation/NSAutoreleasePool.h>
#include <Foundation/NSMethodSignature.h>
#include <Foundation/NSLog.h>
#include <Foundation/NSError.h>
#include <Foundation/NSAssertionHandler.h>
#include <Foundation/NSProcessInfo.h>
#include <Foundation/NSPathUtilities.h>
#include <Foundation/NSFileManager.h>
#include <Foundation/NSBundle.h>
#include <Foundation/NSUserDefaults.h>
#include <Foundation/OVPropertyList.h>
#include <Foundation/NSDate.h>
#include <Foundation/NSCalendarDate.h>
#include <Foundation/NSTimeZone.h>
#include <Foundation/NSCharacterSet.h>
#include <Foundation/NSScanner.h>
#include <Foundation/NSData.h>
