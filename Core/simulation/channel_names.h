#pragma once
// The channel names by which fields are looked up, stored in cache frames and
// keyed in the parameter record. Every lookup uses exactly these texts.
#include <string>

namespace vlx {

inline const std::string kEmptyChannelName = "";
inline const std::string kDensityChannel = "density";
inline const std::string kTemperatureChannel = "temperature";
inline const std::string kFuelChannel = "fuel";
inline const std::string kBurnChannel = "burn";
inline const std::string kSolidChannel = "solid";
inline const std::string kDivergenceChannel = "divergence";
inline const std::string kVelocityUChannel = "velocity.u";
inline const std::string kVelocityVChannel = "velocity.v";
inline const std::string kVelocityWChannel = "velocity.w";
inline const std::string kTextureUChannel = "texture.u";
inline const std::string kTextureVChannel = "texture.v";
inline const std::string kTextureWChannel = "texture.w";
inline const std::string kTextureDistortionChannel = "texture.max_eigen_value";

}  // namespace vlx
