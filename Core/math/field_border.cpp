/*
 * Writes constant or copied values into boundary slices and fills grids with linear ramps, by
 * handing small operators to the slice iterators. A clamp reads its source at a fixed float offset
 * from the element it overwrites, so the offset must equal d steps in memory along that axis: 1
 * float in x, a padded row in y, ny rows in z.
 */
#include "Core/math/field_border.h"

#include "Core/math/field_iteration.h"
#include "Core/math/field_operators.h"

namespace vlx {

void set_border(FieldT<float>& field, float value, int layer) {
  if (field.empty() || layer < 0) return;
  const SetBorderOper op{value};
  // The slice iterators skip indices outside their axis.
  iterate_x_slice(field, layer, op);
  iterate_x_slice(field, field.nx() - 1 - layer, op);
  iterate_y_slice(field, layer, op);
  iterate_y_slice(field, field.ny() - 1 - layer, op);
  iterate_z_slice(field, layer, op);
  iterate_z_slice(field, field.nz() - 1 - layer, op);
}

// Each clamp needs d + 1 cells along its axis, so that the copied slice lies
// inside the grid; otherwise the axis is left as it is.
void clamp_border_x(FieldT<float>& field, int d) {
  const int n = field.nx();
  if (field.empty() || d < 0 || n <= d) return;
  // With nx = d + 1 each face is the other's source, so the order shows: values (a, b) with d = 1
  // become (a, a) here, but (b, b) in the y and z clamps.
  iterate_x_slice(field, n - 1, ClampBorderOper{-long(d)});
  iterate_x_slice(field, 0, ClampBorderOper{long(d)});
}

void clamp_border_y(FieldT<float>& field, int d) {
  const int n = field.ny();
  if (field.empty() || d < 0 || n <= d) return;
  const long off = long(d) * long(field.stride());
  iterate_y_slice(field, 0, ClampBorderOper{off});
  iterate_y_slice(field, n - 1, ClampBorderOper{-off});
}

void clamp_border_z(FieldT<float>& field, int d) {
  const int n = field.nz();
  if (field.empty() || d < 0 || n <= d) return;
  const long off = long(d) * long(field.stride()) * long(field.ny());
  iterate_z_slice(field, 0, ClampBorderOper{off});
  iterate_z_slice(field, n - 1, ClampBorderOper{-off});
}

void create_gradient_field(FieldT<float>& field, int mode, const VectorT<float, 3>& direction) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (mode >= 0 && mode <= 3 && nx >= 3 && ny >= 3 && nz >= 3) {
    // Sizes of at least 3 keep these divisors positive. With nx = 6, x = 1..4 gives 0, 0.25, 0.5,
    // 0.75; the ramp stops short of 1.
    const float sx = float(nx - 2), sy = float(ny - 2), sz = float(nz - 2);
    const float dx = direction[0], dy = direction[1], dz = direction[2];
    parallel_for_rows(1, ny - 1, 1, nz - 1, nx, [&](int y, int z) {
      const float gz = float(z - 1) / sz;
      const float gy = float(y - 1) / sy;
      float* row = field.row(y, z);
      for (int x = 1; x < nx - 1; ++x) {
        const float gx = float(x - 1) / sx;
        float g;
        switch (mode) {
          case 0: g = gx; break;
          case 1: g = gy; break;
          case 2: g = gz; break;
          default: g = (dx * gx + dy * gy) + dz * gz; break;
        }
        row[x] = g;
      }
    });
  }
  // Each clamp copies whole slices, border cells included, so later axes spread earlier results:
  // after a ramp, corner (0, 0, 0) holds the value of (1, 1, 1).
  clamp_border_x(field, 1);
  clamp_border_y(field, 1);
  clamp_border_z(field, 1);
}

}  // namespace vlx
