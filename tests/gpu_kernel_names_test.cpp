// The kernels each device launcher hands to the device, by name: the names
// of the families (field operations, boundary slices, reductions, filters,
// spline operations, noise, multigrid, fluid operators, advection).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/cuda_multigrid.h"
#include "Core/math/cuda_noise_kernels.h"
#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/cuda_advection.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/noise_force_operators.h"
#include "gpu_support.h"

namespace {

using vlx::CUDAField;
using test_support::full_kernel_names_of;
using test_support::kernels_launched_by;
using test_support::random_grid;
using Names = std::vector<std::string>;

// Runs device launchers on small random grids and compares the kernels they start with expected
// names. The first test goes through a table and checks complete launch lists by bare name, while
// the second reads full names to see which template arguments a launcher picked. Both rely on the
// fixture's emulated device to record launches, and look only at names, not at the computed
// fields. A last test checks the face offsets of the staggered lattices and needs no device.
class KernelNames : public test_support::EmulatedDevice {};

// Uploads a random grid and hands the caller ownership, so the device memory is released when the
// test's pointer goes out of scope. Passing different seeds keeps the operands of a launcher from
// being copies of one another.
std::unique_ptr<CUDAField> device(int nx, int ny, int nz, uint32_t seed = 1) {
  return test_support::upload(random_grid(nx, ny, nz, 0.1f, 1.0f, seed));
}

// Builds the expected list for a launcher that starts one kernel repeatedly: times(3, name) is
// that name three times.
Names times(int n, const std::string& name) { return Names(size_t(n), name); }
// Takes the left list by value and appends to that copy, so shared lists such as the six face
// slices can be reused. Order is kept, which matters because the lists are compared element by
// element.
Names operator+(Names a, const Names& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(KernelNames, LaunchersLaunchTheirNamedKernels) {
  // Three different extents keep the axes distinguishable. The face fields have one more layer
  // along their own axis: 8 x 6 x 5 for u, 7 x 7 x 5 for v and 7 x 6 x 6 for w.
  const int nx = 7, ny = 6, nz = 5;
  auto a = device(nx, ny, nz, 1), b = device(nx, ny, nz, 2), c = device(nx, ny, nz, 3), d = device(nx, ny, nz, 4);
  auto u = device(nx + 1, ny, nz, 5), v = device(nx, ny + 1, nz, 6), w = device(nx, ny, nz + 1, 7);
  // The filter is a line of three cells for the convolution. The 8 x 8 x 8 tile is passed to the
  // wavelet noise launcher directly, separately from the WaveletNoise object below, which builds
  // its own tile.
  auto filter = device(3, 1, 1, 8), tile = device(8, 8, 8, 9);
  vlx::RationalSpline ramp;
  ramp.add_knot(0.0f, 0.0f, 0, 0);
  ramp.add_knot(1.0f, 2.0f, 0, 0);
  vlx::WaveletNoise noise;
  // The size has to be set before init_tile, which builds the tile from it.
  noise.size = 8;
  noise.init_tile(true, false);
  const float settings[7] = {0.9f, 0.3f, 0.37f, 1.0f, 1.5f, 2.0f, 0.5f};
  const vlx::CurlNoiseSettings cs;
  // The border set of six slices, one per face.
  const Names faces = Names{"iterate_x_slice_d", "iterate_x_slice_d", "iterate_y_slice_d", "iterate_y_slice_d",
                            "iterate_z_slice_d", "iterate_z_slice_d"};
  // A case pairs a deferred call with the bare kernel names it must launch, in launch order; the
  // label only serves failure messages.
  struct Case {
    const char* what;
    std::function<void()> call;
    Names kernels;
  };
  // The lambdas capture by reference and run in the loop below, so cases share the fields and
  // later ones see what earlier ones wrote. A null or non-null optional field selects the plain or
  // the solid or mapped kernel. Some launchers start several: the divergence expects its own
  // kernel and then the six face slices, seven names in total, and the edges expect three edge
  // launches before the corners. The sum and the bounding box share reduce_d, so the name alone
  // does not tell them apart.
  const Case cases[] = {
      {"fill", [&] { vlx::cuda_set(*a, 1.0f); }, {"set_d"}},
      {"axpy", [&] { vlx::cuda_axpy(*a, *b, *c, 2.0f); }, {"axpy_d"}},
      {"scal", [&] { vlx::cuda_scal(*a, *b, 2.0f); }, {"scal_d"}},
      {"min", [&] { vlx::cuda_min_a_x(*a, *b, 2.0f); }, {"min_a_x_d"}},
      {"max of two", [&] { vlx::cuda_max_ax_y(*a, *b, *c, 2.0f); }, {"max_ax_y_d"}},
      {"add", [&] { vlx::cuda_add(*a, *b, 2.0f); }, {"add_d"}},
      {"add, not below 0", [&] { vlx::cuda_add_max0(*a, *b, 2.0f); }, {"add_max0_d"}},
      {"max", [&] { vlx::cuda_max_a_x(*a, *b, 2.0f); }, {"max_a_x_d"}},
      {"clamp", [&] { vlx::cuda_clamp(*a, 0.0f, 1.0f); }, {"clamp_d"}},
      {"centre to faces", [&] { vlx::cuda_add_center_to_mac(*u, *v, *w, *a, 1.0f, 1.0f, 1.0f); },
       {"add_center_to_mac_d"}},
      {"x slice", [&] { vlx::cuda_set_x_slice(*a, 1, 0.0f); }, {"iterate_x_slice_d"}},
      {"y slice", [&] { vlx::cuda_max0_y_slice(*a, 2); }, {"iterate_y_slice_d"}},
      {"z slice", [&] { vlx::cuda_clamp_z_slice(*a, 1, 0); }, {"iterate_z_slice_d"}},
      {"edges", [&] { vlx::cuda_set_edges(*a, 0.0f); }, {"set_edge_d", "set_edge_d", "set_edge_d", "set_corners_d"}},
      {"reduction", [&] { (void)vlx::cuda_sum(*a); }, {"reduce_d"}},
      {"box", [&] { (void)vlx::cuda_min_bbox(*a, 0.5f); }, {"reduce_d"}},
      {"box blur", [&] { vlx::cuda_box_blur(1, *a, *b, 1.0f, 0.75f, 0.125f); }, times(3, "cuda_box_blur_d")},
      {"convolution", [&] { vlx::cuda_convolve3D(*filter, *a, *b); }, times(3, "cuda_convolve3D_d")},
      {"apply function", [&] { vlx::cuda_apply_function(*a, *b, ramp); }, {"apply_function_d"}},
      {"linear decay", [&] { vlx::cuda_decay_linear(*a, *b, *c, ramp, 0.5f); }, {"decay_linear_d"}},
      {"linear emission", [&] { vlx::cuda_emit_linear(*a, *b, *c, ramp, 0.5f); }, {"emit_linear_d"}},
      {"exponential decay", [&] { vlx::cuda_decay_exponential(*a, *b, *c, ramp, 0.5f); }, {"decay_exponential_d"}},
      {"exponential emission", [&] { vlx::cuda_emit_exponential(*a, *b, *c, ramp, 0.5f); }, {"emit_exponential_d"}},
      {"scaled centre force", [&] { vlx::cuda_add_scaled_center_force_to_mac(*u, *v, *w, *a, *b, *c, 1.0f, *d, ramp); },
       {"add_scaled_center_force_to_mac_d"}},
      {"wavelet noise", [&] { vlx::cuda_noise_field(*a, *tile, 0.3f, 1.0f, vlx::VectorT<float, 3>{{0, 0, 0}}); },
       {"noise_field_d"}},
      {"divergence", [&] { vlx::cuda_neg_divergence(*a, *u, *v, *w, nullptr, 1.0); },
       Names{"cuda_neg_divergence_d"} + faces},
      {"divergence with solids", [&] { vlx::cuda_neg_divergence(*a, *u, *v, *w, b.get(), 1.0); },
       Names{"cuda_neg_divergence_solid_d"} + faces},
      {"pressure gradient", [&] { vlx::cuda_subtract_pressure_gradient(*u, *v, *w, *a, nullptr, 1.0f); },
       {"cuda_subtract_pressure_gradient_d"}},
      {"pressure gradient with solids", [&] { vlx::cuda_subtract_pressure_gradient(*u, *v, *w, *a, b.get(), 1.0f); },
       {"cuda_subtract_pressure_gradient_solid_d"}},
      {"curl of a scaled field", [&] { vlx::cuda_add_curl_of_scaled(*a, nullptr, *u, *v, *w, 1.0f); },
       {"add_curl_of_scaled_d"}},
      {"curl of a scaled field, mapped", [&] { vlx::cuda_add_curl_of_scaled(*a, b.get(), *u, *v, *w, 1.0f); },
       {"add_curl_of_scaled_map_d"}},
      {"scaled force", [&] { vlx::cuda_add_scaled_force_to_mac(*u, *v, *w, *a, vlx::VectorT<float, 3>{{1, 1, 1}}); },
       {"add_scaled_force_to_mac_d"}},
      {"centre force", [&] { vlx::cuda_add_center_force_to_mac(*u, *v, *w, *a, *b, *c, 1.0f); },
       {"add_center_force_to_mac_d"}},
      {"noise vectors", [&] { vlx::cuda_noise_vectors(*a, *b, *c, *d, nullptr, ramp, settings); }, {"noise_vectors_d"}},
      {"curl noise", [&] { vlx::cuda_curl_noise(*a, *b, *c, nullptr, ramp, noise, cs); }, {"curl_noise_d"}},
      {"channel inside solids", [&] { vlx::cuda_set_channel_inside_solid(*a, *b, true, 0.0f); },
       {"set_channel_inside_solid_d"}},
      {"linear advection", [&] { vlx::cuda_advect_linear(*u, *v, *w, *a, *b, 3, 0.5f, 0.0f, 0); }, {"advect_linear_d"}},
      {"cubic advection", [&] { vlx::cuda_advect_cubic(*u, *v, *w, *a, *b, 3, 0.5f, 0.0f, 1); }, {"advect_cubic_d"}},
      {"MacCormack", [&] { vlx::cuda_maccormack(*u, *v, *w, *c, *a, *b, 0.5f, 0.0f, 3, 2, 1); }, {"maccormack_d"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // The whole vectors are compared, so a missing, extra or reordered launch fails the case as
    // well as a wrong name. Template arguments are absent here, which is why the slice operators
    // all appear under one name per axis.
    EXPECT_EQ(kernels_launched_by(k.call), k.kernels);
  }
}

// The template arguments that the names carry: the slice operator, the
// multigrid stencil and colour, the advection tracer.
TEST_F(KernelNames, TemplateKernelsNameTheirArguments) {
  auto a = device(7, 6, 5), b = device(7, 6, 5), r = device(7, 6, 5);
  auto u = device(8, 6, 5), v = device(7, 7, 5), w = device(7, 6, 6);
  vlx::CUDAMultigridSolver3D solver(true);
  // A substring test is enough, since a full name may carry a return type and parameter list
  // around the part of interest.
  auto contains = [](const std::string& name, const std::string& part) { return name.find(part) != std::string::npos; };
  const Names slices = full_kernel_names_of([&] { vlx::cuda_max0_x_slice(*a, 0); });
  // The size is asserted first because indexing an empty list would be undefined behaviour.
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_TRUE(contains(slices[0], "iterate_x_slice_d<vlx::Max0Oper>")) << slices[0];
  // One red-black iteration ends with two sweeps, colour 0 and then colour 1. Only the last two
  // launches are examined, so the launcher may start other kernels before them.
  const Names smoothing = full_kernel_names_of([&] { vlx::cuda_redblack(1, *a, *b, solver, 1.0, 1.0, 1.0, 1.0); });
  ASSERT_GE(smoothing.size(), 2u);
  EXPECT_TRUE(contains(smoothing[smoothing.size() - 2], "redblack_d<vlx::LGSstencil, 0>")) << smoothing[0];
  EXPECT_TRUE(contains(smoothing.back(), "redblack_d<vlx::LGSstencil, 1>")) << smoothing.back();
  // The residual goes through the same redblack_d template as the smoother, told apart by the
  // LRstencil argument and the value 2 in place of a colour, and takes a single launch.
  const Names residual = full_kernel_names_of([&] { vlx::cuda_residual(*r, *a, *b, 1.0, 1.0, 1.0, 1.0); });
  ASSERT_EQ(residual.size(), 1u);
  EXPECT_TRUE(contains(residual[0], "redblack_d<vlx::LRstencil, 2>")) << residual[0];
  const Names adaptive = full_kernel_names_of([&] { vlx::cuda_advect_linear(*u, *v, *w, *a, *b, 0, 0.5f, 0.0f, 2); });
  ASSERT_EQ(adaptive.size(), 1u);
  // Both spellings are accepted because demanglers differ in whether they put a space between
  // closing template brackets.
  EXPECT_TRUE(contains(adaptive[0], "advect_linear_d<vlx::CombinedTracer<vlx::AdaptiveTracer> >") ||
              contains(adaptive[0], "advect_linear_d<vlx::CombinedTracer<vlx::AdaptiveTracer>>"))
      << adaptive[0];
}

// Staggers 0, 1 and 2 shift by half a cell down the x, y and z axis respectively, and 3 means no
// shift. The values -1 and 7 lie outside that range and also give zero, so an unknown stagger acts
// like the unshifted lattice. Exact comparison works because 0.5 has an exact binary form.
TEST(MacFaceOffset, OffsetsOfTheFourLattices) {
  const struct {
    int stagger;
    float x, y, z;
  } cases[] = {{0, -0.5f, 0, 0}, {1, 0, -0.5f, 0}, {2, 0, 0, -0.5f}, {3, 0, 0, 0}, {-1, 0, 0, 0}, {7, 0, 0, 0}};
  for (const auto& c : cases) {
    const vlx::VectorT<float, 3> o = vlx::mac_face_offset(c.stagger);
    EXPECT_EQ(o[0], c.x) << c.stagger;
    EXPECT_EQ(o[1], c.y) << c.stagger;
    EXPECT_EQ(o[2], c.z) << c.stagger;
  }
}

}  // namespace
