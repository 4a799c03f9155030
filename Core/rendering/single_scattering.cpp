/*
 * Computes the light scattered along a camera ray at a voxel-space point, either afresh at each
 * call or by blending a grid that fills itself as lookups touch it. The init call has to come
 * first: it stores the volume and, except in mode 3, allocates a grid with every cell marked as
 * not evaluated. The grid lookups get missing cells through grid_point, which calls
 * scattered_light and stores the result until the next init. Cells are read and written through
 * atomics without a lock, so the order of loads and stores matters.
 */
#include "Core/rendering/single_scattering.h"

#include <atomic>
#include <cmath>

#include "Core/rendering/lighting.h"
#include "Core/rendering/shaded_volume.h"

namespace vlx {

Vec3i illumination_grid_dims(const AABBoxT<int, 3>& box, double resolution) {
  Vec3i d{{0, 0, 0}};
  if (box.empty()) return d;
  for (int a = 0; a < 3; ++a) {
    const double n = double(box.max[a]) - double(box.min[a]) + 1.0;
    const double plain = std::ceil(n * resolution);
    // The last voxel, at (n - 1) * resolution, must not lie beyond the last grid point. For n = 10
    // and resolution 0.5 it falls at 4.5: plain gives 5 points, ending at 4, while reach gives 6,
    // ending at 5. At resolution 2 plain is larger, 20 against 19.
    const double reach = std::ceil((n - 1.0) * resolution) + 1.0;
    d[a] = int(std::max(plain, reach));
  }
  return d;
}

SingleScattering::SingleScattering(int mode_, double resolution_, double anisotropy_)
    : mode(mode_), resolution(resolution_), inverse_resolution(1.0 / resolution_), anisotropy(anisotropy_) {}

bool SingleScattering::init(Lighting&, ShadedVolume& v, const IlluminationProgress&) {
  volume = &v;
  const Vec3i dims = illumination_grid_dims(v.frame_set->voxel_bounds(), resolution);
  grids_.clear();
  if (mode != 3) {
    auto g = std::make_shared<FieldT<Vec3f>>(dims[0], dims[1], dims[2]);
    // A negative third component marks a cell as not evaluated.
    fill_storage(*g, Vec3f{{-1, -1, -1}});
    grids_.push_back(std::move(g));
  }
  return true;
}

Vec3f SingleScattering::scattered_light(Lighting& lighting, const Ray& ray, const Vec3d& v) const {
  const Vec3d w = volume->voxel_to_world.apply(v);
  const double g = anisotropy;
  const double ray_length = length(ray.direction);
  return gather_light(lighting, *volume, w, [&](const Vec3d& direction) {
    // With no anisotropy the weight is 1 in every direction, so the cosine is not needed.
    if (g == 0.0) return 1.0f;
    // Both directions as unit vectors, so that the weight stays within its
    // range (1 - g) / (1 + g) .. (1 + g) / (1 - g).
    const double l = length(direction) * ray_length;
    // A direction of zero length has no angle; it gets cosine 0 instead of a division by zero.
    const double c = l > 0.0 ? dot(direction, ray.direction) / l : 0.0;
    return phase_weight(g, c);
  });
}

Vec3f SingleScattering::grid_point(Lighting& lighting, const Ray& ray, int x, int y, int z) {
  Vec3f& cell = (*grids_.front())(x, y, z);
  std::atomic_ref<float> c0(cell[0]), c1(cell[1]), c2(cell[2]);
  // This acquire pairs with the release store below: whoever sees a non-negative third component
  // also sees the other two. Two threads may find the same cell empty and both evaluate it.
  const float third = c2.load(std::memory_order_acquire);
  if (third >= 0.0f) return Vec3f{{c0.load(std::memory_order_relaxed), c1.load(std::memory_order_relaxed), third}};
  const Vec3f v = scattered_light(lighting, ray,
                                  Vec3d{{x * inverse_resolution, y * inverse_resolution, z * inverse_resolution}});
  c0.store(v[0], std::memory_order_relaxed);
  c1.store(v[1], std::memory_order_relaxed);
  // Stored last, since it publishes the cell. A negative result here would read as not evaluated,
  // and the cell would be computed again at the next call.
  c2.store(v[2], std::memory_order_release);
  return v;
}

void SingleScattering::fill_row(Lighting& lighting, const Ray& ray, int x, int y, int z, Vec3f out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = grid_point(lighting, ray, x + i, y, z);
}

Vec3f SingleScattering::lookup_trilinear(Lighting& lighting, const Ray& ray, const Vec3d& point) {
  FieldT<Vec3f>& g = *grids_.front();
  const float p[3] = {float(point[0] * resolution), float(point[1] * resolution), float(point[2] * resolution)};
  LatticeCell c;
  if (!lattice_cell(g.dims(), p, false, c)) return Vec3f{{0, 0, 0}};
  // The eight corners as published (each third component read before the
  // other two); when one is not evaluated yet, each corner goes through
  // grid_point, which evaluates what is missing.
  Vec3f* base = &g(c.lo[0], c.lo[1], c.lo[2]);
  const size_t dx = size_t(c.hi[0] - c.lo[0]), dy = size_t(c.hi[1] - c.lo[1]) * size_t(g.stride()),
               dz = size_t(c.hi[2] - c.lo[2]) * size_t(g.stride()) * size_t(g.ny());
  // Bit 0 of the corner number steps along x, bit 1 along y and bit 2 along z, so corner 5 is dz +
  // dx. The array v and the choice of lo or hi below follow the same numbering.
  const size_t offset[8] = {0, dx, dy, dy + dx, dz, dz + dx, dz + dy, dz + dy + dx};
  float third[8];
  for (int k = 0; k < 8; ++k) third[k] = std::atomic_ref<float>(base[offset[k]][2]).load(std::memory_order_acquire);
  Vec3f v[2][2][2];
  Vec3f* out = &v[0][0][0];
  if (third[0] >= 0.0f && third[1] >= 0.0f && third[2] >= 0.0f && third[3] >= 0.0f && third[4] >= 0.0f &&
      third[5] >= 0.0f && third[6] >= 0.0f && third[7] >= 0.0f) {
    for (int k = 0; k < 8; ++k) {
      Vec3f& cell = base[offset[k]];
      out[k] = Vec3f{{std::atomic_ref<float>(cell[0]).load(std::memory_order_relaxed),
                      std::atomic_ref<float>(cell[1]).load(std::memory_order_relaxed), third[k]}};
    }
  } else {
    for (int k = 0; k < 8; ++k)
      out[k] = grid_point(lighting, ray, k & 1 ? c.hi[0] : c.lo[0], k & 2 ? c.hi[1] : c.lo[1], k & 4 ? c.hi[2] : c.lo[2]);
  }
  return blend_trilinear(c, v);
}

Vec3f SingleScattering::lookup_bspline(Lighting& lighting, const Ray& ray, const Vec3d& point) {
  const FieldT<Vec3f>& g = *grids_.front();
  const float p[3] = {float(point[0] * resolution), float(point[1] * resolution), float(point[2] * resolution)};
  const int c[3] = {int(p[0]), int(p[1]), int(p[2])};
  const Vec3i n = g.dims();
  // The spline needs points c - 1 to c + 2 on each axis: with 8 points, c may be 1 to 5. Nearer
  // the border the trilinear lookup takes over.
  for (int a = 0; a < 3; ++a)
    if (!(1 <= c[a] && c[a] <= n[a] - 3)) return lookup_trilinear(lighting, ray, point);
  float w[3][4];
  for (int a = 0; a < 3; ++a) bspline_weights(p[a] - float(c[a]), w[a]);
  Vec3f sum{{0, 0, 0}};
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j) {
      const int y = c[1] - 1 + j, z = c[2] - 1 + k;
      Vec3f row[4];
      // A first visit may evaluate up to 64 points here, against 8 for the trilinear lookup.
      fill_row(lighting, ray, c[0] - 1, y, z, row);
      const float wyz = w[1][j] * w[2][k];
      for (int i = 0; i < 4; ++i) sum += row[i] * (w[0][i] * wyz);
    }
  return sum;
}

Vec3f SingleScattering::lookup(Lighting& lighting, const Ray& ray, const Vec3d& point) {
  switch (mode) {
    // Before init there is no grid, and the result is no light.
    case 1: return grids_.empty() ? Vec3f{{0, 0, 0}} : lookup_trilinear(lighting, ray, point);
    case 2: return grids_.empty() ? Vec3f{{0, 0, 0}} : lookup_bspline(lighting, ray, point);
    case 3: return scattered_light(lighting, ray, point);
    default: return Vec3f{{0, 0, 0}};
  }
}

}  // namespace vlx
