#pragma once
// The render object through which the host's GPU viewport draws a fluid
// container: in the overlay pass it builds the container's render record
// and encodes the container's outline, the outline of the frame's data and
// the volume into a command buffer of its own on the host's queue.
#include <vector>

#include "Core/metal/volume_slicing.h"
#include "Platform/drawport/drawport.h"

namespace slv {

// The id of the class in the drawport's registry of render-object classes
// (registered when the library is loaded).
inline const maxon::Id kFluidContainerRendererId = "com.korvel.viewport.c4d.object.container";

class FluidContainerRenderer : public maxon::RenderObjectInterface {
 public:
  maxon::UInt64 GetRenderObjectBits() const override { return 0; }
  maxon::Int GetDrawTypes() const override { return 2; }
  maxon::ResultValue<maxon::Int> GetDrawMode(const maxon::DrawportObjectData&) const override { return {2, {}}; }
  void ResetState() override {}
  maxon::Result PrepareObject(const maxon::DrawportObjectData&) override { return maxon::OK(); }
  maxon::Result Draw(const maxon::DrawportObjectData& object, maxon::DrawportCommandListRef& commands,
                     const maxon::DrawPass& pass, const maxon::DrawportViewData& view) override {
    return draw(object, commands, pass, view);
  }
  // Not offered: each leaves its name in the log and answers success.
  maxon::Result DrawSinglePixel(const maxon::DrawportObjectData&, maxon::DrawportCommandListRef&, const maxon::DrawPass&,
                                const maxon::DrawportViewData&) override;
  maxon::Result DrawEmulated(const maxon::DrawportObjectData&, maxon::DrawportCommandListRef&, const maxon::DrawPass&,
                             const maxon::DrawportViewData&) override;
  maxon::Result GetAllPrograms(std::vector<maxon::Id>& programs) override;
  bool IsClippingAllowed() const override { return true; }
  maxon::Int PrivateRedshift() const override { return 0; }

  // Always succeeds; every problem is logged and ends the draw early.
  maxon::Result draw(const maxon::DrawportObjectData& object, maxon::DrawportCommandListRef& commands,
                     const maxon::DrawPass& pass, const maxon::DrawportViewData& view);

  vlx::VolumeSlicing slicer;
  vlx::BoxRenderer box_renderer;
};

}  // namespace slv
