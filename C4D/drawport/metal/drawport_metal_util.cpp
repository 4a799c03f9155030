/*
 * Keeps a locked list of the process's command queues and uses it to pick the host's queue out of
 * a drawport context's native pointers, beside helpers that fetch the host's render pass and
 * derive a viewport from it. A queue can be found only while it is listed, between its track and
 * untrack calls. The look-ups answer with null objects when something is missing.
 */
#include "C4D/drawport/metal/drawport_metal_util.h"

#include <algorithm>
#include <mutex>

#include "Core/util/logger.h"

namespace {

constexpr const char* kNoColourAttachment = "get_viewport: RenderPassDescriptor has no color attachment";
constexpr const char* kNoColourTexture = "get_viewport: RenderPassDescriptor has no color texture";

// The drawport's native pointer indices, in the order they are tried.
constexpr maxon::Int kQueuePointerOrder[] = {3, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The queues are created and freed on any thread while the drawing thread
// searches them, so the list has a lock. Never destroyed: queues may be
// freed while the process exits.
struct TrackedQueues {
  std::mutex mutex;
  std::vector<const void*> queues;
};
TrackedQueues& tracked() {
  static TrackedQueues* t = new TrackedQueues;
  return *t;
}

}  // namespace

void track_command_queue(const void* queue) {
  if (!queue) return;
  TrackedQueues& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.queues.push_back(queue);
}

// A queue that was never added, or null, matches no entry and leaves the list as it is.
void untrack_command_queue(const void* queue) {
  TrackedQueues& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.queues.erase(std::remove(t.queues.begin(), t.queues.end(), queue), t.queues.end());
}

// Only addresses are compared and the pointer is never followed, so a native pointer of unknown
// kind can be tested here.
void* find_tracked_command_queue(const void* pointer) {
  if (!pointer) return nullptr;
  TrackedQueues& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const void* q : t.queues)
    if (q == pointer) return const_cast<void*>(pointer);
  return nullptr;
}

// Returns a copy made under the lock, so the caller can walk it while other threads add or remove
// queues.
std::vector<const void*> tracked_command_queues() {
  TrackedQueues& t = tracked();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.queues;
}

vlx::metal::RenderPassDescriptorView find_mtl_render_pass_desc(const maxon::DrawPass* pass) {
  if (!pass || !pass->GetFramebuffer()) return vlx::metal::RenderPassDescriptorView();
  return vlx::metal::RenderPassDescriptorView::adopt(pass->GetFramebuffer()->GetNativeHandle(1));
}

vlx::metal::CommandQueueView find_host_command_queue(const maxon::DrawportContext* context) {
  if (!context) return vlx::metal::CommandQueueView();
  // The type of each native pointer is not known beforehand; the match in the list is what
  // justifies treating it as a command queue.
  for (maxon::Int index : kQueuePointerOrder)
    if (void* q = find_tracked_command_queue(context->GetInternalPointer(index)))
      return vlx::metal::CommandQueueView::adopt(q);
  return vlx::metal::CommandQueueView();
}

// A descriptor has no size of its own, so the extent comes from the texture it draws into.
MTLViewport get_viewport(const vlx::metal::RenderPassDescriptorView& pass) {
  const vlx::metal::RenderPassAttachmentDescriptor colour = pass.colorAttachments().at(0);
  if (!colour) {
    vlx::log_message(kNoColourAttachment, vlx::LogLevel::Error);
    return MTLViewport{0, 0, 0, 0, 0, 0};
  }
  const vlx::metal::TextureView texture = colour.texture();
  if (!texture) {
    vlx::log_message(kNoColourTexture, vlx::LogLevel::Error);
    return MTLViewport{0, 0, 0, 0, 0, 0};
  }
  return MTLViewport{0, 0, double(texture.width()), double(texture.height()), 0, 1};
}
