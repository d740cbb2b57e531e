// The library, all of it.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVVersion.h>
#include <OrvaneBase/OVObjCRuntime.h>
#include <OrvaneBase/OVIMap.h>
#include <OrvaneBase/behavior.h>
#include <OrvaneBase/GCObject.h>
#include <OrvaneBase/GCArray.h>
#include <OrvaneBase/GCDictionary.h>
#include <OrvaneBase/OVLock.h>
#include <OrvaneBase/OVDebug.h>
#include <OrvaneBase/OVCategories.h>
#include <OrvaneBase/OVCompatibility.h>
#include <OrvaneBase/OVFunctions.h>
#include <OrvaneBase/OVMime.h>
#include <OrvaneBase/OVXMLEscaping.h>
#include <OrvaneBase/OVXML.h>
#include <OrvaneBase/OVXMLRPC.h>
#include <OrvaneBase/OVUnicode.h>
