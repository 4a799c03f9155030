#pragma once
// Advection of scalar and velocity fields through the staggered velocity:
// the advection context, departure-point caches, the semi-Lagrangian step
// and the limited MacCormack correction, on the calling thread's device.
#include <cstdint>

#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"
#include "Core/simulation/advection_kernels.h"

namespace vlx {

class VelocityField;
struct SimulationParameters;

// Selector values of the advection context.
enum AdvectionScheme : int32_t { ADVECTION_SEMI_LAGRANGIAN = 0, ADVECTION_MACCORMACK = 1 };
enum AdvectionInterpolation : int32_t {
  ADVECTION_LINEAR = 0,
  ADVECTION_CUBIC = 1,
  ADVECTION_LINEAR_NONZERO = 2
};
enum AdvectionTracer : int32_t { ADVECTION_EULER = 0, ADVECTION_RK2 = 1, ADVECTION_ADAPTIVE = 2 };
enum Stagger : int32_t { STAGGER_U = 0, STAGGER_V = 1, STAGGER_W = 2, STAGGER_CENTER = 3 };

// Everything one advection needs: the face velocities, step, selectors and
// the cached departure points of both directions.
struct AdvectionBufferSet {
  VelocityField* owner = nullptr;  // informational, not owned
  MField u, v, w;                  // face velocities (shared, never changed)
  MField forward_x, forward_y, forward_z;
  MField backward_x, backward_y, backward_z;
  bool forward_dirty = true;
  bool backward_dirty = true;
  double dt = 0.0;
  double dx = 0.0;
  double tracer_parameter = 0.0;
  int32_t scheme = ADVECTION_MACCORMACK;
  int32_t interpolation = ADVECTION_LINEAR;
  int32_t tracer = ADVECTION_RK2;
  int32_t stagger = STAGGER_CENTER;
  SimulationParameters* params = nullptr;  // boundary settings, not owned

  AdvectionBufferSet();
  ~AdvectionBufferSet() = default;
  // Back to the defaults; all nine fields get fresh empty storage.
  void reset();
};

// Raises vlx::Exception when the tracer (0..2), stagger (0..3) or
// interpolation (0..2) selector of the context is out of range, or when a
// face stagger has no parameter record for its boundary conditions.
void check_advection_selectors(const AdvectionBufferSet& set);

// Raises FieldDimensionMismatchException unless the face velocities of the
// context are the staggered grids of src's domain (u one sample wider on x
// than the cells, v on y, w on z; the cells being src's dimensions less one
// on the axis of a face stagger). Nothing is checked for a src without data.
void check_advection_operands(const MField& src, const AdvectionBufferSet& set);

// The outermost layer of the field takes the value, on the thread's device.
void set_field_border(MField& field, const float& value);

// Traces the departure point of every interior sample of a grid of `dims`
// into the forward (true) or backward caches of the context (CPU).
void BufferBacktrace(AdvectionBufferSet& set, bool forward, const VectorT<int, 3>& dims);

// One semi-Lagrangian step of src into dst (given src's dimensions),
// followed by the boundary treatment of the context's stagger. Face
// velocities that do not fit src (check_advection_operands), or clean cache
// triples of other dimensions than src, raise
// FieldDimensionMismatchException before dst is touched or as the caches
// are taken.
void advect_field(MField& dst, const MField& src, AdvectionBufferSet& set);
// The same step followed by the limited MacCormack correction.
void advect_maccormack(MField& dst, const MField& src, AdvectionBufferSet& set);
// Corrects fwd (src advected one step by advect_field) into dst; fwd and
// the clean caches must have src's dimensions (else
// FieldDimensionMismatchException).
void maccormack(MField& dst, const MField& src, const MField& fwd, AdvectionBufferSet& set);
// Advects src[c] into dst[c] for c < count, each exactly as advect_maccormack
// (with `maccormack`) or advect_field (without) gives it alone in that
// order. Fields of one shape advected on the host with both caches bound
// share one pass: each tile's departure points are read once and sorted
// once for all of them.
void advect_fields(MField* const* dst, const MField* const* src, int count, bool maccormack,
                   AdvectionBufferSet& set);

// Samplers on host grids (index space of the grid). A grid with fewer than
// 2 samples on some axis raises FieldDimensionMismatchException.
float sample_linear(const FieldT<float>& grid, float x, float y, float z);
float sample_linear_nonzero(const FieldT<float>& grid, size_t base, float fx, float fy, float fz);
float sample_monotone_cubic(const FieldT<float>& grid, float x, float y, float z);

}  // namespace vlx
