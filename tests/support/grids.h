#pragma once
// Making, copying, uploading and comparing grids in tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield.h"

namespace test_support {

// A host grid with distinct, exactly representable values (and garbage in
// the row padding, which transfers must not need).
inline vlx::Field make_grid(int nx, int ny, int nz, float base = 0.0f) {
  vlx::Field f(nx, ny, nz);
  for (size_t i = 0; i < f.padded_size(); ++i) f.data()[i] = -777.0f;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) f(x, y, z) = base + float(x + 100 * y + 10000 * z) * 0.25f;
  return f;
}

// Values in [lo, hi] from a fixed sequence; the row padding holds -777.
inline vlx::Field random_grid(int nx, int ny, int nz, float lo, float hi, uint32_t seed) {
  vlx::Field f(nx, ny, nz);
  for (size_t i = 0; i < f.padded_size(); ++i) f.data()[i] = -777.0f;
  uint32_t s = seed * 2654435761u + 1u;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        s = s * 1664525u + 1013904223u;
        f(x, y, z) = lo + (hi - lo) * float(s >> 8) / float(1u << 24);
      }
  return f;
}

// Reproducible values in [lo, hi) into every cell, x fastest (the padding
// keeps its values).
inline void fill_random(vlx::FieldT<float>& f, unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  for (int z = 0; z < f.nz(); ++z)
    for (int y = 0; y < f.ny(); ++y)
      for (int x = 0; x < f.nx(); ++x) f(x, y, z) = d(gen);
}

// A field on the host with fill_random's values.
inline vlx::MField random_mfield(int nx, int ny, int nz, unsigned seed, float lo, float hi) {
  auto g = std::make_shared<vlx::FieldT<float>>(nx, ny, nz);
  fill_random(*g, seed, lo, hi);
  return vlx::MField(g);
}

// A grid of the same dimensions and cells.
inline vlx::Field copy_of(const vlx::Field& h) {
  vlx::Field c(h.nx(), h.ny(), h.nz());
  vlx::copy_field(c, h);
  return c;
}

// A field on the host holding a copy of f's cells.
inline vlx::MField copy_of(vlx::MField& f) {
  auto g = std::make_shared<vlx::FieldT<float>>(f.nx(), f.ny(), f.nz());
  g->copy(f.cpu(), vlx::VectorT<int, 3>{{0, 0, 0}}, 0.0f);
  return vlx::MField(g);
}

// A field holding a copy of the host grid, on the host.
inline vlx::MField mfield_of(const vlx::Field& h) {
  auto f = std::make_shared<vlx::Field>(h.nx(), h.ny(), h.nz());
  vlx::copy_field(*f, h);
  return vlx::MField(f);
}

// dst takes src's dimensions and cells.
inline void copy_cells(vlx::FieldT<float>& dst, const vlx::FieldT<float>& src) {
  dst.resize(src.nx(), src.ny(), src.nz());
  for (int z = 0; z < src.nz(); ++z)
    for (int y = 0; y < src.ny(); ++y) std::memcpy(dst.row(y, z), src.row(y, z), sizeof(float) * size_t(src.nx()));
}

// A device grid holding the host grid's values.
inline std::unique_ptr<vlx::CUDAField> upload(const vlx::Field& h) {
  auto d = std::make_unique<vlx::CUDAField>();
  d->upload(h);
  return d;
}

inline vlx::Field to_host(vlx::CUDAField& d) {
  vlx::Field h;
  d.download(h);
  return h;
}

// Bit-for-bit equality of the cells of two grids of one size.
inline bool same_cells(const vlx::FieldT<float>& a, const vlx::FieldT<float>& b) {
  if (!a.same_dims(b)) return false;
  for (int z = 0; z < a.nz(); ++z)
    for (int y = 0; y < a.ny(); ++y)
      if (std::memcmp(a.row(y, z), b.row(y, z), sizeof(float) * size_t(a.nx())) != 0) return false;
  return true;
}

// The largest |a - b| over the cells of two grids of one size.
inline float largest_difference(const vlx::FieldT<float>& a, const vlx::FieldT<float>& b) {
  float m = 0.0f;
  for (int k = 0; k < a.nz(); ++k)
    for (int j = 0; j < a.ny(); ++j)
      for (int i = 0; i < a.nx(); ++i) m = std::max(m, std::fabs(a(i, j, k) - b(i, j, k)));
  return m;
}

}  // namespace test_support
