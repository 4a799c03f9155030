#pragma once
// The compute-device registry and the dispatch rule of the field operations,
// implemented in fluid_system.cpp and declared in Core/util/compute_device.h,
// so that layers below the simulation reach them too.
#include "Core/util/compute_device.h"
