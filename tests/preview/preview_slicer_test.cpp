// The volume slicer and the box renderer against the GPU framework's
// stand-in: the encoded commands and their byte layouts, the pipelines,
// what is made once and what again, device changes, failures and the
// draws that draw nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "Core/math/field_pool.h"
#include "Core/math/mfield.h"
#include "Core/metal/volume_slicing.h"
#include "Core/rendering/slice_geometry.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/util/plugin_directory.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "preview/preview_support.h"
#include "support/allocation_limit.h"
#include "support/log_lines.h"

namespace {

using namespace preview_test;
using test_support::LogMark;

struct SlicerTest : ::testing::Test {
  void SetUp() override {
    metal_fake::reset();
    fill_record(record, 8, 0.1f, [](int x, int y, int z) { return blob(8, x, y, z); });
  }
  void TearDown() override { metal_fake::clear_failures(); }

  std::vector<metal_fake::Command> draw(vlx::VolumeSlicing& s, MetalTarget& on, const Matrix4d& p) {
    return on.encode([&](const vlx::metal::RenderCommandEncoder& e) { s.draw(e, on.pass_view(), p, mv, record); });
  }
  std::vector<metal_fake::Command> draw(vlx::VolumeSlicing& s) { return draw(s, target, projection); }

  MetalTarget target{"device A"};
  vlx::ContainerRenderInfo record;
  Matrix4d mv = rigid(Vec3d{{0.6, 0.8, 0.0}}, 30.0, Vec3d{{-0.4, -0.3, -3.0}});
  Matrix4d projection = perspective(2.0, 4.0 / 3.0, 0.1, 10.0);
};

// Column-major floats of a 4x4 matrix.
std::vector<float> columns(const Matrix4d& m) {
  std::vector<float> v(16);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) v[size_t(c * 4 + r)] = float(m[r][c]);
  return v;
}

Matrix4d product(const Matrix4d& a, const Matrix4d& b) {  // a plain loop
  Matrix4d r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// The inverse of a rigid map: the transposed rotation and -R^T t.
Matrix4d rigid_inverse(const Matrix4d& m) {
  Matrix4d r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = m[j][i];
    for (int j = 0; j < 3; ++j) r[i][3] -= m[j][i] * m[j][3];
  }
  r[3][3] = 1.0;
  return r;
}

TEST_F(SlicerTest, DrawEncodesTheVolumeWithItsByteLayouts) {
  vlx::VolumeSlicing s;
  const std::vector<metal_fake::Command> c = draw(s);
  const char* order[] = {"setRenderPipelineState:",        "setVertexBuffer:offset:atIndex:",
                         "setVertexBytes:length:atIndex:",  "setFragmentBytes:length:atIndex:",
                         "setFragmentTexture:atIndex:",     "setFragmentTexture:atIndex:",
                         "setFragmentSamplerState:atIndex:", "drawPrimitives:vertexStart:vertexCount:"};
  ASSERT_EQ(c.size(), std::size(order));
  for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].name, order[i]) << i;
  EXPECT_EQ(c[1].index, 0u);
  EXPECT_EQ(c[1].offset, 0u);
  EXPECT_EQ(c[2].index, 1u);
  EXPECT_EQ(c[3].index, 0u);
  EXPECT_EQ(c[4].index, 0u);
  EXPECT_EQ(c[4].object, s.channel_texture.get());
  EXPECT_EQ(c[5].index, 1u);
  EXPECT_EQ(c[5].object, s.transfer_texture.get());
  EXPECT_EQ(c[6].object, s.channel_sampler.get());

  // The 208-byte constant block.
  ASSERT_EQ(c[2].bytes.size(), 208u);
  const std::vector<float> k = values_of<float>(c[2].bytes);
  const std::vector<float> mvp = columns(product(projection, mv)), inv = columns(rigid_inverse(mv));
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(k[size_t(i)], mvp[size_t(i)]) << i;
    EXPECT_NEAR(k[size_t(16 + i)], inv[size_t(i)], 1e-6) << i;
  }
  // The data box -0.05 .. 0.75 onto [0, 1]: 1 / 0.8 and 0.05 / 0.8.
  for (int i = 0; i < 16; ++i) {
    const int r = i % 4, col = i / 4;
    const float want = r == col ? (r == 3 ? 1.0f : 1.25f) : (col == 3 && r < 3 ? 0.0625f : 0.0f);
    EXPECT_NEAR(k[size_t(32 + i)], want, 1e-6) << i;
  }
  EXPECT_FLOAT_EQ(k[48], 0.1f);  // voxel size over one slice per voxel
  for (int i = 49; i < 52; ++i) EXPECT_EQ(k[size_t(i)], 0.0f);

  const std::vector<float> mapping = values_of<float>(c[3].bytes);
  ASSERT_EQ(mapping.size(), 2u);
  EXPECT_EQ(mapping[0], record.value_scale);
  EXPECT_EQ(mapping[1], record.value_offset);

  // The draw: triangles over the whole vertex buffer, slices back to front.
  const metal_fake::DrawState& d = *c[7].draw;
  EXPECT_EQ(d.primitive, MTLPrimitiveTypeTriangle);
  EXPECT_EQ(d.vertex_start, 0u);
  const std::vector<float> v = values_of<float>(*d.vertex_buffers.at(0).data);
  ASSERT_EQ(d.count * 3, v.size());
  ASSERT_EQ(d.count % 3, 0u);
  auto view_z = [&](size_t i) {
    return mv[2][0] * v[3 * i] + mv[2][1] * v[3 * i + 1] + mv[2][2] * v[3 * i + 2] + mv[2][3];
  };
  for (size_t i = 0; i < d.count; ++i)
    for (int a = 0; a < 3; ++a) {
      EXPECT_GE(v[3 * i + size_t(a)], record.data_box.min[a] - 1e-5);
      EXPECT_LE(v[3 * i + size_t(a)], record.data_box.max[a] + 1e-5);
    }
  EXPECT_GT(view_z(0), view_z(d.count - 1));

  // The channel texture holds the voxels, the transfer texture the
  // per-step table of the colour table: (c d, 1 - exp(-d)), d = x step scale.
  const metal_fake::TextureState& ch = d.fragment_textures.at(0);
  EXPECT_EQ(ch.type, MTLTextureType3D);
  EXPECT_EQ(ch.format, MTLPixelFormatR32Float);
  ASSERT_EQ(ch.width * ch.height * ch.depth, 512u);
  const std::vector<float> texels = values_of<float>(*ch.data);
  vlx::MField grid = record.field;
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_EQ(texels[size_t((z * 8 + y) * 8 + x)], grid.cpu()(x, y, z));
  const metal_fake::TextureState& tf = d.fragment_textures.at(1);
  EXPECT_EQ(tf.type, MTLTextureType1D);
  EXPECT_EQ(tf.format, MTLPixelFormatRGBA32Float);
  ASSERT_EQ(tf.width, 256u);
  const std::vector<float> table = values_of<float>(*tf.data);
  for (int i = 0; i < 256; i += 51) {
    const double x = i / 255.0, dd = x * 0.1 * 2.0;
    const double g1 = 0.3 + 0.7 * x, b1 = 1.0 - x;  // the colour table at x
    EXPECT_NEAR(table[size_t(4 * i)], dd, 1e-6);
    EXPECT_NEAR(table[size_t(4 * i + 1)], g1 * dd, 1e-6);
    EXPECT_NEAR(table[size_t(4 * i + 2)], b1 * dd, 1e-6);
    EXPECT_NEAR(table[size_t(4 * i + 3)], 1.0 - std::exp(-dd), 1e-6);
  }
  const metal_fake::SamplerState& sampler = d.fragment_samplers.at(0);
  EXPECT_EQ(sampler.min_filter, MTLSamplerMinMagFilterLinear);
  EXPECT_EQ(sampler.mag_filter, MTLSamplerMinMagFilterLinear);
  for (MTLSamplerAddressMode m : {sampler.r, sampler.s, sampler.t}) EXPECT_EQ(m, MTLSamplerAddressModeClampToZero);

  // The pipeline follows the pass and blends each slice over it.
  const metal_fake::PipelineState& p = *d.pipeline;
  EXPECT_EQ(p.vertex_function, "VolumeSlicing_vertex_persp");
  EXPECT_EQ(p.fragment_function, "VolumeSlicing_fragment");
  EXPECT_EQ(p.colour_format, MTLPixelFormatBGRA8Unorm);
  EXPECT_EQ(p.depth_format, MTLPixelFormatDepth32Float);
  EXPECT_EQ(p.stencil_format, MTLPixelFormatInvalid);
  EXPECT_TRUE(p.blending);
  EXPECT_EQ(p.source_rgb, MTLBlendFactorOne);
  EXPECT_EQ(p.source_alpha, MTLBlendFactorOne);
  EXPECT_EQ(p.destination_rgb, MTLBlendFactorOneMinusSourceAlpha);
  EXPECT_EQ(p.destination_alpha, MTLBlendFactorOneMinusSourceAlpha);

  // The library comes from the plug-in's directory, with one separator.
  const std::vector<std::string> paths = metal_fake::library_paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths[0], vlx::plugin_directory() + "libs/default.metallib");
  EXPECT_EQ(paths[0].find("//"), std::string::npos);
}

TEST_F(SlicerTest, PipelineFollowsProjectionKindAndOpacityCurve) {
  Matrix4d almost_parallel = orthographic(1.0, 4.0 / 3.0, 0.1, 10.0);
  almost_parallel[3][0] = 1e-7;
  Matrix4d not_parallel = orthographic(1.0, 4.0 / 3.0, 0.1, 10.0);
  not_parallel[3][0] = 2e-6;
  struct Case {
    const char* name;
    Matrix4d p;
    bool curve;
    const char* vertex;
    const char* fragment;
  };
  const Case cases[] = {
      {"perspective", projection, false, "VolumeSlicing_vertex_persp", "VolumeSlicing_fragment"},
      {"perspective, curve", projection, true, "VolumeSlicing_vertex_persp", "VolumeSlicing_preint_fragment"},
      {"bottom row (1e-7, 0, 0, 1)", almost_parallel, false, "VolumeSlicing_vertex_ortho", "VolumeSlicing_fragment"},
      {"parallel, curve", almost_parallel, true, "VolumeSlicing_vertex_ortho", "VolumeSlicing_preint_fragment"},
      {"bottom row (2e-6, 0, 0, 1)", not_parallel, false, "VolumeSlicing_vertex_persp", "VolumeSlicing_fragment"},
  };
  vlx::VolumeSlicing s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.curve) {
      record.opacity_spline = std::make_unique<vlx::RationalSpline>();
      record.opacity_spline->add_knot(0.0f, 0.0f, 0, 0);
      record.opacity_spline->add_knot(1.0f, 1.0f, 0, 0);
    } else {
      record.opacity_spline.reset();
    }
    const auto d = draws(draw(s, target, c.p));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].draw->pipeline->vertex_function, c.vertex);
    EXPECT_EQ(d[0].draw->pipeline->fragment_function, c.fragment);
    const metal_fake::TextureState& tf = d[0].draw->fragment_textures.at(1);
    EXPECT_EQ(tf.type, c.curve ? MTLTextureType2D : MTLTextureType1D);
    EXPECT_EQ(tf.width, 256u);
    EXPECT_EQ(tf.height, c.curve ? 256u : 1u);
  }
  EXPECT_TRUE(vlx::is_orthographic(almost_parallel));
  EXPECT_FALSE(vlx::is_orthographic(projection));  // bottom row (0, 0, -1, 0)
}

TEST_F(SlicerTest, ObjectsAreMadeOnceAndRemadeOnlyWhenTheirInputsChange) {
  vlx::VolumeSlicing s;
  void* dev = target.device;
  auto made = [&](const char* what) { return metal_fake::made_by(dev, what); };
  draw(s);
  draw(s);
  EXPECT_EQ(made("newTextureWithDescriptor:"), 2u);  // channel and transfer
  EXPECT_EQ(made("replaceRegion"), 2u);
  EXPECT_EQ(made("newSamplerStateWithDescriptor:"), 1u);
  EXPECT_EQ(made("newRenderPipelineStateWithDescriptor:error:"), 1u);
  EXPECT_EQ(made("newBufferWithBytes:length:options:"), 2u);  // vertices, every draw

  // Only the filter flag: only the sampler.
  record.linear_filter = false;
  auto d = draws(draw(s));
  EXPECT_EQ(made("newSamplerStateWithDescriptor:"), 2u);
  EXPECT_EQ(made("replaceRegion"), 2u);
  EXPECT_EQ(d.at(0).draw->fragment_samplers.at(0).min_filter, MTLSamplerMinMagFilterNearest);

  // Another frame of the same size: a new upload into the same texture.
  void* channel = s.channel_texture.get();
  record.frame = 8;
  record.signature = record.compute_signature();
  draw(s);
  EXPECT_EQ(made("replaceRegion"), 3u);
  EXPECT_EQ(s.channel_texture.get(), channel);
  EXPECT_EQ(s.channel_key, record.signature);

  // The transfer key alone matches, but its texture is gone: made again.
  s.transfer_texture.reset();
  draw(s);
  EXPECT_EQ(made("replaceRegion"), 4u);
  EXPECT_TRUE(s.transfer_texture);

  // A new opacity scale changes the transfer key; so do the colour table's
  // domain and end slopes, not only its samples.
  const uint64_t key = s.transfer_key;
  record.opacity = 3.0f;
  EXPECT_NE(vlx::VolumeSlicingBase::transfer_key_of(record, 0.1f), key);
  record.opacity = 2.0f;
  EXPECT_EQ(vlx::VolumeSlicingBase::transfer_key_of(record, 0.1f), key);
  record.color_table.x_max = 2.0;
  EXPECT_NE(vlx::VolumeSlicingBase::transfer_key_of(record, 0.1f), key);
  record.color_table.x_max = 1.0;
  record.color_table.high_slope = Vec4f{{0, 0, 1, 0}};
  EXPECT_NE(vlx::VolumeSlicingBase::transfer_key_of(record, 0.1f), key);

  // A new render pass format: a new pipeline state.
  MetalTarget wide("device A'", MTLPixelFormatRGBA16Float);
  metal_fake::release(wide.queue);
  wide.queue = metal_fake::new_command_queue(target.device);  // the same device, another pass
  void* other_pass = metal_fake::new_render_pass(wide.colour, nullptr, nullptr);
  std::swap(wide.pass, other_pass);
  metal_fake::release(other_pass);
  const size_t states = made("newRenderPipelineStateWithDescriptor:error:");
  d = draws(draw(s, wide, projection));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].draw->pipeline->colour_format, MTLPixelFormatRGBA16Float);
  EXPECT_EQ(d[0].draw->pipeline->depth_format, MTLPixelFormatInvalid);
  EXPECT_EQ(made("newRenderPipelineStateWithDescriptor:error:"), states + 1);
}

TEST_F(SlicerTest, ADeviceChangeReleasesTheObjectsOfTheOldDevice) {
  const size_t before = metal_fake::live_objects();
  const NSUInteger refs_a = metal_fake::retain_count(target.device);
  {
    vlx::VolumeSlicing s;
    draw(s);
    // Held here too, so that its count says whether the slicer let it go
    // (the address of a freed object may be taken by a new one).
    void* old_channel = metal_fake::retain(s.channel_texture.get());
    EXPECT_EQ(metal_fake::retain_count(target.device) > refs_a, true);
    MetalTarget b("device B");
    const auto d = draws(draw(s, b, projection));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].draw->pipeline->device, b.device);
    EXPECT_EQ(metal_fake::retain_count(old_channel), 1u);  // this test's reference alone
    metal_fake::release(old_channel);
    EXPECT_EQ(metal_fake::made_by(b.device, "newTextureWithDescriptor:"), 2u + 2u);
    EXPECT_EQ(metal_fake::made_by(b.device, "replaceRegion"), 2u);
    EXPECT_EQ(metal_fake::retain_count(target.device), refs_a);  // nothing of device A is held
  }
  EXPECT_EQ(metal_fake::live_objects(), before);  // destruction releases everything
}

TEST_F(SlicerTest, SliceCountFromDensityAndTheSingleSliceModes) {
  vlx::VolumeSlicing s;
  struct Case {
    const char* name;
    float density;
    int32_t mode;
    size_t most_vertices;
  };
  // View-aligned cuts of a box have 3 to 6 corners: up to 12 vertices each.
  const Case cases[] = {
      {"density 0: one slice", 0.0f, 3, 12},
      {"density -1: one slice", -1.0f, 3, 12},
      {"density 0.0001 uses 0.001: two slices", 0.0001f, 3, 24},
      {"single slice across the major axis", 1.0f, 0, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record.slices_per_voxel = c.density;
    record.slice_mode = c.mode;
    record.slice_position = 0.25f;
    const auto d = draws(draw(s));
    ASSERT_EQ(d.size(), 1u);
    EXPECT_LE(d[0].count, c.most_vertices);
    EXPECT_GE(d[0].count, c.most_vertices / 4);
  }
  // The axis-aligned slice lies across the major view axis at the slice
  // position: for a view down -z, z = -0.05 + 0.25 * 0.8.
  mv = rigid(Vec3d{{0, 0, 1}}, 10.0, Vec3d{{0, 0, -3}});
  const auto d = draws(draw(s));
  const std::vector<float> v = values_of<float>(*d.at(0).draw->vertex_buffers.at(0).data);
  ASSERT_EQ(v.size(), 18u);
  for (size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(v[3 * i + 2], 0.15f);

  // A huge depth extent is capped.
  record.slice_mode = 3;
  record.slices_per_voxel = 1e6f;
  const auto capped = draws(draw(s));
  EXPECT_LE(capped.at(0).count, 12u * vlx::VolumeSlicingBase::kMaxSlices);
  EXPECT_GT(capped.at(0).count, 3u * 4000u);
}

TEST_F(SlicerTest, DrawsWithoutSomethingToShowEncodeNothingAndLogNothing) {
  vlx::VolumeSlicing s;
  LogMark mark;
  {  // no frame: empty data box and field
    vlx::ContainerRenderInfo empty;
    empty.slices_per_voxel = 1.0f;
    const auto c = target.encode(
        [&](const vlx::metal::RenderCommandEncoder& e) { s.draw(e, target.pass_view(), projection, mv, empty); });
    EXPECT_TRUE(draws(c).empty());
  }
  {  // the channel's data on the (emulated) compute device
    vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
    cuda_emu::configure(cuda_emu::Config());
    vlx::select_compute_device(0, false);
    record.field.set_memory_type(vlx::FIELD_MEMORY_CUDA);
    ASSERT_EQ(record.field.memory_type(), vlx::FIELD_MEMORY_CUDA);
    ASSERT_GT(record.field.nx(), 0);
    EXPECT_TRUE(draws(draw(s)).empty());
    EXPECT_FALSE(s.channel_texture);
    record.field = vlx::MField();
    vlx::purge_field_pools();
    vlx::select_compute_device(-1, false);
  }
  {  // an empty transfer function for a single slice (no per-step table)
    fill_record(record, 8, 0.1f, [](int x, int y, int z) { return blob(8, x, y, z); }, 0);
    record.slices_per_voxel = 0.0f;
    EXPECT_TRUE(draws(draw(s)).empty());
    EXPECT_FALSE(s.transfer_texture);
  }
  EXPECT_EQ(mark.since().size(), 0u);
}

TEST_F(SlicerTest, FailuresAreLoggedOnceAndTheNextDrawTriesAgain) {
  struct Case {
    const char* failure;
    std::vector<std::string> log;
  };
  const std::string path = vlx::shader_library_path();
  const Case cases[] = {
      {"newLibraryWithFile:error:",
       {"VolumeSlicing: failed to load Metal Library '" + path + "'", "VolumeSlicing: failed to create pipeline state"}},
      {"newFunctionWithName:VolumeSlicing_vertex_persp",
       {"VolumeSlicing: failed to load vertex shader 'VolumeSlicing_vertex_persp'",
        "VolumeSlicing: failed to create pipeline state"}},
      {"newFunctionWithName:VolumeSlicing_fragment",
       {"VolumeSlicing: failed to load fragment shader 'VolumeSlicing_fragment'",
        "VolumeSlicing: failed to create pipeline state"}},
      {"newRenderPipelineStateWithDescriptor:error:", {"VolumeSlicing: failed to create pipeline state"}},
      {"newBufferWithBytes:length:options:", {"VolumeSlicing::draw: update_vertex_data failed"}},
      {"newSamplerStateWithDescriptor:", {"VolumeSlicing::draw: update_channel_sampler failed"}},
      {"newTextureWithDescriptor:", {"VolumeSlicing::draw: update_channel_tex failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    vlx::VolumeSlicing s;
    metal_fake::fail(c.failure, 1);
    LogMark mark;
    EXPECT_TRUE(draws(draw(s)).empty());
    EXPECT_EQ(mark.since(), c.log);
    EXPECT_EQ(s.channel_key, 0u);  // a failed upload leaves no key
    EXPECT_EQ(draws(draw(s)).size(), 1u);
  }
  // The transfer texture's failure: a changed transfer function needs a
  // new texture (here the 1-D table becomes the pre-integrated one).
  vlx::VolumeSlicing s;
  draw(s);
  record.opacity_spline = std::make_unique<vlx::RationalSpline>();
  record.opacity_spline->add_knot(0.0f, 1.0f, 0, 0);
  record.opacity_spline->add_knot(1.0f, 0.0f, 0, 0);
  metal_fake::fail("newTextureWithDescriptor:", 1);
  LogMark mark;
  EXPECT_TRUE(draws(draw(s)).empty());
  EXPECT_EQ(mark.since(), std::vector<std::string>{"VolumeSlicing::draw: update_transfer_tex failed"});
  EXPECT_EQ(s.transfer_key, 0u);
  EXPECT_EQ(draws(draw(s)).size(), 1u);
  // Metal's own errors go to the system log.
  const std::vector<std::string> syslog = metal_fake::system_log();
  ASSERT_GE(syslog.size(), 2u);
  EXPECT_EQ(syslog[0], "Device::newLibraryWithFile: no library at " + path);
  EXPECT_EQ(syslog[1], "Device::newRenderPipelineStateWithDescriptor: pipeline state refused");
}

// A draw that raises (here: no memory for the transfer tables of a curve
// over [0, 1000]) returns to the host's drawing thread, encodes nothing and
// logs the failure once; the next draw makes its tables.
TEST_F(SlicerTest, ADrawThatRaisesEncodesNothingAndTheNextDrawTriesAgain) {
  record.opacity_spline = std::make_unique<vlx::RationalSpline>();
  record.opacity_spline->add_knot(0.0f, 0.0f, 0, 0);
  record.opacity_spline->add_knot(1000.0f, 1.0f, 0, 0);
  vlx::VolumeSlicing s;
  std::vector<metal_fake::Command> commands;
  LogMark mark;
  const size_t refused = test_support::AllocationLimit::refused();
  {
    test_support::AllocationLimit limit(128 * 1024);
    EXPECT_NO_THROW(commands = draw(s));
  }
  EXPECT_GT(test_support::AllocationLimit::refused(), refused);
  EXPECT_TRUE(draws(commands).empty());
  const std::vector<std::string> log = mark.since();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Exception during VolumeSlicing::draw(): ", 0), 0u) << log[0];
  EXPECT_EQ(s.transfer_key, 0u);
  const auto d = draws(draw(s));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].draw->pipeline->fragment_function, "VolumeSlicing_preint_fragment");
  EXPECT_NE(s.transfer_key, 0u);
}

// Draws that raise one after the other (the framework refusing the draw
// call) leave one line; a draw that succeeds ends the run, and the next
// draw that raises is logged again.
TEST_F(SlicerTest, DrawsThatRaiseInARowLogOneLineUntilADrawSucceeds) {
  const std::string line = "Exception during VolumeSlicing::draw(): drawPrimitives:vertexStart:vertexCount: raised";
  vlx::VolumeSlicing s;
  LogMark mark;
  metal_fake::raise("drawPrimitives:vertexStart:vertexCount:", 3);
  for (int redraw = 0; redraw < 3; ++redraw) {
    SCOPED_TRACE(redraw);
    std::vector<metal_fake::Command> commands;
    EXPECT_NO_THROW(commands = draw(s));
    EXPECT_TRUE(draws(commands).empty());
    EXPECT_TRUE(s.raised_draws.failing());
  }
  EXPECT_EQ(mark.since(), std::vector<std::string>{line});
  EXPECT_EQ(draws(draw(s)).size(), 1u);
  EXPECT_FALSE(s.raised_draws.failing());
  metal_fake::raise("drawPrimitives:vertexStart:vertexCount:", 1);
  EXPECT_TRUE(draws(draw(s)).empty());
  EXPECT_EQ(mark.since(), (std::vector<std::string>{line, line}));
}

TEST(BoxRenderer, TwelveEdgesOfTheBoxThroughTheMatrix) {
  metal_fake::reset();
  MetalTarget target("device A");
  vlx::BoxRenderer box;
  float m[16] = {};
  for (int i = 0; i < 16; ++i) m[i] = 0.1f * float(i + 1);
  struct Case {
    const char* name;
    vlx::AABBoxT<double, 3> b;
  };
  const Case cases[] = {{"box", vlx::AABBoxT<double, 3>(Vec3d{{-1, 0, 2}}, Vec3d{{3, 1, 6}})},
                        {"empty box", vlx::AABBoxT<double, 3>()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto commands = target.encode([&](const vlx::metal::RenderCommandEncoder& e) {
      box.draw(e, target.pass_view(), m, c.b, 0.0f, 1.0f, 0.5f);
    });
    const char* order[] = {"setRenderPipelineState:", "setFragmentBytes:length:atIndex:",
                           "setVertexBytes:length:atIndex:", "setVertexBuffer:offset:atIndex:",
                           "drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:"};
    ASSERT_EQ(commands.size(), std::size(order));
    for (size_t i = 0; i < commands.size(); ++i) EXPECT_EQ(commands[i].name, order[i]);
    EXPECT_EQ(values_of<float>(commands[1].bytes), (std::vector<float>{0.0f, 1.0f, 0.5f, 1.0f}));
    // The unit cube's corners onto the box: M times the box's scale and
    // centre (all corners on the centre column of M for an empty box).
    double S[16] = {};
    S[15] = 1.0;
    if (!c.b.empty())
      for (int a = 0; a < 3; ++a) {
        S[a * 5] = (c.b.max[a] - c.b.min[a]) / 2;
        S[12 + a] = (c.b.max[a] + c.b.min[a]) / 2;
      }
    const std::vector<float> got = values_of<float>(commands[2].bytes);
    ASSERT_EQ(got.size(), 16u);
    for (int col = 0; col < 4; ++col)
      for (int r = 0; r < 4; ++r) {
        double want = 0.0;
        for (int k = 0; k < 4; ++k) want += double(m[k * 4 + r]) * S[col * 4 + k];
        EXPECT_NEAR(got[size_t(col * 4 + r)], want, 1e-5) << col << " " << r;
      }
    const metal_fake::DrawState& d = *commands[4].draw;
    EXPECT_EQ(d.primitive, MTLPrimitiveTypeLine);
    EXPECT_EQ(d.count, 24u);
    EXPECT_EQ(d.index_type, MTLIndexTypeUInt16);
    EXPECT_EQ(values_of<uint16_t>(*d.index_buffer.data),
              (std::vector<uint16_t>{0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 2, 6, 3, 7}));
    const std::vector<float> corners = values_of<float>(*d.vertex_buffers.at(1).data);
    ASSERT_EQ(corners.size(), 24u);
    for (int k = 0; k < 8; ++k)
      for (int a = 0; a < 3; ++a) EXPECT_EQ(corners[size_t(3 * k + a)], (k >> a) & 1 ? 1.0f : -1.0f);
    EXPECT_FALSE(d.pipeline->blending);
    EXPECT_EQ(d.pipeline->vertex_function, "BoxRenderer_vertex");
    EXPECT_EQ(d.pipeline->fragment_function, "BoxRenderer_fragment");
  }
  EXPECT_EQ(metal_fake::made_by(target.device, "newBufferWithBytes:length:options:"), 2u);  // made once

  struct Failure {
    const char* failure;
    std::vector<std::string> log;
  };
  const std::string path = vlx::shader_library_path();
  for (const Failure& f :
       {Failure{"newLibraryWithFile:error:",
                {"BoxRenderer: failed to load Metal Library '" + path + "'", "BoxRenderer: failed to create pipeline state"}},
        Failure{"newFunctionWithName:BoxRenderer_fragment",
                {"BoxRenderer: failed to load fragment shader", "BoxRenderer: failed to create pipeline state"}},
        Failure{"newBufferWithBytes:length:options:",
                {"BoxRenderer::init_buffers: failed to create vertex buffer", "BoxRenderer: failed to init buffers"}}}) {
    SCOPED_TRACE(f.failure);
    vlx::BoxRenderer fresh;
    metal_fake::fail(f.failure, 1);
    LogMark mark;
    const auto c = target.encode([&](const vlx::metal::RenderCommandEncoder& e) {
      fresh.draw(e, target.pass_view(), m, cases[0].b, 1, 1, 1);
    });
    EXPECT_TRUE(draws(c).empty());
    EXPECT_EQ(mark.since(), f.log);
  }
  metal_fake::clear_failures();
}

}  // namespace
