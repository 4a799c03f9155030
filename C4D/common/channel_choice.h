#pragma once
// The core's channel names of the channel choice parameters.
#include <string>

#include "c4d.h"

// The channel name of a channel choice id; empty for any other id.
const std::string& channel_name_for_id(Int32 id);
