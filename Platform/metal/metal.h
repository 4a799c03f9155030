/*
 * Declares the messages that take rendering from a device to a committed command buffer. The
 * device makes queues, buffers, textures, libraries, samplers and pipeline states, with descriptor
 * objects carrying the settings in. A queue gives command buffers, and a command buffer gives an
 * encoder for one render pass. The encoder takes state and draws until endEncoding, after which
 * the command buffer can be committed.
 */
#pragma once
// Stand-in of the GPU framework's objects as the plug-in sends messages to
// them: protocols for what a device makes, classes for the descriptors.
// Objective-C++ only; the value types are in metal_types.h.
#include "Platform/metal/foundation.h"

// Named ahead because the protocols refer to each other: a resource returns its device, and the
// device in turn makes resources.
@protocol MTLDevice;
@protocol MTLCommandQueue;
@protocol MTLFunction;
@protocol MTLTexture;

// Shared base of buffers and textures. Pipeline states, samplers, encoders, command buffers and
// queues declare their own device method instead of adopting it.
@protocol MTLResource
- (id<MTLDevice>)device;
@end

@protocol MTLBuffer <MTLResource>
- (NSUInteger)length;
- (void*)contents;
@end

@protocol MTLTexture <MTLResource>
- (MTLTextureType)textureType;
- (MTLPixelFormat)pixelFormat;
- (NSUInteger)width;
- (NSUInteger)height;
- (NSUInteger)depth;
- (NSUInteger)sampleCount;
- (void)replaceRegion:(MTLRegion)region mipmapLevel:(NSUInteger)level withBytes:(const void*)bytes
          bytesPerRow:(NSUInteger)row;
- (void)replaceRegion:(MTLRegion)region mipmapLevel:(NSUInteger)level slice:(NSUInteger)slice
            withBytes:(const void*)bytes bytesPerRow:(NSUInteger)row bytesPerImage:(NSUInteger)image;
// Both replaceRegion forms take their strides in bytes. For a tightly packed 4 by 4 image with 4
// bytes per pixel, bytesPerRow is 16 and bytesPerImage is 64.
@end

@protocol MTLFunction
- (NSString*)name;
@end

@protocol MTLLibrary
- (id<MTLFunction>)newFunctionWithName:(NSString*)name;
@end

@protocol MTLRenderPipelineState
- (id<MTLDevice>)device;
@end

@protocol MTLSamplerState
- (id<MTLDevice>)device;
@end

@class MTLTextureDescriptor;
// The device and command buffer protocols use the descriptors only as pointers, so naming the
// classes is enough until their interfaces follow below.
@class MTLSamplerDescriptor;
@class MTLRenderPipelineDescriptor;
@class MTLRenderPassDescriptor;

// By Cocoa convention a method whose name starts with new gives the caller a reference to release.
// Only the library and pipeline methods have an error argument; for the others the returned object
// is the only answer.
@protocol MTLDevice
- (NSString*)name;
- (id<MTLCommandQueue>)newCommandQueue;
- (id<MTLCommandQueue>)newCommandQueueWithMaxCommandBufferCount:(NSUInteger)count;
- (id<MTLBuffer>)newBufferWithBytes:(const void*)bytes length:(NSUInteger)length options:(MTLResourceOptions)options;
- (id<MTLLibrary>)newLibraryWithFile:(NSString*)path error:(NSError**)error;
- (id<MTLRenderPipelineState>)newRenderPipelineStateWithDescriptor:(MTLRenderPipelineDescriptor*)descriptor
                                                             error:(NSError**)error;
- (id<MTLSamplerState>)newSamplerStateWithDescriptor:(MTLSamplerDescriptor*)descriptor;
- (id<MTLTexture>)newTextureWithDescriptor:(MTLTextureDescriptor*)descriptor;
@end

@protocol MTLRenderCommandEncoder
- (id<MTLDevice>)device;
- (void)setRenderPipelineState:(id<MTLRenderPipelineState>)state;
- (void)setVertexBuffer:(id<MTLBuffer>)buffer offset:(NSUInteger)offset atIndex:(NSUInteger)index;
- (void)setVertexBytes:(const void*)bytes length:(NSUInteger)length atIndex:(NSUInteger)index;
- (void)setFragmentBytes:(const void*)bytes length:(NSUInteger)length atIndex:(NSUInteger)index;
- (void)setFragmentTexture:(id<MTLTexture>)texture atIndex:(NSUInteger)index;
- (void)setFragmentSamplerState:(id<MTLSamplerState>)sampler atIndex:(NSUInteger)index;
- (void)setViewport:(MTLViewport)viewport;
- (void)setLineWidth:(float)width;
- (void)drawPrimitives:(MTLPrimitiveType)type vertexStart:(NSUInteger)start vertexCount:(NSUInteger)count;
- (void)drawIndexedPrimitives:(MTLPrimitiveType)type indexCount:(NSUInteger)count indexType:(MTLIndexType)index_type
                  indexBuffer:(id<MTLBuffer>)buffer indexBufferOffset:(NSUInteger)offset;
- (void)endEncoding;
// In Metal, state set on an encoder holds for its later draws until it is set again. Buffer
// offsets count bytes, not elements: with 16-bit indices, starting at index 6 takes an
// indexBufferOffset of 12.
@end

@protocol MTLCommandBuffer
- (id<MTLDevice>)device;
- (void)setLabel:(NSString*)label;
- (NSString*)label;
- (id<MTLRenderCommandEncoder>)renderCommandEncoderWithDescriptor:(MTLRenderPassDescriptor*)descriptor;
- (void)commit;
// Metal requires the encoder to have received endEncoding before commit, and nothing more can be
// encoded after it.
@end

@protocol MTLCommandQueue
- (id<MTLDevice>)device;
- (id<MTLCommandBuffer>)commandBuffer;
@end

// The device of the process's display; a new reference.
extern "C" id<MTLDevice> MTLCreateSystemDefaultDevice(void);

// The fields of the descriptors are public, so code that receives one can read them directly. Only
// type, format and size can be asked for here; the sampleCount that a texture reports has no
// setting.
@interface MTLTextureDescriptor : NSObject {
 @public
  MTLTextureType type_;
  MTLPixelFormat format_;
  NSUInteger width_, height_, depth_;
}
- (void)setTextureType:(MTLTextureType)type;
- (MTLTextureType)textureType;
- (void)setPixelFormat:(MTLPixelFormat)format;
- (MTLPixelFormat)pixelFormat;
- (void)setWidth:(NSUInteger)width;
- (NSUInteger)width;
- (void)setHeight:(NSUInteger)height;
- (NSUInteger)height;
- (void)setDepth:(NSUInteger)depth;
- (NSUInteger)depth;
@end

@interface MTLSamplerDescriptor : NSObject {
 @public
  MTLSamplerMinMagFilter min_, mag_;
  MTLSamplerAddressMode r_, s_, t_;
}
- (void)setMinFilter:(MTLSamplerMinMagFilter)filter;
- (void)setMagFilter:(MTLSamplerMinMagFilter)filter;
- (void)setRAddressMode:(MTLSamplerAddressMode)mode;
- (void)setSAddressMode:(MTLSamplerAddressMode)mode;
- (void)setTAddressMode:(MTLSamplerAddressMode)mode;
// There are no getters, so the settings are read through the public fields. R, S and T are the
// texture's coordinate axes, each with its own address mode.
@end

@interface MTLRenderPipelineColorAttachmentDescriptor : NSObject {
 @public
  MTLPixelFormat format_;
  BOOL blending_;
  MTLBlendFactor source_rgb_, destination_rgb_, source_alpha_, destination_alpha_;
  MTLBlendOperation rgb_operation_, alpha_operation_;
}
- (void)setPixelFormat:(MTLPixelFormat)format;
- (MTLPixelFormat)pixelFormat;
- (void)setBlendingEnabled:(BOOL)on;
- (void)setDestinationRGBBlendFactor:(MTLBlendFactor)factor;
- (void)setDestinationAlphaBlendFactor:(MTLBlendFactor)factor;
// Of the blend settings, only the switch and the two destination factors have a setter; the source
// factors and the operations are reachable through the fields alone.
@end

@interface MTLRenderPipelineColorAttachmentDescriptorArray : NSObject {
 @public
  MTLRenderPipelineColorAttachmentDescriptor* items_[8];
}
- (MTLRenderPipelineColorAttachmentDescriptor*)objectAtIndexedSubscript:(NSUInteger)index;
// Valid indexes are 0 to 7. There is no method to store an element, so a caller changes the
// attachment it gets back rather than assigning a new one.
@end

@interface MTLRenderPipelineDescriptor : NSObject {
 @public
  MTLRenderPipelineColorAttachmentDescriptorArray* colour_;
  id<MTLFunction> vertex_;
  id<MTLFunction> fragment_;
  MTLPixelFormat depth_format_, stencil_format_;
  NSUInteger sample_count_;
}
- (MTLRenderPipelineColorAttachmentDescriptorArray*)colorAttachments;
- (void)setVertexFunction:(id<MTLFunction>)function;
- (id<MTLFunction>)vertexFunction;
- (void)setFragmentFunction:(id<MTLFunction>)function;
- (id<MTLFunction>)fragmentFunction;
- (void)setDepthAttachmentPixelFormat:(MTLPixelFormat)format;
- (MTLPixelFormat)depthAttachmentPixelFormat;
- (void)setStencilAttachmentPixelFormat:(MTLPixelFormat)format;
- (MTLPixelFormat)stencilAttachmentPixelFormat;
- (void)setRasterSampleCount:(NSUInteger)count;
- (NSUInteger)rasterSampleCount;
// Metal expects these formats and the sample count to match the textures of the render pass in
// which the pipeline is used.
@end

@interface MTLRenderPassAttachmentDescriptor : NSObject {
 @public
  id<MTLTexture> texture_;
  MTLLoadAction load_;
  MTLStoreAction store_;
}
- (void)setTexture:(id<MTLTexture>)texture;
- (id<MTLTexture>)texture;
- (void)setLoadAction:(MTLLoadAction)action;
- (MTLLoadAction)loadAction;
- (void)setStoreAction:(MTLStoreAction)action;
- (MTLStoreAction)storeAction;
// The load action says what happens to the texture's contents when the pass starts, the store
// action what happens to the results when it ends.
@end

@interface MTLRenderPassColorAttachmentDescriptor : MTLRenderPassAttachmentDescriptor {
 @public
  MTLClearColor clear_;
}
- (void)setClearColor:(MTLClearColor)colour;
- (MTLClearColor)clearColor;
// In Metal the clear colour matters only when the load action is clear. The depth and stencil
// classes below add no clear value of their own.
@end
@interface MTLRenderPassDepthAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
@end
@interface MTLRenderPassStencilAttachmentDescriptor : MTLRenderPassAttachmentDescriptor
@end

@interface MTLRenderPassColorAttachmentDescriptorArray : NSObject {
 @public
  MTLRenderPassColorAttachmentDescriptor* items_[8];
}
- (MTLRenderPassColorAttachmentDescriptor*)objectAtIndexedSubscript:(NSUInteger)index;
@end

@interface MTLRenderPassDescriptor : NSObject {
 @public
  MTLRenderPassColorAttachmentDescriptorArray* colour_;
  MTLRenderPassDepthAttachmentDescriptor* depth_;
  MTLRenderPassStencilAttachmentDescriptor* stencil_;
}
+ (MTLRenderPassDescriptor*)renderPassDescriptor;  // a new descriptor, +1
- (MTLRenderPassColorAttachmentDescriptorArray*)colorAttachments;
- (MTLRenderPassDepthAttachmentDescriptor*)depthAttachment;
- (MTLRenderPassStencilAttachmentDescriptor*)stencilAttachment;
- (id)copy;  // a new descriptor with the same attachments, +1
// The caller must release what renderPassDescriptor returns, although its name does not start with
// alloc, new or copy as Cocoa convention would have it for an owned object.
@end
