/*
 * Compares two times of the render settings as whole frame numbers; equal frames give false,
 * otherwise the host's animation flag decides.
 */
#include "C4D/video_post/render_checks.h"

#include <cmath>

bool is_multi_frame_render(const VideoPostStruct* vps) {
  if (!vps || !vps->render || !vps->doc) return false;
  const BaseContainer rd = vps->render->GetRenderData();
  const double fps = double(vps->doc->GetFps());
  // At 25 frames per second a time of 5/2 gives trunc(125 / 2) = 62.
  auto frame = [&](Int32 id) {
    const BaseTime t = rd.GetTime(id);
    return std::trunc(std::floor(t.GetNumerator() * fps) / std::floor(t.GetDenominator()));
  };
  if (frame(5018) == frame(5017)) return false;
  return vps->animation;
}
