#pragma once
// The bridge between the plug-in's viewport drawing and the host's GPU
// objects: hooks on the process's GPU framework classes that keep the list
// of every command queue created in the process (so that the host's own
// queue can be recognised among the native pointers of its drawport) and
// swallow a marker line width, and the look-ups of the host's render pass,
// queue and viewport.
#include <vector>

#include "Core/metal/metal_objects.h"
#include "Platform/drawport/drawport.h"
#include "Platform/metal/metal_types.h"

// The line width that the hooked encoders swallow: 12.3456f, bit pattern
// 0x41458794.
constexpr float kMarkerLineWidth = 12.3456f;

// Replaces the queue creation messages (both forms) and the queue's
// dealloc on the device and queue classes, and the line-width setter on
// the render encoder classes. The first call installs; later calls do
// nothing. Called when the plug-in starts successfully.
void install_metal_hooks();
bool metal_hooks_installed();

// The pointer itself when it is a command queue created through a hooked
// message and not freed since, else null. Any thread.
void* find_tracked_command_queue(const void* pointer);
// The tracked queues, oldest first.
std::vector<const void*> tracked_command_queues();
// The list's own operations, as the hooks use them: a null queue is not
// added; removing drops every entry equal to the queue.
void track_command_queue(const void* queue);
void untrack_command_queue(const void* queue);

// The render pass descriptor of the framebuffer a draw pass draws into
// (native handle 1); null for a null pass or framebuffer.
vlx::metal::RenderPassDescriptorView find_mtl_render_pass_desc(const maxon::DrawPass* pass);
// The first of the context's native pointers 3, 0, 1, ..., 9 that is a
// tracked command queue; null when there is none.
vlx::metal::CommandQueueView find_host_command_queue(const maxon::DrawportContext* context);
// Origin (0, 0), the size of the pass's colour attachment 0 texture, depth
// 0 to 1; all zeros (logged) when the pass has none.
MTLViewport get_viewport(const vlx::metal::RenderPassDescriptorView& pass);
