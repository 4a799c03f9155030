// The volume-render video post.
#include "C4D/volume_renderer.h"

#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"

namespace {
// The render itself comes with the scene bridge; until then the video post
// is the host's default.
class VolumeRenderer : public VideoPostData {
 public:
  static NodeData* Alloc() { return new VolumeRenderer; }
};
}  // namespace

Bool register_volume_renderer() {
  const String name = GeLoadString(10002);
  if (name.IsEmpty()) return false;
  return RegisterVideoPostPlugin(kVolumeRendererId, name, 0, VolumeRenderer::Alloc, String("VPvolume"), 0, 0);
}

BaseVideoPost* find_volume_renderer(BaseDocument* doc) {
  for (RenderData* rd = doc ? doc->GetFirstRenderData() : nullptr; rd; rd = rd->GetNext())
    for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext())
      if (vp->GetType() == kVolumeRendererId) return vp;
  return nullptr;
}
