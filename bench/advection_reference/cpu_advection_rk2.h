#pragma once
// The RK2 departure points of a row tile on the CPU, in the widest vector
// instructions the processor offers (chosen once at run time; the build
// itself stays portable). Every lane runs RK2Tracer's arithmetic in the same
// order: the velocity at the sample from its faces, the midpoint, the three
// face reads there (sample_face_velocity) and the Euler step kept where the
// midpoint leaves the band, so every point equals the per-sample code of the
// device kernels bit for bit.
#include <cstddef>

#include "bench/advection_reference/advection_kernels.h"
#include "bench/advection_reference/cpu_advection_cubic.h"

namespace vlx::advection_reference {

// The points of samples i0 .. i0+n-1 of row (j, k) of a stagger-`stagger`
// grid into x[t], y[t], z[t], with the processor's widest instructions or
// with the given ones (which the processor must run). `rows` are the face
// rows of that row (velocity_rows). False, with nothing written, where the
// wide kernels do not apply: SSE only, a tile narrower than one vector, a
// grid too small to have a band, face grids that do not fit each other or
// whose element indices need more than 31 bits.
bool rk2_rows_wide(int stagger, const RK2Tracer& tracer, const VelocityRows& rows, int j, int k, int i0, int n,
                   float* x, float* y, float* z);
bool rk2_rows_wide(VectorIsa isa, int stagger, const RK2Tracer& tracer, const VelocityRows& rows, int j, int k,
                   int i0, int n, float* x, float* y, float* z);

// What the wide kernels read of one tile, in plain numbers.
struct Rk2TileArgs {
  VelocityRows rows;
  const float* face[3];  // u, v, w
  // Element steps of a row and of a slice of each face grid, and its row
  // length.
  int sy[3], sz[3], row_len[3];
  // Along axis A: the largest cell base of the component staggered on A
  // (its size along A minus 2) and of the two others (equal sizes).
  int own_hi[3], other_hi[3];
  // The band of the advected grid (its sizes minus 2).
  float band_hi[3];
  float s;
  int j, k, i0, n;  // n at least the kernel's width
};

// The wide kernels (one translation unit each, built for its instruction
// set), one per stagger 0..3.
void rk2_rows_avx2(int stagger, const Rk2TileArgs& a, float* x, float* y, float* z);
void rk2_rows_avx512(int stagger, const Rk2TileArgs& a, float* x, float* y, float* z);

}  // namespace vlx::advection_reference
