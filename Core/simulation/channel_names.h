#pragma once
// The names of the simulation's channels, shared by every part that looks
// channels up by name.
#include <string>

namespace vlx::channel {

inline const std::string density = "density";
inline const std::string temperature = "temperature";
inline const std::string fuel = "fuel";
inline const std::string burn = "burn";
inline const std::string solid = "solid";
inline const std::string divergence = "divergence";
inline const std::string velocity_u = "velocity.u";
inline const std::string velocity_v = "velocity.v";
inline const std::string velocity_w = "velocity.w";
inline const std::string texture_u = "texture.u";
inline const std::string texture_v = "texture.v";
inline const std::string texture_w = "texture.w";
inline const std::string texture_max_eigen_value = "texture.max_eigen_value";

}  // namespace vlx::channel
