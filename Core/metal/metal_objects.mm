// The messages behind the wrapper classes of metal_objects.h.
#include "Core/metal/metal_objects.h"

#include "Platform/metal/metal.h"

namespace vlx::metal::detail {
namespace {

NSString* make_string(const std::string& text) { return [NSString stringWithUTF8String:text.c_str()]; }

}  // namespace

void* retain(void* object) { return object ? [(NSObject*)object retain] : nullptr; }
void release(void* object) {
  if (object) [(NSObject*)object release];
}

void* library_new_function(void* library, const std::string& name) {
  if (!library) return nullptr;
  NSString* n = make_string(name);
  id<MTLFunction> f = [(id<MTLLibrary>)library newFunctionWithName:n];
  [n release];
  return f;
}

void* texture_descriptor_new() { return [[MTLTextureDescriptor alloc] init]; }
void texture_descriptor_set_type(void* d, MTLTextureType type) { [(MTLTextureDescriptor*)d setTextureType:type]; }
void texture_descriptor_set_format(void* d, MTLPixelFormat f) { [(MTLTextureDescriptor*)d setPixelFormat:f]; }
void texture_descriptor_set_width(void* d, NSUInteger v) { [(MTLTextureDescriptor*)d setWidth:v]; }
void texture_descriptor_set_height(void* d, NSUInteger v) { [(MTLTextureDescriptor*)d setHeight:v]; }
void texture_descriptor_set_depth(void* d, NSUInteger v) { [(MTLTextureDescriptor*)d setDepth:v]; }

MTLTextureType texture_type(void* t) { return [(id<MTLTexture>)t textureType]; }
MTLPixelFormat texture_format(void* t) { return [(id<MTLTexture>)t pixelFormat]; }
NSUInteger texture_width(void* t) { return [(id<MTLTexture>)t width]; }
NSUInteger texture_height(void* t) { return [(id<MTLTexture>)t height]; }
NSUInteger texture_depth(void* t) { return [(id<MTLTexture>)t depth]; }
NSUInteger texture_sample_count(void* t) { return [(id<MTLTexture>)t sampleCount]; }
void texture_replace(void* t, const MTLRegion& region, NSUInteger level, const void* bytes, NSUInteger row) {
  [(id<MTLTexture>)t replaceRegion:region mipmapLevel:level withBytes:bytes bytesPerRow:row];
}
void texture_replace_slice(void* t, const MTLRegion& region, NSUInteger level, NSUInteger slice, const void* bytes,
                           NSUInteger row, NSUInteger image) {
  [(id<MTLTexture>)t replaceRegion:region
                       mipmapLevel:level
                             slice:slice
                         withBytes:bytes
                       bytesPerRow:row
                     bytesPerImage:image];
}

NSUInteger buffer_length(void* b) { return [(id<MTLBuffer>)b length]; }

void* sampler_descriptor_new() { return [[MTLSamplerDescriptor alloc] init]; }
void sampler_descriptor_set_min(void* d, MTLSamplerMinMagFilter f) { [(MTLSamplerDescriptor*)d setMinFilter:f]; }
void sampler_descriptor_set_mag(void* d, MTLSamplerMinMagFilter f) { [(MTLSamplerDescriptor*)d setMagFilter:f]; }
void sampler_descriptor_set_address(void* d, int axis, MTLSamplerAddressMode m) {
  MTLSamplerDescriptor* s = (MTLSamplerDescriptor*)d;
  if (axis == 0)
    [s setRAddressMode:m];
  else if (axis == 1)
    [s setSAddressMode:m];
  else
    [s setTAddressMode:m];
}

void* pipeline_descriptor_new() { return [[MTLRenderPipelineDescriptor alloc] init]; }
void* pipeline_descriptor_colour_attachments(void* d) { return [(MTLRenderPipelineDescriptor*)d colorAttachments]; }
void pipeline_descriptor_set_vertex(void* d, void* f) {
  [(MTLRenderPipelineDescriptor*)d setVertexFunction:(id<MTLFunction>)f];
}
void* pipeline_descriptor_vertex(void* d) { return [(MTLRenderPipelineDescriptor*)d vertexFunction]; }
void pipeline_descriptor_set_fragment(void* d, void* f) {
  [(MTLRenderPipelineDescriptor*)d setFragmentFunction:(id<MTLFunction>)f];
}
void* pipeline_descriptor_fragment(void* d) { return [(MTLRenderPipelineDescriptor*)d fragmentFunction]; }
void pipeline_descriptor_set_depth_format(void* d, MTLPixelFormat f) {
  [(MTLRenderPipelineDescriptor*)d setDepthAttachmentPixelFormat:f];
}
MTLPixelFormat pipeline_descriptor_depth_format(void* d) {
  return [(MTLRenderPipelineDescriptor*)d depthAttachmentPixelFormat];
}
void pipeline_descriptor_set_stencil_format(void* d, MTLPixelFormat f) {
  [(MTLRenderPipelineDescriptor*)d setStencilAttachmentPixelFormat:f];
}
MTLPixelFormat pipeline_descriptor_stencil_format(void* d) {
  return [(MTLRenderPipelineDescriptor*)d stencilAttachmentPixelFormat];
}
void pipeline_descriptor_set_sample_count(void* d, NSUInteger n) {
  [(MTLRenderPipelineDescriptor*)d setRasterSampleCount:n];
}
void* pipeline_colour_array_at(void* a, NSUInteger i) {
  return [(MTLRenderPipelineColorAttachmentDescriptorArray*)a objectAtIndexedSubscript:i];
}
void pipeline_colour_set_format(void* c, MTLPixelFormat f) {
  [(MTLRenderPipelineColorAttachmentDescriptor*)c setPixelFormat:f];
}
MTLPixelFormat pipeline_colour_format(void* c) { return [(MTLRenderPipelineColorAttachmentDescriptor*)c pixelFormat]; }
void pipeline_colour_set_blending(void* c, bool on) {
  [(MTLRenderPipelineColorAttachmentDescriptor*)c setBlendingEnabled:on ? YES : NO];
}
void pipeline_colour_set_destination_rgb(void* c, MTLBlendFactor f) {
  [(MTLRenderPipelineColorAttachmentDescriptor*)c setDestinationRGBBlendFactor:f];
}
void pipeline_colour_set_destination_alpha(void* c, MTLBlendFactor f) {
  [(MTLRenderPipelineColorAttachmentDescriptor*)c setDestinationAlphaBlendFactor:f];
}

void* pass_colour_attachments(void* p) { return p ? [(MTLRenderPassDescriptor*)p colorAttachments] : nullptr; }
void* pass_depth_attachment(void* p) { return p ? [(MTLRenderPassDescriptor*)p depthAttachment] : nullptr; }
void* pass_stencil_attachment(void* p) { return p ? [(MTLRenderPassDescriptor*)p stencilAttachment] : nullptr; }
void* pass_copy(void* p) { return p ? [(MTLRenderPassDescriptor*)p copy] : nullptr; }
void* pass_colour_array_at(void* a, NSUInteger i) {
  return a ? [(MTLRenderPassColorAttachmentDescriptorArray*)a objectAtIndexedSubscript:i] : nullptr;
}
void* pass_attachment_texture(void* a) { return a ? [(MTLRenderPassAttachmentDescriptor*)a texture] : nullptr; }
void pass_attachment_set_load(void* a, MTLLoadAction action) {
  [(MTLRenderPassAttachmentDescriptor*)a setLoadAction:action];
}
MTLLoadAction pass_attachment_load(void* a) { return [(MTLRenderPassAttachmentDescriptor*)a loadAction]; }
void pass_attachment_set_store(void* a, MTLStoreAction action) {
  [(MTLRenderPassAttachmentDescriptor*)a setStoreAction:action];
}
MTLStoreAction pass_attachment_store(void* a) { return [(MTLRenderPassAttachmentDescriptor*)a storeAction]; }

void* queue_command_buffer(void* q) { return q ? [(id<MTLCommandQueue>)q commandBuffer] : nullptr; }
void command_buffer_set_label(void* b, const std::string& label) {
  NSString* l = make_string(label);
  [(id<MTLCommandBuffer>)b setLabel:l];
  [l release];
}
void* command_buffer_encoder(void* b, void* pass) {
  return b ? [(id<MTLCommandBuffer>)b renderCommandEncoderWithDescriptor:(MTLRenderPassDescriptor*)pass] : nullptr;
}
void command_buffer_commit(void* b) { [(id<MTLCommandBuffer>)b commit]; }

void* encoder_device(void* e) { return e ? [(id<MTLRenderCommandEncoder>)e device] : nullptr; }
void encoder_set_pipeline(void* e, void* state) {
  [(id<MTLRenderCommandEncoder>)e setRenderPipelineState:(id<MTLRenderPipelineState>)state];
}
void encoder_set_vertex_buffer(void* e, void* buffer, NSUInteger offset, NSUInteger index) {
  [(id<MTLRenderCommandEncoder>)e setVertexBuffer:(id<MTLBuffer>)buffer offset:offset atIndex:index];
}
void encoder_set_vertex_bytes(void* e, const void* bytes, NSUInteger length, NSUInteger index) {
  [(id<MTLRenderCommandEncoder>)e setVertexBytes:bytes length:length atIndex:index];
}
void encoder_set_fragment_bytes(void* e, const void* bytes, NSUInteger length, NSUInteger index) {
  [(id<MTLRenderCommandEncoder>)e setFragmentBytes:bytes length:length atIndex:index];
}
void encoder_set_fragment_texture(void* e, void* texture, NSUInteger index) {
  [(id<MTLRenderCommandEncoder>)e setFragmentTexture:(id<MTLTexture>)texture atIndex:index];
}
void encoder_set_fragment_sampler(void* e, void* sampler, NSUInteger index) {
  [(id<MTLRenderCommandEncoder>)e setFragmentSamplerState:(id<MTLSamplerState>)sampler atIndex:index];
}
void encoder_set_viewport(void* e, const MTLViewport& viewport) {
  [(id<MTLRenderCommandEncoder>)e setViewport:viewport];
}
void encoder_draw(void* e, MTLPrimitiveType type, NSUInteger start, NSUInteger count) {
  [(id<MTLRenderCommandEncoder>)e drawPrimitives:type vertexStart:start vertexCount:count];
}
void encoder_draw_indexed(void* e, MTLPrimitiveType type, NSUInteger count, MTLIndexType index_type, void* buffer,
                          NSUInteger offset) {
  [(id<MTLRenderCommandEncoder>)e drawIndexedPrimitives:type
                                             indexCount:count
                                              indexType:index_type
                                            indexBuffer:(id<MTLBuffer>)buffer
                                      indexBufferOffset:offset];
}
void encoder_end(void* e) { [(id<MTLRenderCommandEncoder>)e endEncoding]; }

void* device_new_buffer(void* d, const void* bytes, NSUInteger length, MTLResourceOptions options) {
  return d ? [(id<MTLDevice>)d newBufferWithBytes:bytes length:length options:options] : nullptr;
}

void* device_new_library(void* d, const std::string& path) {
  if (!d) return nullptr;
  NSString* p = make_string(path);
  NSError* error = nil;
  id<MTLLibrary> library = [(id<MTLDevice>)d newLibraryWithFile:p error:&error];
  [p release];
  if (error) {
    NSString* format = make_string("Device::newLibraryWithFile: %@");
    NSLog(format, error);
    [format release];
    [error release];
  }
  return library;
}

void* device_new_pipeline_state(void* d, void* descriptor) {
  if (!d) return nullptr;
  NSError* error = nil;
  id<MTLRenderPipelineState> state =
      [(id<MTLDevice>)d newRenderPipelineStateWithDescriptor:(MTLRenderPipelineDescriptor*)descriptor error:&error];
  if (error) {
    NSString* format = make_string("Device::newRenderPipelineStateWithDescriptor: %@");
    NSLog(format, error);
    [format release];
    [error release];
  }
  return state;
}

void* device_new_sampler_state(void* d, void* descriptor) {
  return d ? [(id<MTLDevice>)d newSamplerStateWithDescriptor:(MTLSamplerDescriptor*)descriptor] : nullptr;
}

void* device_new_texture(void* d, void* descriptor) {
  return d ? [(id<MTLDevice>)d newTextureWithDescriptor:(MTLTextureDescriptor*)descriptor] : nullptr;
}

}  // namespace vlx::metal::detail
