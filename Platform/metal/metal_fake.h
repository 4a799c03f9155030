#pragma once
// Control and inspection of the GPU framework stand-in, in plain C++: the
// objects it keeps alive and their reference counts, injected failures
// (creating messages that answer nil), the committed command buffers with
// every command encoded into them, and the system log.
//
// Objects are passed as untyped pointers; each "new_" helper returns a new
// reference that the caller releases.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/metal/metal_types.h"

namespace metal_fake {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// A texture as it was when a draw was encoded: its contents are shared
// with the texture until the texture is written again.
struct TextureState {
  const void* object = nullptr;
  MTLTextureType type = MTLTextureType2D;
  MTLPixelFormat format = MTLPixelFormatInvalid;
  NSUInteger width = 0, height = 0, depth = 0;
  Bytes data;  // tightly packed: x fastest, then y, then z
};

struct SamplerState {
  const void* object = nullptr;
  MTLSamplerMinMagFilter min_filter = MTLSamplerMinMagFilterNearest;
  MTLSamplerMinMagFilter mag_filter = MTLSamplerMinMagFilterNearest;
  MTLSamplerAddressMode r = MTLSamplerAddressModeClampToEdge, s = r, t = r;
};

struct PipelineState {
  const void* object = nullptr;
  const void* device = nullptr;
  std::string vertex_function;
  std::string fragment_function;
  MTLPixelFormat colour_format = MTLPixelFormatInvalid;
  MTLPixelFormat depth_format = MTLPixelFormatInvalid;
  MTLPixelFormat stencil_format = MTLPixelFormatInvalid;
  NSUInteger sample_count = 1;
  bool blending = false;
  MTLBlendFactor source_rgb = MTLBlendFactorOne, destination_rgb = MTLBlendFactorZero;
  MTLBlendFactor source_alpha = MTLBlendFactorOne, destination_alpha = MTLBlendFactorZero;
  MTLBlendOperation rgb_operation = MTLBlendOperationAdd, alpha_operation = MTLBlendOperationAdd;
};

struct BufferBinding {
  const void* object = nullptr;
  NSUInteger offset = 0;
  Bytes data;
};

// Everything bound to an encoder when a draw was encoded.
struct DrawState {
  std::shared_ptr<const PipelineState> pipeline;  // null when none was set
  std::map<NSUInteger, BufferBinding> vertex_buffers;
  std::map<NSUInteger, std::vector<uint8_t>> vertex_bytes;
  std::map<NSUInteger, std::vector<uint8_t>> fragment_bytes;
  std::map<NSUInteger, TextureState> fragment_textures;
  std::map<NSUInteger, SamplerState> fragment_samplers;
  MTLViewport viewport{0, 0, 0, 0, 0, 1};
  float line_width = 1.0f;
  MTLPrimitiveType primitive = MTLPrimitiveTypeTriangle;
  NSUInteger vertex_start = 0, count = 0;
  bool indexed = false;
  MTLIndexType index_type = MTLIndexTypeUInt16;
  BufferBinding index_buffer;
};

// One message sent to an encoder, with its arguments.
struct Command {
  std::string name;            // the selector, e.g. "setVertexBytes:length:atIndex:"
  NSUInteger index = 0;        // the atIndex: argument
  NSUInteger offset = 0;       // offset: or indexBufferOffset:
  std::vector<uint8_t> bytes;  // the bytes of set...Bytes
  const void* object = nullptr;
  MTLViewport viewport{0, 0, 0, 0, 0, 0};
  float line_width = 0.0f;
  MTLPrimitiveType primitive = MTLPrimitiveTypeTriangle;
  NSUInteger start = 0, count = 0;
  MTLIndexType index_type = MTLIndexTypeUInt16;
  std::shared_ptr<const DrawState> draw;  // for the two draw messages
};

struct AttachmentState {
  const void* texture = nullptr;
  MTLPixelFormat format = MTLPixelFormatInvalid;
  NSUInteger width = 0, height = 0;
  MTLLoadAction load = MTLLoadActionDontCare;
  MTLStoreAction store = MTLStoreActionDontCare;
};

struct EncodedPass {
  const void* encoder = nullptr;
  const void* descriptor = nullptr;
  AttachmentState colour0, depth, stencil;
  std::vector<Command> commands;
  bool ended = false;
};

struct CommittedBuffer {
  std::string label;
  const void* queue = nullptr;
  const void* device = nullptr;
  std::vector<EncodedPass> passes;
};

// --- State of the stand-in ---------------------------------------------------
// Forgets the committed buffers, the failures, the system log and the
// library requests (objects stay alive).
void reset();
// Makes the next `times` messages named `key` answer nil (-1: all until
// cleared). Keys are selectors ("newTextureWithDescriptor:"), or for
// newFunctionWithName: also "newFunctionWithName:<name>".
void fail(const std::string& key, int times = -1);
// Makes the next `times` messages named `key` that an encoder receives raise
// std::runtime_error instead (-1: all until cleared), as the framework
// raises on a message it refuses. Cleared with the failures.
void raise(const std::string& key, int times = -1);
void clear_failures();

std::vector<CommittedBuffer> committed();
void clear_committed();
std::vector<std::string> system_log();
// The paths given to newLibraryWithFile:error:, in order.
std::vector<std::string> library_paths();

// Objects of the stand-in alive now, all or of one class.
size_t live_objects();
size_t live_objects(const std::string& class_name);
NSUInteger retain_count(const void* object);
std::string class_name(const void* object);
// Number of textures, buffers and so on that a device made, by message;
// "replaceRegion" counts the uploads into its textures.
size_t made_by(const void* device, const std::string& selector);

// --- Objects, as the host makes them ---------------------------------------------
void* new_device(const std::string& name);
void* new_command_queue(void* device);  // sends newCommandQueue
void* new_command_queue_with_max(void* device, NSUInteger count);
void* new_texture(void* device, MTLTextureType type, MTLPixelFormat format, NSUInteger width, NSUInteger height,
                  NSUInteger depth);
// A pass over the given attachments (each may be null), load actions
// Clear and store actions DontCare, as a host that hands over its pass
// mid-frame might leave them.
void* new_render_pass(void* colour, void* depth, void* stencil);
void* retain(void* object);
void release(void* object);
// Sends setLineWidth: to an encoder.
void set_line_width(void* encoder, float width);
float line_width(const void* encoder);
// The device of a resource, encoder or queue (borrowed).
void* device_of(void* object);

}  // namespace metal_fake
