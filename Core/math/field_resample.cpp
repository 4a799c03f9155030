/*
 * Resamples float grids by integer scale-up and by pairwise halving, and adds a cell-centred grid
 * onto velocity faces. The four scale-up entry points share one routine and differ only in which
 * axis, if any, follows the face size rule, and in the number they report on a mismatch. Each
 * operation settles its dimensions before it writes a cell, then works row by row through
 * parallel_for_rows.
 */
#include "Core/math/field_resample.h"

#include "Core/math/field_ops.h"
#include "Core/math/field_sampling.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace {

// face_axis: 0, 1, 2 for the x, y, z face grids, -1 for cell-centred grids.
void scale_up(FieldT<float>& fine, const FieldT<float>& coarse, int k, int face_axis, int line) {
  const int cd[3] = {coarse.nx(), coarse.ny(), coarse.nz()};
  const int fd[3] = {fine.nx(), fine.ny(), fine.nz()};
  for (int a = 0; a < 3; ++a) {
    // With k = 2, a cell axis of 10 needs 2 * 8 + 2 = 18 and a face axis of 11 needs 2 * 8 + 3 =
    // 19.
    const long want = a == face_axis ? long(k) * (cd[a] - 3) + 3 : long(k) * (cd[a] - 2) + 2;
    if (fd[a] != want) throw FieldDimensionMismatchException("Core/math/field", line);
  }
  if (k == 1) {
    fine.resize(coarse.nx(), coarse.ny(), coarse.nz());
    if (fine.padded_size() != 0) copy_field(fine, coarse);
    return;
  }
  if (k < 1) return;  // the size rule cannot hold with positive sizes; nothing to sample
  const float h = 1.0f / float(k);
  // Half a fine cell in coarse index units. For k = 2, fine cells 1 and 2 read coarse positions
  // 0.75 and 1.25, either side of centre 1, while along the face axis fine faces 1 and 3 land on
  // coarse faces 1 and 2.
  const float o = 1.0f / (float(k) * 2.0f);
  const float ox = face_axis == 0 ? 0.5f : o;
  const float oy = face_axis == 1 ? 0.5f : o;
  const float oz = face_axis == 2 ? 0.5f : o;
  const int nx = fine.nx(), ny = fine.ny(), nz = fine.nz();
  const float outside = 0.0f;
  parallel_for_rows(1, ny - 1, 1, nz - 1, 8L * nx, [&](int y, int z) {
    const float Z = float(z) * h + oz;
    const float Y = float(y) * h + oy;
    float* row = fine.row(y, z);
    for (int x = 1; x < nx - 1; ++x) row[x] = sample_trilinear(coarse, outside, float(x) * h + ox, Y, Z);
  });
}

}  // namespace

void scale_up_center(FieldT<float>& fine, const FieldT<float>& coarse, int k) { scale_up(fine, coarse, k, -1, 364); }
void scale_up_west(FieldT<float>& fine, const FieldT<float>& coarse, int k) { scale_up(fine, coarse, k, 0, 403); }
void scale_up_south(FieldT<float>& fine, const FieldT<float>& coarse, int k) { scale_up(fine, coarse, k, 1, 444); }
void scale_up_low(FieldT<float>& fine, const FieldT<float>& coarse, int k) { scale_up(fine, coarse, k, 2, 485); }

void reduce_field(const FieldT<float>& in, FieldT<float>& out, int axis, float factor) {
  if (axis < 0 || axis > 2) return;
  int d[3] = {in.nx(), in.ny(), in.nz()};
  const int n_in = d[axis];
  // Rounds up so that an odd size keeps its last cell: 5 gives 3, and output 2 reads input 4
  // alone.
  d[axis] = (d[axis] + 1) / 2;
  // Tested before the resize, so a refusal leaves out untouched.
  if (d[0] < 2 || d[1] < 2 || d[2] < 2) return;
  out.resize(d[0], d[1], d[2]);
  const int nx = d[0], ny = d[1], nz = d[2];
  parallel_for_rows(0, ny, 0, nz, nx, [&](int y, int z) {
      float* o = out.row(y, z);
      if (axis == 0) {
        const float* r = in.row(y, z);
        for (int x = 0; x < nx; ++x) {
          const int s = 2 * x;
          o[x] = s + 1 < n_in ? (r[s] + r[s + 1]) * factor : r[s];
        }
      } else if (axis == 1) {
        const int s = 2 * y;
        const float* r0 = in.row(s, z);
        if (s + 1 < n_in) {
          const float* r1 = in.row(s + 1, z);
          for (int x = 0; x < nx; ++x) o[x] = (r0[x] + r1[x]) * factor;
        } else {
          for (int x = 0; x < nx; ++x) o[x] = r0[x];
        }
      } else {
        const int s = 2 * z;
        const float* r0 = in.row(y, s);
        if (s + 1 < n_in) {
          const float* r1 = in.row(y, s + 1);
          for (int x = 0; x < nx; ++x) o[x] = (r0[x] + r1[x]) * factor;
        } else {
          for (int x = 0; x < nx; ++x) o[x] = r0[x];
        }
      }
  });
}

void add_center_to_mac(FieldT<float>& u, FieldT<float>& v, FieldT<float>& w, const FieldT<float>& c, float su,
                       float sv, float sw) {
  const int nx = c.nx(), ny = c.ny(), nz = c.nz();
  if (u.nx() != nx + 1 || u.ny() != ny || u.nz() != nz || v.nx() != nx || v.ny() != ny + 1 || v.nz() != nz ||
      w.nx() != nx || w.ny() != ny || w.nz() != nz + 1)
    throw FieldDimensionMismatchException("Core/math/field", 922);
  // A skipped grid also stays free of NaN from 0 * NaN or 0 * infinity.
  const bool du = su != 0.0f, dv = sv != 0.0f, dw = sw != 0.0f;  // a NaN scale counts as not 0
  parallel_for_rows(1, ny - 1, 1, nz - 1, nx, [&](int y, int z) {
      const float* cr = c.row(y, z);
      const float* cs = c.row(y - 1, z);
      const float* cb = c.row(y, z - 1);
      float* ur = u.row(y, z);
      float* vr = v.row(y, z);
      float* wr = w.row(y, z);
      for (int x = 1; x < nx - 1; ++x) {
        // Only the low face is written, so no face is added to twice. With su = 0.5 and cells 0.4
        // and 1.8, the face gains 0.5 * (0.4 + 1) = 0.7.
        if (du) ur[x] += center_to_face(su, cr[x - 1], cr[x]);
        if (dv) vr[x] += center_to_face(sv, cs[x], cr[x]);
        if (dw) wr[x] += center_to_face(sw, cb[x], cr[x]);
      }
  });
}

}  // namespace vlx
