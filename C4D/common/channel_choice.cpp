/*
 * Translates the host's channel choice ids into the core's channel names with a plain switch that
 * keeps no state between calls.
 */
#include "C4D/common/channel_choice.h"

#include "C4D/common/fluid_container_ids.h"
#include "Core/simulation/channel_names.h"

const std::string& channel_name_for_id(Int32 id) {
  // Static because the function returns a reference, which must outlive the call. Ids without a
  // case, such as kChannelNone, end up here.
  static const std::string none;
  switch (id) {
    case kChannelDensity: return vlx::kDensityChannel;
    case kChannelTemperature: return vlx::kTemperatureChannel;
    case kChannelFuel: return vlx::kFuelChannel;
    case kChannelBurn: return vlx::kBurnChannel;
    case kChannelSolid: return vlx::kSolidChannel;
    case kChannelDivergence: return vlx::kDivergenceChannel;
    case kChannelTextureU: return vlx::kTextureUChannel;
    case kChannelTextureV: return vlx::kTextureVChannel;
    case kChannelTextureW: return vlx::kTextureWChannel;
    case kChannelVelocityU: return vlx::kVelocityUChannel;
    case kChannelVelocityV: return vlx::kVelocityVChannel;
    case kChannelVelocityW: return vlx::kVelocityWChannel;
    default: return none;
  }
}
