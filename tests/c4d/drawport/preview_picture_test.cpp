// The picture the viewport preview draws: one draw of the container's
// render object, recorded by the GPU framework's stand-in, replayed through
// GLSL twins of its shader functions on a surfaceless EGL context, against
// the CPU ray caster's image of the same cached frame and transfer function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/drawport/metal/fluid_container_renderer.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/view_geometry.h"
#include "support/container_fixture.h"
#include "preview/gl_replay.h"
#include "preview/preview_support.h"
#include "rendering/rendering_support.h"

namespace {

using test_support::PreviewContainerFixture;
using test_support::two_knot_gradient;
using preview_test::MetalTarget;
using vlx::Vec3d;
using vlx::Vec3f;

constexpr int kWidth = 96, kHeight = 72;
constexpr int kVoxels = 16;
constexpr double kOpacity = 3.0;

struct PictureTest : PreviewContainerFixture {
  void SetUp() override {
    PreviewContainerFixture::SetUp();
    write_frame(0, kVoxels);
    set_frame(0);
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetData(kFcDisplayGradient,
               GeData(CUSTOMDATATYPE_GRADIENT, two_knot_gradient(Vector(0.2, 0.4, 1.0), Vector(1.0, 0.6, 0.1))));
    bc.SetFloat(kFcValueRangeLow, 0.0);
    bc.SetFloat(kFcValueRangeHigh, 1.0);
    bc.SetFloat(kFcDisplayDensityScale, kOpacity);
    bc.SetBool(kFcDisplayLinearFilter, true);
    bc.SetBool(kFcDrawBox, false);
    install_metal_hooks();
    metal_fake::reset();
  }
};

// The camera of a host view 300 cm before the data's centre, turned by
// `degrees` about the host's y axis.
void set_camera(BaseDraw& camera, double degrees) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
  Matrix mi;
  mi.v1 = Vector(c, 0, -s);
  mi.v2 = Vector(0, 1, 0);
  mi.v3 = Vector(s, 0, c);
  const double h = 0.5 * (kVoxels - 1) * 10.0;  // the data's centre in host cm: (h, h, -h)
  const Vector centre(c * h - s * h, h, -s * h - c * h);
  mi.off = Vector(0, 0, 300) - centre;
  camera.SetMi(mi);
  camera.SetViewParameter(Vector(48, 36, 0), Vector(105.6, 105.6, 1), Vector(1, 1, 1));
}

// The ray caster's volume of the record's frame with the record's transfer
// function: extinction opacity x value, emission opacity x colour(value) x
// value, as the per-step table of the slices holds them.
std::shared_ptr<rtest::MemoryFrame> reference_frame(const vlx::ContainerRenderInfo& r) {
  auto frame = std::make_shared<rtest::MemoryFrame>();
  vlx::MField field = r.field;
  const vlx::FieldT<float>& g = field.cpu();
  frame->add("density", vlx::Vec3i{{g.nx(), g.ny(), g.nz()}}, [&](int x, int y, int z) { return g(x, y, z); });
  return frame;
}

void prepare_volume(vlx::ShadedVolume& v, const std::shared_ptr<rtest::MemoryFrame>& frame,
                    const vlx::ContainerRenderInfo& r) {
  v.frame_owner = frame;
  v.frame_set = frame.get();
  for (int a = 0; a < 3; ++a) {
    v.world_to_voxel.col[a] = Vec3d{{0, 0, 0}};
    v.world_to_voxel.col[a][a] = 1.0 / double(r.data_voxel_size);
  }
  v.has_smoke = v.smoke_shader.primary_channel.assign(frame->field("density"), 0);
  rtest::linear_curve(v.smoke_shader.curve);
  vlx::DiscreteFunction1D<Vec3f>& ramp = v.smoke_shader.color_ramp;
  ramp.x_min = 0.0;
  ramp.x_max = 1.0;
  ramp.width = 1.0;
  ramp.samples.clear();
  for (int i = 0; i < 256; ++i) {
    const double x = i / 255.0;
    const vlx::Vec4f c = r.color_table.evaluate(x);
    ramp.samples.push_back(Vec3f{{float(c[0] * x), float(c[1] * x), float(c[2] * x)}});
  }
  ramp.low_slope = ramp.high_slope = Vec3f{{0, 0, 0}};
  v.smoke_shader.density_scale = 1.0f;
  v.renderable = v.has_smoke;
  v.prepare(false, kOpacity, 1.0, 24.0, 0.0);
}

// The slices' per-step table emits c d for a slab of optical depth d (the
// ray caster integrates c (1 - exp(-d))), a difference of first order in the
// slab depth: it halves with twice the slices. At 4 slices per voxel and
// this frame's densest slab (d = 0.075) it stays below 0.025 of a
// brightest 0.56, and at 16 slices below 0.008.
TEST_F(PictureTest, ReplayedSlicesAgreeWithTheRayCaster) {
  struct Case {
    double degrees, slices_per_voxel, mean, largest;
  };
  for (const Case& view_case : {Case{0.0, 4.0, 0.001, 0.025}, Case{35.0, 4.0, 0.001, 0.025},
                                Case{35.0, 16.0, 0.0003, 0.008}}) {
    const double degrees = view_case.degrees;
    SCOPED_TRACE(testing::Message() << degrees << " degrees, " << view_case.slices_per_voxel << " slices per voxel");
    op->GetDataInstance()->SetFloat(kFcSliceDensity, view_case.slices_per_voxel);
    metal_fake::clear_committed();
    MetalTarget target("host", MTLPixelFormatRGBA32Float, kWidth, kHeight);
    maxon::Framebuffer framebuffer;
    framebuffer.handles[1] = target.pass;
    maxon::DrawPass pass;
    pass.type = maxon::kDrawPassOverlay;
    pass.framebuffer = &framebuffer;
    maxon::DrawportContext context;
    context.pointers[3] = target.queue;
    maxon::DrawportCommandListRef commands;
    commands.context = &context;
    BaseDraw camera;
    set_camera(camera, degrees);
    maxon::DrawportViewData view;
    view.view = &camera;
    maxon::DrawportObjectData object;
    object.object = op;
    slv::FluidContainerRenderer renderer;
    ASSERT_TRUE(renderer.Draw(object, commands, pass, view).ok());
    const std::vector<metal_fake::CommittedBuffer> committed = metal_fake::committed();
    ASSERT_EQ(committed.size(), 1u);
    const metal_fake::EncodedPass& encoded = committed[0].passes.at(0);
    const auto draws = preview_test::draws(encoded.commands);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].draw->pipeline->vertex_function, "VolumeSlicing_vertex_persp");

    preview_test::ReplayImage image;
    std::string error;
    ASSERT_TRUE(preview_test::replay_pass(encoded, kWidth, kHeight, image, error)) << error;

    // The same rays through the CPU ray caster: each pixel centre taken back
    // through the recorded model-view-projection into box coordinates.
    const C4DContainerRenderInfo record(op);
    const std::shared_ptr<rtest::MemoryFrame> frame = reference_frame(record);
    auto volume = std::make_shared<vlx::ShadedVolume>();
    prepare_volume(*volume, frame, record);
    vlx::Renderer caster;
    caster.volumes = {volume};
    caster.update_flags();
    const std::vector<float> k = preview_test::values_of<float>(draws[0].draw->vertex_bytes.at(1));
    vlx::Matrix4d mvp;
    for (int i = 0; i < 16; ++i) mvp[i % 4][i / 4] = double(k[size_t(i)]);
    const vlx::Matrix4d back = vlx::inverse(mvp);
    auto unproject = [&](double x, double y, double z) {
      double p[4];
      for (int row = 0; row < 4; ++row) p[row] = back[row][0] * x + back[row][1] * y + back[row][2] * z + back[row][3];
      return Vec3d{{p[0] / p[3], p[1] / p[3], p[2] / p[3]}};
    };

    double sum = 0.0, worst = 0.0, brightest = 0.0;
    int covered = 0;
    for (int py = 0; py < kHeight; ++py)
      for (int px = 0; px < kWidth; ++px) {
        const double nx = 2.0 * (px + 0.5) / kWidth - 1.0, ny = 2.0 * (py + 0.5) / kHeight - 1.0;
        const Vec3d a = unproject(nx, ny, 0.0), b = unproject(nx, ny, 0.9);
        const Vec3d dir = (b - a) / vlx::length(b - a);
        vlx::RayContext ray(1);
        ray.kind = vlx::kRayCamera;
        ray.ray = vlx::Ray{a, dir, 0.0, 1e30};
        ray.random.seed(uint64_t(py * kWidth + px + 1));
        ray.begin_ray();
        caster.trace_ray(ray);
        const float* g = image.pixel(px, py);
        const double want[4] = {ray.colour[0], ray.colour[1], ray.colour[2], 1.0 - ray.transmittance[0]};
        for (int c = 0; c < 4; ++c) {
          const double d = std::fabs(double(g[c]) - want[c]);
          sum += d;
          worst = std::max(worst, d);
        }
        brightest = std::max(brightest, want[0]);
        if (want[3] > 0.05) ++covered;
      }
    const double mean = sum / (4.0 * kWidth * kHeight);
    std::printf("picture at %g degrees, %g slices per voxel: mean |difference| %.5f, largest %.5f, brightest %.3f, "
                "covered %d of %d\n",
                degrees, view_case.slices_per_voxel, mean, worst, brightest, covered, kWidth * kHeight);
    EXPECT_GT(brightest, 0.2);  // there is a picture
    EXPECT_GT(covered, kWidth * kHeight / 10);
    EXPECT_LT(mean, view_case.mean);
    EXPECT_LT(worst, view_case.largest);
  }
}

}  // namespace
