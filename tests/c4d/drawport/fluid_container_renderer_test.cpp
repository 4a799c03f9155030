// The drawport's view matrices from the host camera, and the container's
// render object in the host's drawport: its registration
// and interface, the early exits of a draw with their log lines, the search
// of the host's queue among the context's pointers, and what one draw
// encodes into a command buffer of its own.
#include <gtest/gtest.h>

#include <memory>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/drawport/drawport_matrices.h"
#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/drawport/metal/fluid_container_renderer.h"
#include "support/container_fixture.h"
#include "preview/preview_support.h"
#include "support/allocation_limit.h"
#include "support/log_lines.h"

namespace {

using test_support::PreviewContainerFixture;
using preview_test::MetalTarget;
using preview_test::values_of;
using test_support::LogMark;

struct RendererTest : PreviewContainerFixture {
  void SetUp() override {
    PreviewContainerFixture::SetUp();
    install_metal_hooks();
    metal_fake::reset();
    target = std::make_unique<MetalTarget>("host device");  // its queue is made after the hooks
    framebuffer = maxon::Framebuffer();
    framebuffer.handles[1] = target->pass;
    pass.type = maxon::kDrawPassOverlay;
    pass.framebuffer = &framebuffer;
    context = maxon::DrawportContext();
    context.pointers[3] = target->queue;
    context.pointers[0] = target->device;
    commands = maxon::DrawportCommandListRef();
    commands.context = &context;
    object.object = op;
    view.view = &camera;
    Matrix mi;
    mi.off = Vector(0, 0, 300);
    camera.SetMi(mi);
    write_frame(0);
    set_frame(0);
  }
  void TearDown() override {
    metal_fake::clear_failures();
    target.reset();
    PreviewContainerFixture::TearDown();
  }
  // Draws once; the buffers committed by it.
  std::vector<metal_fake::CommittedBuffer> draw() {
    metal_fake::clear_committed();
    EXPECT_TRUE(renderer.Draw(object, commands, pass, view).ok());
    return metal_fake::committed();
  }

  std::unique_ptr<MetalTarget> target;
  maxon::Framebuffer framebuffer;
  maxon::DrawPass pass;
  maxon::DrawportContext context;
  maxon::DrawportCommandListRef commands;
  maxon::DrawportObjectData object;
  maxon::DrawportViewData view;
  BaseDraw camera;
  slv::FluidContainerRenderer renderer;
};

TEST(FluidContainerRenderer, RegisteredUnderItsIdWithItsInterface) {
  const std::vector<maxon::Id> ids = maxon::RegisteredComponents("net.maxon.drawport.registry.renderobjectclasses");
  ASSERT_NE(std::find(ids.begin(), ids.end(), "com.korvel.viewport.c4d.object.container"), ids.end());
  std::unique_ptr<maxon::RenderObjectInterface> r =
      maxon::CreateComponent(maxon::kRenderObjectClassesRegistry, slv::kFluidContainerRendererId);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetRenderObjectBits(), 0u);
  EXPECT_EQ(r->GetDrawTypes(), 2);
  const maxon::DrawportObjectData none;
  const maxon::ResultValue<maxon::Int> mode = r->GetDrawMode(none);
  EXPECT_EQ(mode.value, 2);
  EXPECT_TRUE(mode.result.ok());
  EXPECT_TRUE(r->PrepareObject(none).ok());
  EXPECT_TRUE(r->IsClippingAllowed());
  EXPECT_EQ(r->PrivateRedshift(), 0);
  r->ResetState();

  // The three draws it does not offer leave their name in the log and
  // answer success: the host is never handed an error for them.
  maxon::DrawportCommandListRef commands;
  const maxon::DrawPass pass;
  const maxon::DrawportViewData view;
  std::vector<maxon::Id> programs;
  LogMark mark;
  for (const maxon::Result& result : {r->DrawSinglePixel(none, commands, pass, view),
                                      r->DrawEmulated(none, commands, pass, view), r->GetAllPrograms(programs)})
    EXPECT_EQ(result.kind(), maxon::Result::Kind::ok) << result.message();
  EXPECT_EQ(mark.since(), (std::vector<std::string>{"FluidContainerRenderer::DrawSinglePixel",
                                                    "FluidContainerRenderer::DrawEmulated",
                                                    "FluidContainerRenderer::GetAllPrograms"}));
}

TEST_F(RendererTest, DrawsThatEndEarlyEncodeNothing) {
  maxon::Framebuffer empty_framebuffer;
  maxon::DrawportContext foreign;  // pointers of other objects, and no queue made after the hooks
  foreign.pointers[3] = target->device;
  foreign.pointers[5] = target->colour;
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"no object", [&] { object.object = nullptr; }, {}},
      {"proxy container", [&] { op->GetDataInstance()->SetString(kFcProxyPrimary, String("proxy")); }, {}},
      {"another draw pass", [&] { pass.type = maxon::kDrawPassObjects; }, {}},
      {"no view", [&] { view.view = nullptr; }, {}},
      {"no framebuffer", [&] { pass.framebuffer = nullptr; },
       {"FluidContainerRenderer: find_mtl_render_pass_desc failed"}},
      {"no pass descriptor", [&] { pass.framebuffer = &empty_framebuffer; },
       {"FluidContainerRenderer: find_mtl_render_pass_desc failed"}},
      {"no tracked queue", [&] { commands.context = &foreign; }, {"FluidContainerRenderer: MTLCommandQueue not found"}},
      {"no context", [&] { commands.context = nullptr; }, {"FluidContainerRenderer: MTLCommandQueue not found"}},
      {"the host's commands fail",
       [&] { commands.execute_result = maxon::FailedError("busy"); },
       {"maxon::DrawportCommandListRef::Execute failed"}},
      {"no command buffer", [&] { metal_fake::fail("commandBuffer"); },
       {"FluidContainerRenderer::draw: failed to get commandBuffer"}},
      {"no encoder", [&] { metal_fake::fail("renderCommandEncoderWithDescriptor:"); },
       {"FluidContainerRenderer::draw: failed to get renderCommandEncoder"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.change();
    for (int redraw = 0; redraw < 2; ++redraw) {  // the same on every redraw
      LogMark mark;
      EXPECT_TRUE(draw().empty());
      EXPECT_EQ(mark.since(), c.log);
    }
    TearDown();
  }
}

TEST_F(RendererTest, TheHostQueueIsTheFirstTrackedPointerInTheOrderThreeZeroOneToNine) {
  void* second = metal_fake::new_command_queue(target->device);
  struct Case {
    const char* name;
    std::vector<std::pair<int, void*>> pointers;
    void* found;
    std::vector<maxon::Int> asked;
  };
  const std::vector<maxon::Int> all = {3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Case cases[] = {
      {"index 3 before 0", {{0, second}, {3, target->queue}}, target->queue, {3}},
      {"the lowest after 3", {{7, second}, {5, target->queue}, {2, target->device}}, target->queue, {3, 0, 1, 2, 3, 4, 5}},
      {"none", {{1, target->device}, {9, target->colour}}, nullptr, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    maxon::DrawportContext ctx;
    for (const auto& [i, p] : c.pointers) ctx.pointers[size_t(i)] = p;
    EXPECT_EQ(find_host_command_queue(&ctx).get(), c.found);
    EXPECT_EQ(ctx.asked, c.asked);
  }
  EXPECT_FALSE(find_host_command_queue(nullptr));
  metal_fake::release(second);
}

TEST_F(RendererTest, TheViewportCoversThePassColourTextureOrIsZero) {
  const MTLViewport full = get_viewport(target->pass_view());
  EXPECT_EQ(full.originX, 0.0);
  EXPECT_EQ(full.originY, 0.0);
  EXPECT_EQ(full.width, 64.0);
  EXPECT_EQ(full.height, 48.0);
  EXPECT_EQ(full.znear, 0.0);
  EXPECT_EQ(full.zfar, 1.0);
  void* depth_only = metal_fake::new_render_pass(nullptr, target->depth, nullptr);
  LogMark mark;
  const MTLViewport none = get_viewport(vlx::metal::RenderPassDescriptorView::adopt(depth_only));
  EXPECT_EQ(mark.since(), std::vector<std::string>{"get_viewport: RenderPassDescriptor has no color texture"});
  EXPECT_EQ(none.width, 0.0);
  EXPECT_EQ(none.zfar, 0.0);
  metal_fake::release(depth_only);
}

TEST_F(RendererTest, ADrawEncodesOutlinesThenTheVolumeOnACopyOfTheHostPass) {
  struct Case {
    const char* name;
    bool boxes;
    size_t draws;
  };
  for (const Case& c : {Case{"with boxes", true, 3}, Case{"without boxes", false, 1}}) {
    SCOPED_TRACE(c.name);
    op->GetDataInstance()->SetBool(kFcDrawBox, c.boxes);
    commands.executed.clear();
    const std::vector<metal_fake::CommittedBuffer> committed = draw();
    ASSERT_EQ(committed.size(), 1u);
    const metal_fake::CommittedBuffer& b = committed[0];
    EXPECT_EQ(b.label, "slv::FluidContainerRenderer");
    EXPECT_EQ(b.queue, target->queue);
    EXPECT_EQ(commands.executed, std::vector<maxon::Int>{1});
    ASSERT_EQ(b.passes.size(), 1u);
    const metal_fake::EncodedPass& p = b.passes[0];
    EXPECT_TRUE(p.ended);
    // A copy of the host's pass that loads and stores; the host's own
    // descriptor keeps its actions.
    EXPECT_NE(p.descriptor, target->pass);
    EXPECT_EQ(p.colour0.texture, target->colour);
    EXPECT_EQ(p.colour0.load, MTLLoadActionLoad);
    EXPECT_EQ(p.colour0.store, MTLStoreActionStore);
    EXPECT_EQ(p.depth.load, MTLLoadActionLoad);
    EXPECT_EQ(p.depth.store, MTLStoreActionStore);
    const vlx::metal::RenderPassDescriptorView host = target->pass_view();
    EXPECT_EQ(host.colorAttachments().at(0).loadAction(), MTLLoadActionClear);
    EXPECT_EQ(host.depthAttachment().storeAction(), MTLStoreActionDontCare);

    ASSERT_FALSE(p.commands.empty());
    EXPECT_EQ(p.commands[0].name, "setViewport:");
    const MTLViewport v = p.commands[0].viewport;
    EXPECT_EQ(v.width, 64.0);
    EXPECT_EQ(v.height, 48.0);
    EXPECT_EQ(v.znear, 0.0);
    EXPECT_EQ(v.zfar, 1.0);
    const auto d = preview_test::draws(p.commands);
    ASSERT_EQ(d.size(), c.draws);
    if (c.boxes) {  // the container box in white, then the data box in green
      EXPECT_EQ(values_of<float>(d[0].draw->fragment_bytes.at(0)), (std::vector<float>{1, 1, 1, 1}));
      EXPECT_EQ(values_of<float>(d[1].draw->fragment_bytes.at(0)), (std::vector<float>{0, 1, 0, 1}));
      EXPECT_EQ(d[0].draw->pipeline->vertex_function, "BoxRenderer_vertex");
    }
    const metal_fake::DrawState& volume = *d.back().draw;
    EXPECT_EQ(volume.pipeline->vertex_function, "VolumeSlicing_vertex_persp");
    // The volume's matrix is the view's projection after its model-view,
    // after the container's transform.
    vlx::Matrix4d V, P;
    drawport_view_matrices(V, P, &camera);
    const C4DContainerRenderInfo r(op);
    const vlx::Matrix4d pvw = P * (V * r.transform);
    const std::vector<float> k = values_of<float>(volume.vertex_bytes.at(1));
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(k[size_t(i)], float(pvw[i % 4][i / 4]), 1e-4 * (1 + std::fabs(k[size_t(i)]))) << i;
  }
}

// An opacity curve over [0, 2 * 10^6] draws like any other (its tables get
// the most samples the preview keeps). A draw whose slicer raises (no
// memory for the tables of a new curve) returns to the host's drawing
// thread all the same: one log line, the pass ended and committed with the
// outlines and without the volume.
TEST_F(RendererTest, ACurveOverAHugeRangeDrawsAndADrawThatRaisesStillReturns) {
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetInt32(kFcDisplayColourMode, 1419);  // smoke shading, through the smoke curve
  bc.SetBool(kFcDrawBox, true);
  auto set_curve = [&](float x1) {
    vlx::RationalSpline curve;
    curve.add_knot(0.0f, 0.0f, 0, 0);
    curve.add_knot(x1, 1.0f, 0, 0);
    bc.SetData(kFcSmokeCurve, GeData(kBiasedSplineTypeId, BiasedSplineData(String("curve"), curve, "density", nullptr,
                                                                   {{0, 0}}, {{1, 1}}, false, false)));
  };
  set_curve(2e6f);
  {
    const std::vector<metal_fake::CommittedBuffer> committed = draw();
    ASSERT_EQ(committed.size(), 1u);
    const auto d = preview_test::draws(committed[0].passes.at(0).commands);
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d.back().draw->pipeline->fragment_function, "VolumeSlicing_preint_fragment");
  }

  set_curve(1000.0f);
  metal_fake::clear_committed();
  LogMark mark;
  {
    test_support::AllocationLimit limit(128 * 1024);
    EXPECT_TRUE(renderer.Draw(object, commands, pass, view).ok());
  }
  const std::vector<std::string> log = mark.since();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Exception during VolumeSlicing::draw(): ", 0), 0u) << log[0];
  const std::vector<metal_fake::CommittedBuffer> committed = metal_fake::committed();
  ASSERT_EQ(committed.size(), 1u);
  ASSERT_EQ(committed[0].passes.size(), 1u);
  EXPECT_TRUE(committed[0].passes[0].ended);
  const auto d = preview_test::draws(committed[0].passes[0].commands);
  ASSERT_EQ(d.size(), 2u);
  for (const auto& box : d) EXPECT_EQ(box.draw->pipeline->vertex_function, "BoxRenderer_vertex");
}

// A draw that raises outside the slicer (the framework refusing the
// outline's draw call) returns to the host's drawing thread with success
// and commits nothing. Draws of the container that raise
// one after the other, in the outlines or in the slicer, leave one line
// until a draw succeeds; another container's draws keep their own count.
TEST_F(RendererTest, DrawsThatRaiseReturnAndLogOnceUntilADrawSucceeds) {
  const std::string outline = "drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:";
  const std::string outline_line = "Exception during FluidContainerRenderer::draw(): " + outline + " raised";
  const std::string volume = "drawPrimitives:vertexStart:vertexCount:";
  op->GetDataInstance()->SetBool(kFcDrawBox, true);
  auto draw_with = [&](slv::FluidContainerRenderer& r, maxon::DrawportObjectData& o) {
    metal_fake::clear_committed();
    maxon::Result result = maxon::OK();
    EXPECT_NO_THROW(result = r.Draw(o, commands, pass, view));
    EXPECT_TRUE(result.ok());
    return metal_fake::committed();
  };
  LogMark mark;
  metal_fake::raise(outline);
  for (int redraw = 0; redraw < 3; ++redraw) {
    SCOPED_TRACE(redraw);
    EXPECT_TRUE(draw_with(renderer, object).empty());
  }
  EXPECT_EQ(mark.since(), std::vector<std::string>{outline_line});

  // Another container, drawn by its own render object, logs its first.
  BaseObject* second = add_container();
  second->GetDataInstance()->SetBool(kFcDrawBox, true);
  maxon::DrawportObjectData second_object;
  second_object.object = second;
  slv::FluidContainerRenderer second_renderer;
  EXPECT_TRUE(draw_with(second_renderer, second_object).empty());
  EXPECT_TRUE(draw_with(renderer, object).empty());
  EXPECT_EQ(mark.since(), (std::vector<std::string>{outline_line, outline_line}));

  // The outlines draw again but the volume raises: still the same run.
  metal_fake::clear_failures();
  metal_fake::raise(volume, 1);
  {
    const std::vector<metal_fake::CommittedBuffer> committed = draw_with(renderer, object);
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(preview_test::draws(committed[0].passes.at(0).commands).size(), 2u);
  }
  EXPECT_EQ(mark.since().size(), 2u);
  // A draw that succeeds ends it: the next that raises is logged again.
  EXPECT_EQ(draw_with(renderer, object).size(), 1u);
  metal_fake::raise(outline, 1);
  EXPECT_TRUE(draw_with(renderer, object).empty());
  EXPECT_EQ(mark.since(), (std::vector<std::string>{outline_line, outline_line, outline_line}));
}

TEST(DrawportMatrices, FromTheHostCamera) {
  // Each case against a product written out by hand.
  BaseView view;
  Matrix mi;
  mi.v1 = Vector(0, 1, 0);
  mi.v2 = Vector(-1, 0, 0);
  mi.v3 = Vector(0, 0, 1);
  mi.off = Vector(5, -6, 7);
  view.SetMi(mi);
  view.SetViewParameter(Vector(400, 300, 0), Vector(800, 600, 0), Vector(0.5, 0.25, 0));
  vlx::Matrix4d mv, p;
  // modelview = M diag(100, 100, -100, 1): the three axes scaled, the third
  // negated, the offset kept.
  view.SetProjection(0);
  drawport_view_matrices(mv, p, &view);
  const double want_mv[4][4] = {{0, -100, 0, 5}, {100, 0, 0, -6}, {0, 0, -100, 7}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(mv.m[r][c], want_mv[r][c]) << r << c;
  // projection = diag(1, -1, 1, 1) P
  const double a = 1.000010000100001;
  const double persp[4][4] = {{2, 0, 0, 0}, {0, -2, 0, 0}, {0, 0, a, -a}, {0, 0, 1, 0}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(p.m[r][c], persp[r][c]) << r << c;

  struct Case {
    Int32 type;
    double h;
    bool axonometric;
  };
  for (const Case& c : {Case{1, 1.0, false}, Case{3, -1000000.0, false}, Case{9, -1000000.0, true}}) {
    SCOPED_TRACE(c.type);
    view.SetProjection(c.type);
    drawport_view_matrices(mv, p, &view);
    const double want[4][4] = {{2, 0, c.axonometric ? 1.0 : 0.0, 0},
                               {0, -2, c.axonometric ? 0.5 : 0.0, 0},
                               {0, 0, 2 / (100000 - c.h), (c.h + 100000) / (c.h - 100000)},
                               {0, 0, 0, 1}};
    for (int r = 0; r < 4; ++r)
      for (int col = 0; col < 4; ++col) EXPECT_DOUBLE_EQ(p.m[r][col], want[r][col]) << r << col;
  }
}

}  // namespace
