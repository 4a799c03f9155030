/*
 * Gives plain C++ code typed handles to Metal objects. A handle is a Wrapper around one Owned or
 * Borrowed reference; its methods pass the raw pointer to a free function in detail and wrap a
 * returned pointer with adopt. The template parameter thus decides the lifetime of a result, while
 * the messages sent are the same for both forms. The usual path runs from a device to libraries,
 * functions, descriptors and pipeline states, then from a queue through a command buffer and an
 * encoder to the draws, endEncoding and commit, in that order.
 */
#pragma once
// Value classes over the GPU framework's objects, one per kind of object,
// each holding one reference and offering one method per message the
// program sends. Plain C++: the messages are sent in metal_objects.mm.
//
// A wrapper over Owned owns its object and releases it when destroyed or
// overwritten; the results of the creating messages (new..., a new
// descriptor) are adopted as they are. A wrapper over Borrowed (the ...View
// aliases) is what property getters hand out: valid for the duration of the
// call; converting it to the owning form retains the object, which is how a
// borrowed object is kept in a member.
#include <cstdint>
#include <string>
#include <utility>

#include "Platform/metal/metal_types.h"

namespace vlx::metal {

namespace detail {
// Both are also called with null: copying an empty Owned retains null, and destroying a moved-from
// one releases null.
void* retain(void* object);
void release(void* object);
}  // namespace detail

class Owned {
 public:
  Owned() = default;
  // Takes over a reference the caller already holds, without retaining. A pointer from a getter
  // has to go through from instead, or the destructor would release a reference that was never
  // taken.
  static Owned adopt(void* object) {
    Owned r;
    r.object_ = object;
    return r;
  }
  static Owned from(void* object) { return adopt(detail::retain(object)); }
  Owned(const Owned& o) : object_(detail::retain(o.object_)) {}
  // Emptying the source leaves its destructor no reference to give up, so the count does not
  // change.
  Owned(Owned&& o) noexcept : object_(std::exchange(o.object_, nullptr)) {}
  // The by-value parameter is retained or moved before the swap; the old object then leaves with
  // it and is released when the parameter is destroyed. Self-assignment by copy therefore goes
  // from one reference to two and back to one, and the object survives it.
  Owned& operator=(Owned o) noexcept {
    std::swap(object_, o.object_);
    return *this;
  }
  ~Owned() { detail::release(object_); }
  void* get() const { return object_; }

 private:
  void* object_ = nullptr;
};

// Holds a bare pointer behind the same interface as Owned, so the wrapper templates compile for
// either. Copies are not counted, and the pointer dangles once the last owner lets the object go.
class Borrowed {
 public:
  Borrowed() = default;
  static Borrowed adopt(void* object) { return from(object); }
  static Borrowed from(void* object) {
    Borrowed r;
    r.object_ = object;
    return r;
  }
  void* get() const { return object_; }

 private:
  void* object_ = nullptr;
};

// The one member of every wrapper.
template <class R>
class Wrapper {
 public:
  Wrapper() = default;
  explicit Wrapper(R ref) : ref_(std::move(ref)) {}
  void* get() const { return ref_.get(); }
  // explicit keeps a wrapper out of integer arithmetic and accidental conversions. Metal's
  // creating messages return nil on failure, which shows up here as false.
  explicit operator bool() const { return ref_.get() != nullptr; }
  void reset() { ref_ = R(); }
  template <class S>
  bool operator==(const Wrapper<S>& o) const {
    // Compares identity, not content, and works across both forms: an owned texture equals a view
    // of the same object. Two empty wrappers are equal.
    return get() == o.get();
  }

 protected:
  R ref_;
};

// Declares the constructors of a wrapper: empty, from a reference, and
// from the other form of the same wrapper (retaining when it owns).
#define VLX_METAL_WRAPPER(Name)                                  \
  Name() = default;                                              \
  explicit Name(R ref) : Wrapper<R>(std::move(ref)) {}           \
  template <class S>                                             \
  Name(const Name<S>& o) : Wrapper<R>(R::from(o.get())) {}       \
  static Name adopt(void* object) { return Name(R::adopt(object)); }

template <class R>
class FunctionT : public Wrapper<R> {
 public:
  // The template constructor serves a change of form: Owned from Borrowed retains, while Borrowed
  // from Owned takes the bare pointer and must not outlive the object. For the same form the
  // implicit copy and move of R run, so copying an owning wrapper retains as well.
  VLX_METAL_WRAPPER(FunctionT)
};
template <class R>
class RenderPipelineStateT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPipelineStateT)
};
template <class R>
class SamplerStateT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(SamplerStateT)
};

using Function = FunctionT<Owned>;
using RenderPipelineState = RenderPipelineStateT<Owned>;
using SamplerState = SamplerStateT<Owned>;

namespace detail {
// The result must carry a reference for the caller, as Function::adopt does not retain it. Metal
// returns nil when the library has no function of that name.
void* library_new_function(void* library, const std::string& name);

void* texture_descriptor_new();
void texture_descriptor_set_type(void* d, MTLTextureType type);
void texture_descriptor_set_format(void* d, MTLPixelFormat format);
void texture_descriptor_set_width(void* d, NSUInteger v);
void texture_descriptor_set_height(void* d, NSUInteger v);
void texture_descriptor_set_depth(void* d, NSUInteger v);

MTLTextureType texture_type(void* t);
MTLPixelFormat texture_format(void* t);
NSUInteger texture_width(void* t);
NSUInteger texture_height(void* t);
NSUInteger texture_depth(void* t);
NSUInteger texture_sample_count(void* t);
void texture_replace(void* t, const MTLRegion& region, NSUInteger level, const void* bytes, NSUInteger row);
// row and image are byte distances between rows and between depth layers. A tightly packed 3-D
// region of 64 x 32 four-byte texels has row = 64 * 4 = 256 and image = 256 * 32 = 8192.
void texture_replace_slice(void* t, const MTLRegion& region, NSUInteger level, NSUInteger slice, const void* bytes,
                           NSUInteger row, NSUInteger image);

NSUInteger buffer_length(void* b);

void* sampler_descriptor_new();
void sampler_descriptor_set_min(void* d, MTLSamplerMinMagFilter f);
void sampler_descriptor_set_mag(void* d, MTLSamplerMinMagFilter f);
// axis is 0 for R, 1 for S and 2 for T, as the three wrapper methods pass it; this is not the
// usual order s, t, r.
void sampler_descriptor_set_address(void* d, int axis, MTLSamplerAddressMode m);

void* pipeline_descriptor_new();
void* pipeline_descriptor_colour_attachments(void* d);
void pipeline_descriptor_set_vertex(void* d, void* f);
void* pipeline_descriptor_vertex(void* d);
void pipeline_descriptor_set_fragment(void* d, void* f);
void* pipeline_descriptor_fragment(void* d);
void pipeline_descriptor_set_depth_format(void* d, MTLPixelFormat f);
MTLPixelFormat pipeline_descriptor_depth_format(void* d);
void pipeline_descriptor_set_stencil_format(void* d, MTLPixelFormat f);
MTLPixelFormat pipeline_descriptor_stencil_format(void* d);
// Metal requires the sample count and the attachment formats of a pipeline to match those of the
// pass it draws in.
void pipeline_descriptor_set_sample_count(void* d, NSUInteger n);
void* pipeline_colour_array_at(void* a, NSUInteger i);
void pipeline_colour_set_format(void* c, MTLPixelFormat f);
MTLPixelFormat pipeline_colour_format(void* c);
void pipeline_colour_set_blending(void* c, bool on);
void pipeline_colour_set_destination_rgb(void* c, MTLBlendFactor f);
void pipeline_colour_set_destination_alpha(void* c, MTLBlendFactor f);

void* pass_colour_attachments(void* p);
void* pass_depth_attachment(void* p);
void* pass_stencil_attachment(void* p);
// Unlike the results of the other pass getters, this one carries a reference for the caller, since
// copy() adopts it as Owned.
void* pass_copy(void* p);
void* pass_colour_array_at(void* a, NSUInteger i);
void* pass_attachment_texture(void* a);
void pass_attachment_set_load(void* a, MTLLoadAction action);
MTLLoadAction pass_attachment_load(void* a);
void pass_attachment_set_store(void* a, MTLStoreAction action);
MTLStoreAction pass_attachment_store(void* a);

void* queue_command_buffer(void* q);
void command_buffer_set_label(void* b, const std::string& label);
void* command_buffer_encoder(void* b, void* pass);
void command_buffer_commit(void* b);

void* encoder_device(void* e);
void encoder_set_pipeline(void* e, void* state);
void encoder_set_vertex_buffer(void* e, void* buffer, NSUInteger offset, NSUInteger index);
// Metal copies the bytes during the call, so the caller's storage can go away afterwards. The
// message is meant for small data, under 4 KB; larger data belongs in a buffer.
void encoder_set_vertex_bytes(void* e, const void* bytes, NSUInteger length, NSUInteger index);
void encoder_set_fragment_bytes(void* e, const void* bytes, NSUInteger length, NSUInteger index);
void encoder_set_fragment_texture(void* e, void* texture, NSUInteger index);
void encoder_set_fragment_sampler(void* e, void* sampler, NSUInteger index);
void encoder_set_viewport(void* e, const MTLViewport& viewport);
void encoder_draw(void* e, MTLPrimitiveType type, NSUInteger start, NSUInteger count);
// offset counts bytes into the index buffer and not indices: starting at index 6 of 16-bit indices
// needs offset 12.
void encoder_draw_indexed(void* e, MTLPrimitiveType type, NSUInteger count, MTLIndexType index_type, void* buffer,
                          NSUInteger offset);
void encoder_end(void* e);

void* device_new_buffer(void* d, const void* bytes, NSUInteger length, MTLResourceOptions options);
void* device_new_library(void* d, const std::string& path);
void* device_new_pipeline_state(void* d, void* descriptor);
void* device_new_sampler_state(void* d, void* descriptor);
void* device_new_texture(void* d, void* descriptor);
}  // namespace detail

template <class R>
class LibraryT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(LibraryT)
  // The name as UTF-8 text.
  Function newFunctionWithName(const std::string& name) const {
    return Function::adopt(detail::library_new_function(this->get(), name));
  }
};

template <class R>
class TextureDescriptorT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(TextureDescriptorT)
  // A new, initialised descriptor.
  static TextureDescriptorT create() { return adopt(detail::texture_descriptor_new()); }
  // The setters are const because they change the Metal object and leave the wrapper's pointer
  // alone. Copies of a wrapper share one descriptor, so a change through one is seen through the
  // others.
  void setTextureType(MTLTextureType t) const { detail::texture_descriptor_set_type(this->get(), t); }
  void setPixelFormat(MTLPixelFormat f) const { detail::texture_descriptor_set_format(this->get(), f); }
  void setWidth(NSUInteger v) const { detail::texture_descriptor_set_width(this->get(), v); }
  void setHeight(NSUInteger v) const { detail::texture_descriptor_set_height(this->get(), v); }
  void setDepth(NSUInteger v) const { detail::texture_descriptor_set_depth(this->get(), v); }
};

template <class R>
class TextureT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(TextureT)
  MTLTextureType textureType() const { return detail::texture_type(this->get()); }
  MTLPixelFormat pixelFormat() const { return detail::texture_format(this->get()); }
  NSUInteger width() const { return detail::texture_width(this->get()); }
  NSUInteger height() const { return detail::texture_height(this->get()); }
  NSUInteger depth() const { return detail::texture_depth(this->get()); }
  NSUInteger sampleCount() const { return detail::texture_sample_count(this->get()); }
  // The CPU makes this copy at once, and it is not ordered against GPU work, so the region must
  // not be in use by commands still running.
  void replaceRegion(const MTLRegion& region, NSUInteger level, const void* bytes, NSUInteger bytes_per_row) const {
    detail::texture_replace(this->get(), region, level, bytes, bytes_per_row);
  }
  void replaceRegionSlice(const MTLRegion& region, NSUInteger level, NSUInteger slice, const void* bytes,
                          NSUInteger bytes_per_row, NSUInteger bytes_per_image) const {
    detail::texture_replace_slice(this->get(), region, level, slice, bytes, bytes_per_row, bytes_per_image);
  }
};

template <class R>
class BufferT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(BufferT)
  NSUInteger length() const { return detail::buffer_length(this->get()); }
};

template <class R>
class SamplerDescriptorT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(SamplerDescriptorT)
  static SamplerDescriptorT create() { return adopt(detail::sampler_descriptor_new()); }
  void setMinFilter(MTLSamplerMinMagFilter f) const { detail::sampler_descriptor_set_min(this->get(), f); }
  void setMagFilter(MTLSamplerMinMagFilter f) const { detail::sampler_descriptor_set_mag(this->get(), f); }
  void setRAddressMode(MTLSamplerAddressMode m) const { detail::sampler_descriptor_set_address(this->get(), 0, m); }
  void setSAddressMode(MTLSamplerAddressMode m) const { detail::sampler_descriptor_set_address(this->get(), 1, m); }
  void setTAddressMode(MTLSamplerAddressMode m) const { detail::sampler_descriptor_set_address(this->get(), 2, m); }
};

// Obtained from a pipeline descriptor's array; its setters write into that descriptor, so nothing
// needs to be stored back.
template <class R>
class RenderPipelineColorAttachmentDescriptorT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPipelineColorAttachmentDescriptorT)
  void setPixelFormat(MTLPixelFormat f) const { detail::pipeline_colour_set_format(this->get(), f); }
  MTLPixelFormat pixelFormat() const { return detail::pipeline_colour_format(this->get()); }
  void setBlendingEnabled(bool on) const { detail::pipeline_colour_set_blending(this->get(), on); }
  void setDestinationRGBBlendFactor(MTLBlendFactor f) const {
    detail::pipeline_colour_set_destination_rgb(this->get(), f);
  }
  void setDestinationAlphaBlendFactor(MTLBlendFactor f) const {
    detail::pipeline_colour_set_destination_alpha(this->get(), f);
  }
};

template <class R>
class RenderPipelineColorAttachmentDescriptorArrayT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPipelineColorAttachmentDescriptorArrayT)
  RenderPipelineColorAttachmentDescriptorT<Borrowed> at(NSUInteger i) const {
    return RenderPipelineColorAttachmentDescriptorT<Borrowed>::adopt(
        detail::pipeline_colour_array_at(this->get(), i));
  }
};

template <class R>
class RenderPipelineDescriptorT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPipelineDescriptorT)
  static RenderPipelineDescriptorT create() { return adopt(detail::pipeline_descriptor_new()); }
  // Borrowed steps can be chained, as in d.colorAttachments().at(0).setPixelFormat(f), as long as
  // d itself stays alive.
  RenderPipelineColorAttachmentDescriptorArrayT<Borrowed> colorAttachments() const {
    return RenderPipelineColorAttachmentDescriptorArrayT<Borrowed>::adopt(
        detail::pipeline_descriptor_colour_attachments(this->get()));
  }
  // Templated on S so that an owned or a borrowed function is accepted as it is. A fixed Function
  // parameter would turn a borrowed argument into a temporary owner, with an extra retain and
  // release.
  template <class S>
  void setVertexFunction(const FunctionT<S>& f) const {
    detail::pipeline_descriptor_set_vertex(this->get(), f.get());
  }
  FunctionT<Borrowed> vertexFunction() const {
    return FunctionT<Borrowed>::adopt(detail::pipeline_descriptor_vertex(this->get()));
  }
  template <class S>
  void setFragmentFunction(const FunctionT<S>& f) const {
    detail::pipeline_descriptor_set_fragment(this->get(), f.get());
  }
  FunctionT<Borrowed> fragmentFunction() const {
    return FunctionT<Borrowed>::adopt(detail::pipeline_descriptor_fragment(this->get()));
  }
  void setDepthAttachmentPixelFormat(MTLPixelFormat f) const {
    detail::pipeline_descriptor_set_depth_format(this->get(), f);
  }
  MTLPixelFormat depthAttachmentPixelFormat() const { return detail::pipeline_descriptor_depth_format(this->get()); }
  void setStencilAttachmentPixelFormat(MTLPixelFormat f) const {
    detail::pipeline_descriptor_set_stencil_format(this->get(), f);
  }
  MTLPixelFormat stencilAttachmentPixelFormat() const {
    return detail::pipeline_descriptor_stencil_format(this->get());
  }
  void setRasterSampleCount(NSUInteger n) const { detail::pipeline_descriptor_set_sample_count(this->get(), n); }
};

// One type serves colour, depth and stencil attachments, since the texture and the two actions are
// common to all three in Metal. Clear values are not reachable through it.
template <class R>
class RenderPassAttachmentDescriptorT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPassAttachmentDescriptorT)
  TextureT<Borrowed> texture() const { return TextureT<Borrowed>::adopt(detail::pass_attachment_texture(this->get())); }
  // Load keeps the texture's previous content, clear fills it and don't-care leaves it undefined,
  // so drawing over an existing image needs load.
  void setLoadAction(MTLLoadAction a) const { detail::pass_attachment_set_load(this->get(), a); }
  MTLLoadAction loadAction() const { return detail::pass_attachment_load(this->get()); }
  void setStoreAction(MTLStoreAction a) const { detail::pass_attachment_set_store(this->get(), a); }
  MTLStoreAction storeAction() const { return detail::pass_attachment_store(this->get()); }
};

template <class R>
class RenderPassColorAttachmentDescriptorArrayT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPassColorAttachmentDescriptorArrayT)
  RenderPassAttachmentDescriptorT<Borrowed> at(NSUInteger i) const {
    return RenderPassAttachmentDescriptorT<Borrowed>::adopt(detail::pass_colour_array_at(this->get(), i));
  }
};

template <class R>
class RenderPassDescriptorT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderPassDescriptorT)
  RenderPassColorAttachmentDescriptorArrayT<Borrowed> colorAttachments() const {
    return RenderPassColorAttachmentDescriptorArrayT<Borrowed>::adopt(detail::pass_colour_attachments(this->get()));
  }
  RenderPassAttachmentDescriptorT<Borrowed> depthAttachment() const {
    return RenderPassAttachmentDescriptorT<Borrowed>::adopt(detail::pass_depth_attachment(this->get()));
  }
  RenderPassAttachmentDescriptorT<Borrowed> stencilAttachment() const {
    return RenderPassAttachmentDescriptorT<Borrowed>::adopt(detail::pass_stencil_attachment(this->get()));
  }
  // A new descriptor with the same attachments (textures, actions).
  RenderPassDescriptorT<Owned> copy() const {
    // The actions of the copy can be changed without touching the original, while both refer to
    // the same textures. The result is Owned even when this wrapper is Borrowed, so it can outlive
    // the source descriptor.
    return RenderPassDescriptorT<Owned>::adopt(detail::pass_copy(this->get()));
  }
};

template <class R>
class DeviceT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(DeviceT)
  BufferT<Owned> newBufferWithBytes(const void* bytes, NSUInteger length, MTLResourceOptions options) const {
    return BufferT<Owned>::adopt(detail::device_new_buffer(this->get(), bytes, length, options));
  }
  // The path as UTF-8 text; an error is printed to the system log.
  LibraryT<Owned> newLibraryWithFile(const std::string& path) const {
    return LibraryT<Owned>::adopt(detail::device_new_library(this->get(), path));
  }
  // An error is printed to the system log.
  template <class S>
  RenderPipelineState newRenderPipelineStateWithDescriptor(const RenderPipelineDescriptorT<S>& d) const {
    return RenderPipelineState::adopt(detail::device_new_pipeline_state(this->get(), d.get()));
  }
  template <class S>
  SamplerState newSamplerStateWithDescriptor(const SamplerDescriptorT<S>& d) const {
    return SamplerState::adopt(detail::device_new_sampler_state(this->get(), d.get()));
  }
  template <class S>
  TextureT<Owned> newTextureWithDescriptor(const TextureDescriptorT<S>& d) const {
    // The texture takes its shape and format from the descriptor at this moment; the descriptor
    // can be altered and reused for the next one.
    return TextureT<Owned>::adopt(detail::device_new_texture(this->get(), d.get()));
  }
};

// Records the state and draws of one pass. State stays set until it is replaced, so a draw uses
// whatever pipeline, buffers and textures were bound last. The alias RenderCommandEncoder is
// Borrowed although its name lacks View.
template <class R>
class RenderCommandEncoderT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(RenderCommandEncoderT)
  DeviceT<Borrowed> device() const { return DeviceT<Borrowed>::adopt(detail::encoder_device(this->get())); }
  template <class S>
  void setRenderPipelineState(const RenderPipelineStateT<S>& s) const {
    detail::encoder_set_pipeline(this->get(), s.get());
  }
  template <class S>
  void setVertexBuffer(const BufferT<S>& b, NSUInteger offset, NSUInteger index) const {
    detail::encoder_set_vertex_buffer(this->get(), b.get(), offset, index);
  }
  void setVertexBytes(const void* bytes, NSUInteger length, NSUInteger index) const {
    detail::encoder_set_vertex_bytes(this->get(), bytes, length, index);
  }
  void setFragmentBytes(const void* bytes, NSUInteger length, NSUInteger index) const {
    detail::encoder_set_fragment_bytes(this->get(), bytes, length, index);
  }
  template <class S>
  void setFragmentTexture(const TextureT<S>& t, NSUInteger index) const {
    detail::encoder_set_fragment_texture(this->get(), t.get(), index);
  }
  template <class S>
  void setFragmentSamplerState(const SamplerStateT<S>& s, NSUInteger index) const {
    detail::encoder_set_fragment_sampler(this->get(), s.get(), index);
  }
  void setViewport(const MTLViewport& v) const { detail::encoder_set_viewport(this->get(), v); }
  void drawPrimitives(MTLPrimitiveType type, NSUInteger start, NSUInteger count) const {
    // start and count are in vertices, not primitives: two separate triangles take count 6.
    detail::encoder_draw(this->get(), type, start, count);
  }
  template <class S>
  void drawIndexedPrimitives(MTLPrimitiveType type, NSUInteger count, MTLIndexType index_type,
                             const BufferT<S>& buffer, NSUInteger offset) const {
    detail::encoder_draw_indexed(this->get(), type, count, index_type, buffer.get(), offset);
  }
  // No further command can be encoded after this, and Metal requires it before another encoder is
  // made on the same command buffer or the buffer is committed.
  void endEncoding() const { detail::encoder_end(this->get()); }
};

template <class R>
class CommandBufferT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(CommandBufferT)
  // The label as UTF-8 text.
  void setLabel(const std::string& label) const { detail::command_buffer_set_label(this->get(), label); }
  template <class S>
  RenderCommandEncoderT<Borrowed> renderCommandEncoderWithDescriptor(const RenderPassDescriptorT<S>& p) const {
    // One such encoder at a time can be open on a command buffer. The result is borrowed, so
    // keeping it beyond the surrounding autorelease pool needs a RenderCommandEncoderT<Owned>.
    return RenderCommandEncoderT<Borrowed>::adopt(detail::command_buffer_encoder(this->get(), p.get()));
  }
  // Submits the buffer for execution and returns without waiting for the GPU; a committed buffer
  // takes no more commands and cannot be committed again.
  void commit() const { detail::command_buffer_commit(this->get()); }
};

template <class R>
class CommandQueueT : public Wrapper<R> {
 public:
  VLX_METAL_WRAPPER(CommandQueueT)
  CommandBufferT<Borrowed> commandBuffer() const {
    // A command buffer serves one commit, so further work needs a new one. The alias CommandBuffer
    // is Borrowed too; a CommandBufferT<Owned> retains the object for longer use.
    return CommandBufferT<Borrowed>::adopt(detail::queue_command_buffer(this->get()));
  }
};

#undef VLX_METAL_WRAPPER

using Library = LibraryT<Owned>;
using TextureDescriptor = TextureDescriptorT<Owned>;
using Texture = TextureT<Owned>;
using TextureView = TextureT<Borrowed>;
using Buffer = BufferT<Owned>;
using SamplerDescriptor = SamplerDescriptorT<Owned>;
using RenderPipelineDescriptor = RenderPipelineDescriptorT<Owned>;
using RenderPipelineColorAttachmentDescriptorArray = RenderPipelineColorAttachmentDescriptorArrayT<Borrowed>;
using RenderPipelineColorAttachmentDescriptor = RenderPipelineColorAttachmentDescriptorT<Borrowed>;
using RenderPassDescriptor = RenderPassDescriptorT<Owned>;
using RenderPassDescriptorView = RenderPassDescriptorT<Borrowed>;
using RenderPassColorAttachmentDescriptorArray = RenderPassColorAttachmentDescriptorArrayT<Borrowed>;
using RenderPassAttachmentDescriptor = RenderPassAttachmentDescriptorT<Borrowed>;
using Device = DeviceT<Owned>;
using DeviceView = DeviceT<Borrowed>;
using CommandQueue = CommandQueueT<Owned>;
using CommandQueueView = CommandQueueT<Borrowed>;
using CommandBuffer = CommandBufferT<Borrowed>;
using RenderCommandEncoder = RenderCommandEncoderT<Borrowed>;

}  // namespace vlx::metal
