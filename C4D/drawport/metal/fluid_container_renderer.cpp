/*
 * Draws a fluid container into the host's viewport with Metal. Each draw reads a fresh record of
 * the object, finds the host's render pass and command queue, has the host's recorded commands
 * executed, and then encodes the boxes and the slices into a command buffer of its own on that
 * queue. The box renderer and the slicer are members that outlive the single draw. Whatever cannot
 * be found ends the draw early, yet the host receives an OK result in all cases, so problems show
 * only in the log.
 */
#include "C4D/drawport/metal/fluid_container_renderer.h"

#include <exception>
#include <memory>
#include <string>

#include "C4D/common/fluid_container_view.h"
#include "C4D/drawport/container_render_info.h"
#include "C4D/drawport/drawport_matrices.h"
#include "C4D/drawport/metal/drawport_metal_util.h"
#include "Core/util/logger.h"

namespace slv {
namespace {

constexpr const char* kNoPass = "FluidContainerRenderer: find_mtl_render_pass_desc failed";
constexpr const char* kNoQueue = "FluidContainerRenderer: MTLCommandQueue not found";
constexpr const char* kExecuteFailed = "maxon::DrawportCommandListRef::Execute failed";
constexpr const char* kNoCommandBuffer = "FluidContainerRenderer::draw: failed to get commandBuffer";
constexpr const char* kNoEncoder = "FluidContainerRenderer::draw: failed to get renderCommandEncoder";
constexpr const char* kCommandBufferLabel = "slv::FluidContainerRenderer";
constexpr const char* kDrawSinglePixel = "FluidContainerRenderer::DrawSinglePixel";
constexpr const char* kDrawEmulated = "FluidContainerRenderer::DrawEmulated";
constexpr const char* kGetAllPrograms = "FluidContainerRenderer::GetAllPrograms";
constexpr const char* kDrawException = "Exception during FluidContainerRenderer::draw(): ";
constexpr const char* kDrawUnknownException = "Unknown exception during FluidContainerRenderer::draw()";

// The host's pass as this draw encodes into it: a copy that keeps what the
// host drew so far (load) and what this draw adds (store), whatever actions
// the host left on its own descriptor.
vlx::metal::RenderPassDescriptor loading_copy(const vlx::metal::RenderPassDescriptorView& pass) {
  // The actions are changed on the copy alone; the host's descriptor stays as it was. A failed
  // copy is returned as null.
  vlx::metal::RenderPassDescriptor copy = pass.copy();
  if (!copy) return copy;
  const vlx::metal::RenderPassColorAttachmentDescriptorArray colours = copy.colorAttachments();
  // Metal has eight colour attachment slots; slots without an attachment are skipped.
  for (NSUInteger i = 0; i < 8; ++i)
    if (const vlx::metal::RenderPassAttachmentDescriptor a = colours.at(i)) {
      a.setLoadAction(MTLLoadActionLoad);
      a.setStoreAction(MTLStoreActionStore);
    }
  for (const vlx::metal::RenderPassAttachmentDescriptor& a : {copy.depthAttachment(), copy.stencilAttachment()})
    if (a) {
      a.setLoadAction(MTLLoadActionLoad);
      a.setStoreAction(MTLStoreActionStore);
    }
  return copy;
}

void store_columns(const vlx::Matrix4d& m, float out[16]) {
  // Writes the matrix column by column, as the shaders' matrices are laid out: k = 7 takes row 3
  // of column 1.
  for (int k = 0; k < 16; ++k) out[k] = float(m[k % 4][k / 4]);
}

// The initialiser of this constant does the registration when the plug-in's binary is loaded;
// nothing has to call it.
const bool kRegistered = maxon::RegisterComponent(maxon::kRenderObjectClassesRegistry, kFluidContainerRendererId,
                                                  [] { return std::make_unique<FluidContainerRenderer>(); });

}  // namespace

// This entry and the two below draw or list nothing; they log their name, so that a call by the
// host can be noticed.
maxon::Result FluidContainerRenderer::DrawSinglePixel(const maxon::DrawportObjectData&, maxon::DrawportCommandListRef&,
                                                      const maxon::DrawPass&, const maxon::DrawportViewData&) {
  vlx::log_message(kDrawSinglePixel, vlx::LogLevel::Error);
  return maxon::OK();
}

maxon::Result FluidContainerRenderer::DrawEmulated(const maxon::DrawportObjectData&, maxon::DrawportCommandListRef&,
                                                   const maxon::DrawPass&, const maxon::DrawportViewData&) {
  vlx::log_message(kDrawEmulated, vlx::LogLevel::Error);
  return maxon::OK();
}

maxon::Result FluidContainerRenderer::GetAllPrograms(std::vector<maxon::Id>&) {
  vlx::log_message(kGetAllPrograms, vlx::LogLevel::Error);
  return maxon::OK();
}

maxon::Result FluidContainerRenderer::draw(const maxon::DrawportObjectData& object,
                                           maxon::DrawportCommandListRef& commands, const maxon::DrawPass& pass,
                                           const maxon::DrawportViewData& view) {
  if (!object.object) return maxon::OK();
  const C4DContainerRenderInfo r(object.object);
  // No log line here, because the record has already logged its own failures, and a switched-off
  // object is not one.
  if (!r.container) return maxon::OK();
  if (serves_as_proxy(*r.container)) return maxon::OK();
  if (pass.GetType() != maxon::kDrawPassOverlay || !view.view) return maxon::OK();

  const vlx::metal::RenderPassDescriptorView host_pass = find_mtl_render_pass_desc(&pass);
  if (!host_pass) {
    vlx::log_message(kNoPass, vlx::LogLevel::Error);
    return maxon::OK();
  }
  // The queue is looked up before Execute, so a failed look-up returns with the host's command
  // list untouched.
  const vlx::metal::CommandQueueView queue = find_host_command_queue(commands.GetContext());
  if (!queue) {
    vlx::log_message(kNoQueue, vlx::LogLevel::Error);
    return maxon::OK();
  }
  // Must come before the commit below: Metal runs the buffers of a queue in the order of their
  // commits, so what the host has submitted by then lies beneath this draw.
  if (!commands.Execute(1).ok()) {
    vlx::log_message(kExecuteFailed, vlx::LogLevel::Error);
    return maxon::OK();
  }
  const vlx::metal::CommandBuffer cb = queue.commandBuffer();
  if (!cb) {
    vlx::log_message(kNoCommandBuffer, vlx::LogLevel::Error);
    return maxon::OK();
  }
  cb.setLabel(kCommandBufferLabel);
  const vlx::metal::RenderPassDescriptor own_pass = loading_copy(host_pass);
  const vlx::metal::RenderCommandEncoder enc = cb.renderCommandEncoderWithDescriptor(own_pass);
  if (!enc) {
    vlx::log_message(kNoEncoder, vlx::LogLevel::Error);
    return maxon::OK();
  }
  // The copied descriptor refers to the same textures as the host's, so the viewport covers the
  // host's whole target.
  enc.setViewport(get_viewport(own_pass));

  // This runs on the host's drawing thread, which no exception may reach:
  // a draw that raises one commits nothing. It is logged through the
  // slicer's log of raised draws, which the slicer, drawing last, clears on
  // success: one line for draws of this container that raise in a row.
  try {
    vlx::Matrix4d V, P;
    drawport_view_matrices(V, P, view.view);
    // The record's transform is applied first and the view second; the boxes and the slicer share
    // this product.
    const vlx::Matrix4d VW = V * r.transform;
    if (r.show_boxes) {
      float m[16];
      store_columns(P * VW, m);
      // The container's box is white and the box of the data is green.
      box_renderer.draw(enc, own_pass, m, r.container_box, 1.0f, 1.0f, 1.0f);
      box_renderer.draw(enc, own_pass, m, r.data_box, 0.0f, 1.0f, 0.0f);
    }
    slicer.draw(enc, own_pass, P, VW, r);
  } catch (const std::exception& e) {
    slicer.raised_draws.failed(kDrawException + std::string(e.what()));
    // Metal requires an encoder to be ended before it is released, even though its command buffer
    // is dropped uncommitted here.
    enc.endEncoding();
    return maxon::OK();
  } catch (...) {
    slicer.raised_draws.failed(kDrawUnknownException);
    enc.endEncoding();
    return maxon::OK();
  }
  // Encoding has to end before the commit; a buffer with an open encoder cannot be committed.
  enc.endEncoding();
  cb.commit();
  return maxon::OK();
}

}  // namespace slv
