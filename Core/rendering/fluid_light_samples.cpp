/*
 * Turns the fire of a volume into a bounded list of point light samples. The emission is evaluated
 * per voxel, then averaged into coarser cells, one axis at a time, until few enough are bright;
 * each bright cell becomes a sample at its centre. If the list is still too long, the strongest
 * samples are kept and the radiance of the others is spread over them.
 */
#include "Core/rendering/fluid_light_samples.h"

#include <algorithm>
#include <cmath>

#include "Core/math/field_sampling.h"
#include "Core/rendering/shaded_volume.h"

namespace vlx {
namespace {

inline float brightness(const Vec3f& v) { return std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])}); }
inline float norm2(const Vec3f& v) { return v[0] * v[0] + v[1] * v[1] + v[2] * v[2]; }

// Halves the grid along axis a: each cell averages the two cells it
// covers, or takes the one when the second lies outside.
void coarsen(const FieldT<Vec3f>& E, FieldT<Vec3f>& out, int a, const Vec3i& dims) {
  // dims must hold half the cells along a, rounded up: 5 cells become 3, the last of which copies
  // cell 4 alone.
  out.resize(dims);
  parallel_for(0, dims[2], 1, [&](long b, long e) {
    for (long z = b; z < e; ++z)
      for (int y = 0; y < dims[1]; ++y)
        for (int x = 0; x < dims[0]; ++x) {
          int c[3] = {x, y, int(z)};
          c[a] *= 2;
          const Vec3f& first = E(c[0], c[1], c[2]);
          int n[3] = {c[0], c[1], c[2]};
          ++n[a];
          const bool inside = n[a] < (a == 0 ? E.nx() : a == 1 ? E.ny() : E.nz());
          out(x, y, int(z)) = inside ? (first + E(n[0], n[1], n[2])) * 0.5f : first;
        }
  });
}

}  // namespace

int count_light_samples(const FieldT<Vec3f>& grid, float threshold) {
  const int nx = grid.nx(), ny = grid.ny();
  return int(parallel_reduce(
      0, grid.nz(), 1, 0L,
      [&](long b, long e) {
        long n = 0;
        for (long z = b; z < e; ++z)
          for (int y = 0; y < ny; ++y) {
            const Vec3f* row = grid.row(y, int(z));
            for (int x = 0; x < nx; ++x) n += brightness(row[x]) >= threshold;
          }
        return n;
      },
      [](long a, long b) { return a + b; }));
}

void sort_light_samples(LightSample* first, LightSample* last) {
  // Squared length orders like length, so no root is needed. The brightest come first, which lets
  // the caller cut the tail.
  std::sort(first, last, [](const LightSample& a, const LightSample& b) { return norm2(a.radiance) > norm2(b.radiance); });
}

void sample_volume_radiance(LightSampleList& samples, double& weight, const std::shared_ptr<ShadedVolume>& volume,
                            int max_samples) {
  const ShadedVolume& v = *volume;
  const FireShader& fire = v.fire_shader;
  const AABBoxT<int, 3> box = v.frame_set->voxel_bounds();
  // An empty box leaves all dims at 0, so the loops below do nothing and the result is no samples
  // with weight 0.
  Vec3i dims{{0, 0, 0}};
  if (!box.empty())
    for (int a = 0; a < 3; ++a) dims[a] = box.max[a] - box.min[a] + 1;

  // Emission per cell. A channel of the box's dims is read at the cell,
  // one of other dims is interpolated at the cell's position.
  FieldT<Vec3f> grids[2];
  // E points at the current level and the other grid receives the next one, so two buffers serve
  // every level.
  FieldT<Vec3f>* E = &grids[0];
  E->resize(dims);
  const FieldT<float>* channel = fire.primary_channel.grid;
  const bool direct = channel && channel->dims() == dims;
  parallel_for_dynamic(0, dims[2], 1, [&](long b, long e) {
    for (long z = b; z < e; ++z)
      for (int y = 0; y < dims[1]; ++y)
        for (int x = 0; x < dims[0]; ++x) {
          // Without a grid the value stays 0 but still passes through the curve and the ramp,
          // which decide whether 0 emits.
          float value = 0.0f;
          if (direct)
            value = (*channel)(x, y, int(z));
          else if (channel)
            value = sample_trilinear(*channel, 0.0f, float(x), float(y), float(z));
          (*E)(x, y, int(z)) = fire.color_ramp.evaluate(fire.curve.evaluate(value));
        }
  });

  const double h = voxel_size_of(v.world_to_voxel);
  double cs[3] = {h, h, h};
  // Axes are halved in the order x, y, z. Stopping at the first step that would leave an axis
  // under 2 cells ends the whole loop: 100 x 100 x 3 goes to 25 x 25 x 2 and stops there, however
  // many cells are still bright. The cell size doubles with each halving, so positions stay in
  // step with the grid.
  for (int r = 0;; ++r) {
    if (count_light_samples(*E, 0.01f) <= 2 * max_samples) break;
    const int a = r % 3;
    Vec3i next = dims;
    next[a] = (dims[a] + 1) / 2;
    if (next[0] < 2 || next[1] < 2 || next[2] < 2) break;
    FieldT<Vec3f>* other = E == &grids[0] ? &grids[1] : &grids[0];
    coarsen(*E, *other, a, next);
    cs[a] *= 2.0;
    E = other;
    dims = next;
  }

  samples.clear();
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x) {
        const Vec3f& c = (*E)(x, y, z);
        if (double(brightness(c)) > 0.01)
          samples.push_back({c, Vec3d{{v.voxel_box.min[0] + (x + 0.5) * cs[0], v.voxel_box.min[1] + (y + 0.5) * cs[1],
                                       -(v.voxel_box.min[2] + (z + 0.5) * cs[2])}}});
      }

  const size_t N = samples.size();
  // The negative test comes first because the cast would turn a negative limit into a huge one; a
  // negative limit keeps nothing.
  if (max_samples < 0 || size_t(max_samples) < N) {
    sort_light_samples(samples.data(), samples.data() + N);
    const size_t keep = size_t(std::max(max_samples, 0));
    // With 10 samples and a limit of 4, the six weakest are summed and each kept one gains a
    // quarter of that sum, so the total radiance is unchanged. A limit of 0 has nothing to receive
    // it and skips the division.
    Vec3f folded{{0, 0, 0}};
    for (size_t i = keep; i < N; ++i) folded += samples[i].radiance;
    if (keep > 0)
      for (size_t i = 0; i < keep; ++i) samples[i].radiance += folded / float(keep);
    samples.resize(keep);
  }
  weight = samples.empty() ? 0.0 : 1.0 / double(samples.size());
}

}  // namespace vlx
