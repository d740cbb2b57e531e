// The library, all of it.
#pragma once

#include <Foundation/Foundation.h>
#include <OrvaneBase/OVVersion.h>
