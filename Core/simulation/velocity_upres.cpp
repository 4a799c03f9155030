// The velocity of an up-resolution run: once per frame the source cache's
// velocity, refined to the finer grid, plus turbulent detail: the curl of
// three wavelet noise fields read at texture coordinates that move with the
// source velocity, scaled by the source's small-scale energy and left out
// where the coordinates are too distorted.
#include <algorithm>
#include <cmath>

#include "Core/io/cache_frame_guard.h"
#include "Core/math/field_border.h"
#include "Core/math/field_resample.h"
#include "Core/math/field_sampling.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_tools3d.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/speed_measures.h"
#include "Core/simulation/texture_channel.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

// New float grids hold undefined values.
void set_zero(FieldT<float>& g) { std::fill(g.data(), g.data() + g.padded_size(), 0.0f); }

// Only the outermost layer of each axis is set here, after the values inside it are final.
void clamp_all_borders(FieldT<float>& g) {
  clamp_border_x(g, 1);
  clamp_border_y(g, 1);
  clamp_border_z(g, 1);
}

}  // namespace

// The early returns come before any field is touched, so a later substep, a zero step or a missing
// cache frame leaves the velocity of the previous call in place.
void VelocityField::begin_upres_update() {
  SimulationParameters& p = context->parameters();
  // The negated comparison also turns away a step duration that is NaN.
  if (p.substep != 0 || !(p.step_duration > 0.0)) return;
  seqcache::EntryHandle handle = p.get_upres_source_frame();
  const std::shared_ptr<CacheFrameGuard> guard = handle.get<CacheFrameGuard>();
  if (!guard || !guard->is_loaded() || !guard->has_channel(kVelocityUChannel) ||
      !guard->has_channel(kVelocityVChannel) || !guard->has_channel(kVelocityWChannel)) {
    log_message("Missing velocity cache in upres mode", LogLevel::Error);
    return;
  }
  const AABBoxT<int, 3> S = guard->voxel_bounds();
  // N counts source cells and n cells of the finer grid; the coordinates, the energy and the
  // distortion live on N, the detail and the final velocity on n.
  const VectorT<int, 3> N = box_dims(S);
  const VectorT<int, 3> n = box_dims(p.voxel_bounds);
  const int f = p.upres_factor;

  // Texture coordinates, carried along with the source box.
  MField& tx = scratch[6];
  MField& ty = scratch[7];
  MField& tz = scratch[8];
  // Scratch fields 6 to 8 keep the coordinates from one frame to the next, so nothing else may
  // reuse them in between. Without all three, the coordinates start afresh.
  if (tx.has_data() && ty.has_data() && tz.has_data()) {
    // The shift is the move of the source box since the last update, so this must run before
    // upres_source_min is overwritten below.
    shift_tex_coords(S.min - upres_source_min, S.min, N, tx.cpu(), ty.cpu(), tz.cpu());
  } else {
    for (MField* t : {&tx, &ty, &tz}) t->allocate(FIELD_MEMORY_CPU, N);
    init_tex_coords(S.min, tx.cpu(), ty.cpu(), tz.cpu());
  }
  upres_source_min = S.min;

  u.clear();
  v.clear();
  w.clear();
  MField su = guard->field(kVelocityUChannel);
  MField sv = guard->field(kVelocityVChannel);
  MField sw = guard->field(kVelocityWChannel);

  // The coordinates move with the source velocity.
  {
    AdvectionBufferSet set;
    set.owner = this;
    set.params = &p;
    set.u = su;
    set.v = sv;
    set.w = sw;
    // These six buffers serve the advection alone and are cleared right after it, before the large
    // fine grids are allocated.
    for (int i = 0; i < 6; ++i) scratch[size_t(i)].allocate(FIELD_MEMORY_CPU, N);
    set.forward_x = scratch[0];
    set.forward_y = scratch[1];
    set.forward_z = scratch[2];
    set.backward_x = scratch[3];
    set.backward_y = scratch[4];
    set.backward_z = scratch[5];
    // A source cell is f fine voxels wide: with f = 4 and a voxel size of 0.1 the advection works
    // on cells of 0.4.
    set.dx = double(f) * p.voxel_size;
    set.dt = p.step_duration;
    set.tracer_parameter = p.tracer_parameter;
    set.interpolation = p.advection_interpolation;
    set.scheme = p.channel_advection;
    set.tracer = p.advection_tracer;
    set.stagger = STAGGER_CENTER;
    // Each coordinate is moved as a scalar at the cell centres, into a fresh grid, because the old
    // values are still being read while the new ones are written. The swap then puts the result
    // into the persistent scratch field.
    for (MField* t : {&tx, &ty, &tz}) {
      MField moved;
      moved.allocate(FIELD_MEMORY_CPU, N);
      if (set.scheme == ADVECTION_MACCORMACK)
        advect_maccormack(moved, *t, set);
      else
        advect_field(moved, *t, set);
      t->swap(moved);
    }
    for (int i = 0; i < 6; ++i) scratch[size_t(i)].clear();
    set.reset();
  }
  // This follows the last move, so the gradients and samples taken further down see the final
  // border values.
  for (MField* t : {&tx, &ty, &tz}) clamp_all_borders(t->cpu());

  // The plain refinement of the source velocity.
  u.allocate(FIELD_MEMORY_CPU, VectorT<int, 3>{{n[0] + 1, n[1], n[2]}});
  v.allocate(FIELD_MEMORY_CPU, VectorT<int, 3>{{n[0], n[1] + 1, n[2]}});
  w.allocate(FIELD_MEMORY_CPU, VectorT<int, 3>{{n[0], n[1], n[2] + 1}});
  // New grids hold undefined values, so a face that the refinement does not write is 0.
  for (MField* c : {&u, &v, &w}) c->zero();
  scale_up_west(u.cpu(), su.cpu(), f);
  scale_up_south(v.cpu(), sv.cpu(), f);
  scale_up_low(w.cpu(), sw.cpu(), f);
  velocity_is_zero = false;
  max_velocity_dirty = true;

  // At zero strength the result is the plain refinement; the coordinates have still been moved,
  // but are not regenerated.
  if (p.upres_noise_strength > 0.0) {
    // Energy of the band the source grid does not resolve.
    FieldT<float> E(N[0], N[1], N[2]);
    velocity_sqrnorm(E, su.cpu(), sv.cpu(), sw.cpu());
    {
      FieldT<float> coarse;
      // A high-pass result can be negative, which is why the root below is taken of its absolute
      // value: -0.04 gives 0.2.
      high_pass_wavelet(E, coarse, false);
    }
    // The refinement and the energy were the last readers of the source velocity, so its handles
    // are dropped before the noise grids are allocated.
    su = MField();
    sv = MField();
    sw = MField();
    parallel_for_rows(0, N[1], 0, N[2], 4L * N[0], [&](int y, int z) {
      for (int x = 0; x < N[0]; ++x) E(x, y, z) = std::sqrt(std::fabs(E(x, y, z)));
    });

    if (noise.tile().nx() != noise.size) noise.init_tile(true, false);
    // One tile serves all three noise fields: in the first octave they are read half a tile away
    // from the shared point along x, y and z. A tile of 128 gives an offset of 64.
    const float h = float(noise.size / 2);
    noise_settings.scale = 2.0f;
    noise_settings.amplitude = float(p.upres_noise_strength);
    // The base 2 logarithm of the factor: each octave doubles the frequency, so f = 4 gives 2
    // octaves and f = 8 gives 3.
    noise_settings.octaves = float(std::log(double(f)) / 0.6931471805599453);
    noise_settings.falloff = float(p.upres_noise_falloff);
    // The cast truncates: f = 3 gives 1.58 and so one octave, f = 1 gives none and no detail.
    const int octaves = int(noise_settings.octaves);

    FieldT<float> Hx(n[0], n[1], n[2]), Hy(n[0], n[1], n[2]), Hz(n[0], n[1], n[2]);
    FieldT<float> D(N[0], N[1], N[2]);
    // The loop visits interior source cells only, so the outer cells of all four grids keep this
    // 0.
    for (FieldT<float>* g : {&Hx, &Hy, &Hz, &D}) set_zero(*g);
    const FieldT<float>& cx = tx.cpu();
    const FieldT<float>& cy = ty.cpu();
    const FieldT<float>& cz = tz.cpu();
    const UpresNoiseSettings ns = noise_settings;
    const WaveletNoise& wn = noise;
    // Source z slices one at a time: the work per slice varies with the flow.
    parallel_for_dynamic(1, long(N[2]) - 1, 1, [&](long k0, long k1) {
      // Each source cell writes its own block of f x f x f fine cells and its own entry of D, so
      // no two threads write the same value.
      for (int k = int(k0); k < int(k1); ++k)
        for (int j = 1; j < N[1] - 1; ++j)
          for (int i = 1; i < N[0] - 1; ++i) {
            const VectorT<float, 3> a = limited_gradient(cx, i, j, k, 1.0f);
            const VectorT<float, 3> b = limited_gradient(cy, i, j, k, 1.0f);
            const VectorT<float, 3> c = limited_gradient(cz, i, j, k, 1.0f);
            // Row r holds the derivatives of coordinate r along x, y and z; gx, gy and gz below
            // are the columns of the same matrix.
            const double J[9] = {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]};
            const float d = float(coordinate_distortion(J));
            // The distortion is only recorded here. The coordinates are read by other threads, so
            // they are regenerated after the loop.
            D(i, j, k) = d;
            // Derivatives of the three coordinates along x, y and z.
            const VectorT<float, 3> gx{{a[0], b[0], c[0]}};
            const VectorT<float, 3> gy{{a[1], b[1], c[1]}};
            const VectorT<float, 3> gz{{a[2], b[2], c[2]}};
            for (int l = 0; l < f; ++l)
              for (int m = 0; m < f; ++m)
                for (int q = 0; q < f; ++q) {
                  // Source cell i covers fine cells f * (i - 1) + 1 to f * i: with f = 2, cell 2
                  // covers 3 and 4.
                  const int xf = f * (i - 1) + 1 + q, yf = f * (j - 1) + 1 + m, zf = f * (k - 1) + 1 + l;
                  // The fine cell's place in source cell units: with f = 2, cells 3 and 4 lie at
                  // 1.75 and 2.25, on either side of source cell 2.
                  const float px = (float(xf) + 0.5f) / float(f);
                  const float py = (float(yf) + 0.5f) / float(f);
                  const float pz = (float(zf) + 0.5f) / float(f);
                  const float e = sample_trilinear(E, 0.0f, px, py, pz);
                  VectorT<float, 3> detail{{0.0f, 0.0f, 0.0f}};
                  // A NaN distortion fails the comparison too. A cell that is left out still gets
                  // a detail of 0 written.
                  if (double(d) < kRegenerateDistortion && e > 0.001f) {
                    const VectorT<float, 3> T{{sample_trilinear(cx, 0.0f, px, py, pz),
                                               sample_trilinear(cy, 0.0f, px, py, pz),
                                               sample_trilinear(cz, 0.0f, px, py, pz)}};
                    const VectorT<float, 3> Q = T * ns.scale;
                    VectorT<float, 3> P1 = Q, P2 = Q, P3 = Q;
                    P1[0] += h;
                    P2[1] += h;
                    P3[2] += h;
                    // The energy sets the first octave and the falloff each later one: e = 0.5,
                    // amplitude 1 and falloff 0.5 give 0.5, then 0.25.
                    float A = e * ns.amplitude;
                    for (int o = 0; o < octaves; ++o) {
                      const VectorT<float, 3> G1 = wn.gradient(P1[0], P1[1], P1[2]);
                      const VectorT<float, 3> G2 = wn.gradient(P2[0], P2[1], P2[2]);
                      const VectorT<float, 3> G3 = wn.gradient(P3[0], P3[1], P3[2]);
                      // By the chain rule dot(gy, G3) is the derivative of the third noise field
                      // along y, so the three lines form the curl in grid space although the noise
                      // is defined in texture space.
                      detail[0] += A * (dot(gy, G3) - dot(gz, G2));
                      detail[1] += A * (dot(gz, G1) - dot(gx, G3));
                      detail[2] += A * (dot(gx, G2) - dot(gy, G1));
                      P1 = P1 * 2.0f;
                      P2 = P2 * 2.0f;
                      P3 = P3 * 2.0f;
                      A *= ns.falloff;
                    }
                  }
                  // The blocks may reach past the fine grid, whose size is not derived from N
                  // here.
                  if (xf < n[0] && yf < n[1] && zf < n[2]) {
                    Hx(xf, yf, zf) = detail[0];
                    Hy(xf, yf, zf) = detail[1];
                    Hz(xf, yf, zf) = detail[2];
                  }
                }
          }
    });
    // This frame's detail has already been read, so the regenerated coordinates take effect from
    // the next update.
    TextureChannel::regen_distorted(tx.cpu(), ty.cpu(), tz.cpu(), D, S);
    // The velocity was refined anew above, so detail does not pile up from frame to frame.
    add_center_force_to_mac(u.cpu(), v.cpu(), w.cpu(), Hx, Hy, Hz, 1.0f);
  }

  // The boundary comes last, so that it also holds for the added detail.
  set_velocity_boundary_cpu(u.cpu(), 0, p);
  set_velocity_boundary_cpu(v.cpu(), 1, p);
  set_velocity_boundary_cpu(w.cpu(), 2, p);
}

}  // namespace vlx
