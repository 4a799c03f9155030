/*
 * Builds a synthetic smoke column on a cubic grid and stores it as one frame of a simulation
 * cache. make_plume works out each cell from its position in a unit box, deriving temperature from
 * the finished density so that heat appears only where there is smoke. write_plume_frame opens the
 * cache first, so an unusable directory fails before the grids are computed, then hands both grids
 * to the frame as channels sharing one transform.
 */
#include "tools/render/plume.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/mfield.h"
#include "Core/math/wavelet_noise.h"
#include "Core/util/exception.h"
#include "Core/util/string_util.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace {

double smoothstep(double a, double b, double x) {
  const double t = std::clamp((x - a) / (b - a), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

}  // namespace

void make_plume(const PlumeShape& shape, FieldT<float>& density, FieldT<float>& temperature) {
  const int n = shape.size;
  density.resize(n, n, n);
  temperature.resize(n, n, n);
  WaveletNoise noise;
  noise.size = 32;
  noise.init_tile(true, false);
  // Three octaves of the noise at a point of the unit box.
  auto fbm = [&](double x, double y, double z, double scale) {
    double sum = 0.0, amplitude = 1.0;
    for (int o = 0; o < 3; ++o, scale *= 2.0, amplitude *= 0.5)
      sum += amplitude * double(noise.evaluate(0, float(x * scale), float(y * scale), float(z * scale)));
    return sum;
  };
  // Maps indices 0 to n - 1 onto 0 to 1; the max keeps a one-cell grid from dividing by zero.
  const double inv = 1.0 / double(std::max(n - 1, 1));
  // Each z slice writes only its own cells, so the slices need no locking.
  parallel_for_dynamic(0, n, 1, [&](long z0, long z1) {
    for (long z = z0; z < z1; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          const double u = x * inv, h = y * inv, w = double(z) * inv;  // y is up
          // The column sways as it rises and widens toward the top.
          const double cx = 0.5 + 0.07 * std::sin(3.5 * h + 0.6), cz = 0.5 + 0.05 * std::cos(2.8 * h);
          const double r = shape.base_radius + (shape.top_radius - shape.base_radius) * std::pow(h, 0.8);
          const double breakup = fbm(u, h - 0.3 * h * h, w, 4.0);
          // Distance from the swaying axis in column radii, perturbed by noise; 1 is the ragged
          // edge where density ends.
          const double d = std::hypot(u - cx, w - cz) / r * (1.0 + shape.noise * 0.45 * breakup);
          double rho = 0.0;
          if (d < 1.0) {
            const double falloff = (1.0 - d * d) * (1.0 - d * d);
            const double rise = smoothstep(0.02, 0.1, h) * (1.0 - smoothstep(0.7, 0.97, h));
            // The offsets sample another part of the noise, so puffs do not follow the edge
            // breakup.
            const double puffs = 0.75 + shape.noise * 0.6 * fbm(u + 3.1, h, w + 1.7, 9.0);
            rho = falloff * rise * puffs * (1.15 - 0.5 * h);
          }
          rho = std::clamp(rho, 0.0, 1.0);
          density(x, y, int(z)) = float(rho);
          // Heat reaches zero at h = 1 / 2.4, about 0.42. At h = 0.1 it is 0.76, so a density of
          // 0.5 gives a temperature of about 0.53.
          const double heat = std::max(0.0, 1.0 - 2.4 * h);
          temperature(x, y, int(z)) = float(std::min(1.0, 1.6 * rho * heat * std::sqrt(heat)));
        }
  });
}

std::string write_plume_frame(const std::string& directory, int frame, const PlumeShape& shape) {
  boost::system::error_code ec;
  // The error code keeps this from throwing; the open below decides whether the directory is
  // usable.
  boost::filesystem::create_directories(directory, ec);
  SimulationCache cache;
  if (!cache.open(directory)) throw IOException("Not a usable cache directory: " + shell_quote(directory), "tools/render/plume", __LINE__);
  auto density = std::make_shared<FieldT<float>>();
  auto temperature = std::make_shared<FieldT<float>>();
  make_plume(shape, *density, *temperature);
  const double h = shape.voxel_size;
  // Three scaled axes, then a zero translation. The width is size times voxel_size: 64 cells at
  // the default voxel size span 2 units, not 4.
  const double voxel_to_world[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
  const std::string path = cache.frame_path(frame);
  SimulationCacheFrame out(path, uint32_t(cache.get_codec()));
  out.sim_time.frame = frame;
  out.sim_time.rate = Rational(24, 1);
  out.scene_frame = out.sim_time;
  out.add_channel(MField(density), "density", {{0, 0, 0}}, voxel_to_world);
  out.add_channel(MField(temperature), "temperature", {{0, 0, 0}}, voxel_to_world);
  if (out.write() == 0) throw IOException("Failed to write the plume frame " + shell_quote(path), "tools/render/plume", __LINE__);
  return path;
}

}  // namespace vlx
