#pragma once
// What the preview window asks of the render path: a shaded volume of the
// fluid container for one preview render (made on the main thread), and
// the preparation of every volume of a renderer at the document's times
// (on the preview's render thread). The preview ray-casts what they make.
//
// Until the host's render-time volume is built, the volume here is the
// core's shaded volume of the container's cached frame with plain smoke
// and fire shading; the render path replaces these two functions.
#include <memory>

#include "c4d.h"

class C4DFluidContainer;
namespace vlx {
class Renderer;
class ShadedVolume;
}  // namespace vlx

// The document times of a render.
struct PreviewTimes {
  BaseTime preview_start;
  BaseTime start;
  BaseTime current;
  float fps = 30.0f;
};

// A new volume of the container for one render.
std::shared_ptr<vlx::ShadedVolume> make_preview_volume(C4DFluidContainer* container);

// Binds every volume of the renderer (each made by make_preview_volume) to the container's cache frame at the
// times and prepares it; then the renderer's content flag. False when a
// volume cannot be set up (no container); a missing cache or frame is
// logged and leaves that volume empty.
bool setup_preview_volumes(vlx::Renderer& renderer, const PreviewTimes& times);
