// The GPU framework stand-in: devices that make buffers, textures, samplers,
// libraries and pipeline states; command queues and buffers whose render
// encoders record every message with its arguments. Creating messages honour
// the injected failures of metal_fake::fail.
#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/metal/fake_metal_state.h"
#include "Platform/metal/metal.h"

using metal_fake::detail::should_fail;
using MutableBytes = std::shared_ptr<std::vector<uint8_t>>;

namespace {

std::string text_of(NSString* s) { return s ? std::string([s UTF8String]) : std::string(); }

void set_error(NSError** error, const std::string& text) {
  if (error) *error = [[NSError alloc] initWithDescription:text.c_str()];
}

}  // namespace

// --- Descriptors ---------------------------------------------------------------

@implementation MTLTextureDescriptor
- (id)init {
  self = [super init];
  type_ = MTLTextureType2D;
  format_ = MTLPixelFormatRGBA8Unorm;
  width_ = height_ = depth_ = 1;
  return self;
}
- (void)setTextureType:(MTLTextureType)type { type_ = type; }
- (MTLTextureType)textureType { return type_; }
- (void)setPixelFormat:(MTLPixelFormat)format { format_ = format; }
- (MTLPixelFormat)pixelFormat { return format_; }
- (void)setWidth:(NSUInteger)width { width_ = width; }
- (NSUInteger)width { return width_; }
- (void)setHeight:(NSUInteger)height { height_ = height; }
- (NSUInteger)height { return height_; }
- (void)setDepth:(NSUInteger)depth { depth_ = depth; }
- (NSUInteger)depth { return depth_; }
@end

@implementation MTLSamplerDescriptor
- (void)setMinFilter:(MTLSamplerMinMagFilter)filter { min_ = filter; }
- (void)setMagFilter:(MTLSamplerMinMagFilter)filter { mag_ = filter; }
- (void)setRAddressMode:(MTLSamplerAddressMode)mode { r_ = mode; }
- (void)setSAddressMode:(MTLSamplerAddressMode)mode { s_ = mode; }
- (void)setTAddressMode:(MTLSamplerAddressMode)mode { t_ = mode; }
@end

@implementation MTLRenderPipelineColorAttachmentDescriptor
- (id)init {
  self = [super init];
  source_rgb_ = source_alpha_ = MTLBlendFactorOne;
  destination_rgb_ = destination_alpha_ = MTLBlendFactorZero;
  return self;
}
- (void)setPixelFormat:(MTLPixelFormat)format { format_ = format; }
- (MTLPixelFormat)pixelFormat { return format_; }
- (void)setBlendingEnabled:(BOOL)on { blending_ = on; }
- (void)setDestinationRGBBlendFactor:(MTLBlendFactor)factor { destination_rgb_ = factor; }
- (void)setDestinationAlphaBlendFactor:(MTLBlendFactor)factor { destination_alpha_ = factor; }
@end

@implementation MTLRenderPipelineColorAttachmentDescriptorArray
- (id)init {
  self = [super init];
  for (auto& item : items_) item = [[MTLRenderPipelineColorAttachmentDescriptor alloc] init];
  return self;
}
- (MTLRenderPipelineColorAttachmentDescriptor*)objectAtIndexedSubscript:(NSUInteger)index {
  return index < 8 ? items_[index] : nil;
}
- (void)dealloc {
  for (auto& item : items_) [item release];
  [super dealloc];
}
@end

@implementation MTLRenderPipelineDescriptor
- (id)init {
  self = [super init];
  colour_ = [[MTLRenderPipelineColorAttachmentDescriptorArray alloc] init];
  sample_count_ = 1;
  return self;
}
- (MTLRenderPipelineColorAttachmentDescriptorArray*)colorAttachments { return colour_; }
- (void)setVertexFunction:(id<MTLFunction>)function {
  [(NSObject*)function retain];
  [(NSObject*)vertex_ release];
  vertex_ = function;
}
- (id<MTLFunction>)vertexFunction { return vertex_; }
- (void)setFragmentFunction:(id<MTLFunction>)function {
  [(NSObject*)function retain];
  [(NSObject*)fragment_ release];
  fragment_ = function;
}
- (id<MTLFunction>)fragmentFunction { return fragment_; }
- (void)setDepthAttachmentPixelFormat:(MTLPixelFormat)format { depth_format_ = format; }
- (MTLPixelFormat)depthAttachmentPixelFormat { return depth_format_; }
- (void)setStencilAttachmentPixelFormat:(MTLPixelFormat)format { stencil_format_ = format; }
- (MTLPixelFormat)stencilAttachmentPixelFormat { return stencil_format_; }
- (void)setRasterSampleCount:(NSUInteger)count { sample_count_ = count; }
- (NSUInteger)rasterSampleCount { return sample_count_; }
- (void)dealloc {
  [colour_ release];
  [(NSObject*)vertex_ release];
  [(NSObject*)fragment_ release];
  [super dealloc];
}
@end

@implementation MTLRenderPassAttachmentDescriptor
- (void)setTexture:(id<MTLTexture>)texture {
  [(NSObject*)texture retain];
  [(NSObject*)texture_ release];
  texture_ = texture;
}
- (id<MTLTexture>)texture { return texture_; }
- (void)setLoadAction:(MTLLoadAction)action { load_ = action; }
- (MTLLoadAction)loadAction { return load_; }
- (void)setStoreAction:(MTLStoreAction)action { store_ = action; }
- (MTLStoreAction)storeAction { return store_; }
- (void)dealloc {
  [(NSObject*)texture_ release];
  [super dealloc];
}
@end

@implementation MTLRenderPassColorAttachmentDescriptor
- (void)setClearColor:(MTLClearColor)colour { clear_ = colour; }
- (MTLClearColor)clearColor { return clear_; }
@end
@implementation MTLRenderPassDepthAttachmentDescriptor
@end
@implementation MTLRenderPassStencilAttachmentDescriptor
@end

@implementation MTLRenderPassColorAttachmentDescriptorArray
- (id)init {
  self = [super init];
  for (auto& item : items_) item = [[MTLRenderPassColorAttachmentDescriptor alloc] init];
  return self;
}
- (MTLRenderPassColorAttachmentDescriptor*)objectAtIndexedSubscript:(NSUInteger)index {
  return index < 8 ? items_[index] : nil;
}
- (void)dealloc {
  for (auto& item : items_) [item release];
  [super dealloc];
}
@end

static void copy_attachment(MTLRenderPassAttachmentDescriptor* to, MTLRenderPassAttachmentDescriptor* from) {
  [to setTexture:[from texture]];
  [to setLoadAction:[from loadAction]];
  [to setStoreAction:[from storeAction]];
}

@implementation MTLRenderPassDescriptor
+ (MTLRenderPassDescriptor*)renderPassDescriptor {
  return [[self alloc] init];
}
- (id)init {
  self = [super init];
  colour_ = [[MTLRenderPassColorAttachmentDescriptorArray alloc] init];
  depth_ = [[MTLRenderPassDepthAttachmentDescriptor alloc] init];
  stencil_ = [[MTLRenderPassStencilAttachmentDescriptor alloc] init];
  return self;
}
- (MTLRenderPassColorAttachmentDescriptorArray*)colorAttachments { return colour_; }
- (MTLRenderPassDepthAttachmentDescriptor*)depthAttachment { return depth_; }
- (MTLRenderPassStencilAttachmentDescriptor*)stencilAttachment { return stencil_; }
- (id)copy {
  MTLRenderPassDescriptor* c = [[MTLRenderPassDescriptor alloc] init];
  for (NSUInteger i = 0; i < 8; ++i) {
    copy_attachment(c->colour_->items_[i], colour_->items_[i]);
    [c->colour_->items_[i] setClearColor:[colour_->items_[i] clearColor]];
  }
  copy_attachment(c->depth_, depth_);
  copy_attachment(c->stencil_, stencil_);
  return c;
}
- (void)dealloc {
  [colour_ release];
  [depth_ release];
  [stencil_ release];
  [super dealloc];
}
@end

// --- Resources -------------------------------------------------------------------

// The device getter of a resource class (each class that adopts a protocol
// with -device defines it itself).
#define FAKE_DEVICE_GETTER \
  -(id<MTLDevice>)device { return device_; }

@interface FakeMTLResource : NSObject {
 @public
  id<MTLDevice> device_;
}
- (id)initWithDevice:(id<MTLDevice>)device;
- (id<MTLDevice>)device;
@end
@implementation FakeMTLResource
- (id)initWithDevice:(id<MTLDevice>)device {
  self = [super init];
  device_ = (id<MTLDevice>)[(NSObject*)device retain];
  return self;
}
- (id<MTLDevice>)device { return device_; }
- (void)dealloc {
  [(NSObject*)device_ release];
  [super dealloc];
}
@end

@interface FakeMTLBuffer : FakeMTLResource <MTLBuffer> {
 @public
  MutableBytes* data_;
}
@end
@implementation FakeMTLBuffer
FAKE_DEVICE_GETTER
- (NSUInteger)length { return data_ ? (*data_)->size() : 0; }
- (void*)contents { return data_ ? (*data_)->data() : nullptr; }
- (void)dealloc {
  delete data_;
  [super dealloc];
}
@end

@interface FakeMTLTexture : FakeMTLResource <MTLTexture> {
 @public
  MTLTextureType type_;
  MTLPixelFormat format_;
  NSUInteger width_, height_, depth_;
  MutableBytes* data_;
}
@end
@implementation FakeMTLTexture
FAKE_DEVICE_GETTER
- (MTLTextureType)textureType { return type_; }
- (MTLPixelFormat)pixelFormat { return format_; }
- (NSUInteger)width { return width_; }
- (NSUInteger)height { return height_; }
- (NSUInteger)depth { return depth_; }
- (NSUInteger)sampleCount { return 1; }
- (void)replaceRegion:(MTLRegion)region mipmapLevel:(NSUInteger)level withBytes:(const void*)bytes
          bytesPerRow:(NSUInteger)row {
  [self replaceRegion:region mipmapLevel:level slice:0 withBytes:bytes bytesPerRow:row bytesPerImage:0];
}
- (void)replaceRegion:(MTLRegion)region mipmapLevel:(NSUInteger)level slice:(NSUInteger)slice
            withBytes:(const void*)bytes bytesPerRow:(NSUInteger)row bytesPerImage:(NSUInteger)image {
  const NSUInteger texel = bytes_per_texel(format_);
  const MTLOrigin& o = region.origin;
  const MTLSize& s = region.size;
  if (level != 0 || slice != 0 || o.x + s.width > width_ || o.y + s.height > height_ || o.z + s.depth > depth_ ||
      row < s.width * texel || (s.depth > 1 && image < row * s.height)) {
    metal_fake::detail::append_system_log("replaceRegion: region or strides outside the texture");
    return;
  }
  metal_fake::detail::note_made(device_, "replaceRegion");
  // Draws recorded earlier keep the contents they saw.
  if (data_->use_count() > 1) *data_ = std::make_shared<std::vector<uint8_t>>(**data_);
  uint8_t* to = (*data_)->data();
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  for (NSUInteger z = 0; z < s.depth; ++z)
    for (NSUInteger y = 0; y < s.height; ++y)
      std::memcpy(to + (((o.z + z) * height_ + o.y + y) * width_ + o.x) * texel, from + z * image + y * row,
                  s.width * texel);
}
- (void)dealloc {
  delete data_;
  [super dealloc];
}
@end

@interface FakeMTLFunction : NSObject <MTLFunction> {
 @public
  NSString* name_;
}
@end
@implementation FakeMTLFunction
- (NSString*)name { return name_; }
- (void)dealloc {
  [name_ release];
  [super dealloc];
}
@end

@interface FakeMTLLibrary : FakeMTLResource <MTLLibrary>
@end
@implementation FakeMTLLibrary
FAKE_DEVICE_GETTER
- (id<MTLFunction>)newFunctionWithName:(NSString*)name {
  const std::string n = text_of(name);
  if (should_fail("newFunctionWithName:") || should_fail("newFunctionWithName:" + n)) return nil;
  FakeMTLFunction* f = [[FakeMTLFunction alloc] init];
  f->name_ = [NSString stringWithUTF8String:n.c_str()];
  return f;
}
@end

@interface FakeMTLRenderPipelineState : FakeMTLResource <MTLRenderPipelineState> {
 @public
  std::shared_ptr<const metal_fake::PipelineState>* state_;
}
@end
@implementation FakeMTLRenderPipelineState
FAKE_DEVICE_GETTER
- (void)dealloc {
  delete state_;
  [super dealloc];
}
@end

@interface FakeMTLSamplerState : FakeMTLResource <MTLSamplerState> {
 @public
  metal_fake::SamplerState* state_;
}
@end
@implementation FakeMTLSamplerState
FAKE_DEVICE_GETTER
- (void)dealloc {
  delete state_;
  [super dealloc];
}
@end

// --- Encoders, command buffers and queues -----------------------------------------

static metal_fake::AttachmentState attachment_state(MTLRenderPassAttachmentDescriptor* a) {
  metal_fake::AttachmentState s;
  id<MTLTexture> t = [a texture];
  s.texture = t;
  if (t) {
    s.format = [t pixelFormat];
    s.width = [t width];
    s.height = [t height];
  }
  s.load = [a loadAction];
  s.store = [a storeAction];
  return s;
}

static metal_fake::TextureState texture_state(id<MTLTexture> t) {
  metal_fake::TextureState s;
  s.object = t;
  if (!t) return s;
  FakeMTLTexture* f = (FakeMTLTexture*)t;
  s.type = f->type_;
  s.format = f->format_;
  s.width = f->width_;
  s.height = f->height_;
  s.depth = f->depth_;
  s.data = *f->data_;
  return s;
}

static metal_fake::Command& record(metal_fake::EncodedPass* pass, const char* name) {
  if (should_fail(metal_fake::detail::raise_key(name))) throw std::runtime_error(std::string(name) + " raised");
  pass->commands.emplace_back();
  pass->commands.back().name = name;
  return pass->commands.back();
}

@interface FakeMTLRenderCommandEncoder : FakeMTLResource <MTLRenderCommandEncoder> {
 @public
  metal_fake::EncodedPass* pass_;
  metal_fake::DrawState* bound_;
}
- (id)initWithDevice:(id<MTLDevice>)device pass:(MTLRenderPassDescriptor*)descriptor;
@end
@implementation FakeMTLRenderCommandEncoder
FAKE_DEVICE_GETTER
- (id)initWithDevice:(id<MTLDevice>)device pass:(MTLRenderPassDescriptor*)descriptor {
  self = [super initWithDevice:device];
  pass_ = new metal_fake::EncodedPass;
  bound_ = new metal_fake::DrawState;
  pass_->encoder = self;
  pass_->descriptor = descriptor;
  pass_->colour0 = attachment_state([[descriptor colorAttachments] objectAtIndexedSubscript:0]);
  pass_->depth = attachment_state([descriptor depthAttachment]);
  pass_->stencil = attachment_state([descriptor stencilAttachment]);
  bound_->viewport = MTLViewport{0, 0, double(pass_->colour0.width), double(pass_->colour0.height), 0, 1};
  return self;
}
- (void)setRenderPipelineState:(id<MTLRenderPipelineState>)state {
  record(pass_, "setRenderPipelineState:").object = state;
  bound_->pipeline = state ? *((FakeMTLRenderPipelineState*)state)->state_ : nullptr;
}
- (void)setVertexBuffer:(id<MTLBuffer>)buffer offset:(NSUInteger)offset atIndex:(NSUInteger)index {
  metal_fake::Command& c = record(pass_, "setVertexBuffer:offset:atIndex:");
  c.object = buffer;
  c.offset = offset;
  c.index = index;
  metal_fake::BufferBinding b;
  b.object = buffer;
  b.offset = offset;
  if (buffer) b.data = *((FakeMTLBuffer*)buffer)->data_;
  bound_->vertex_buffers[index] = b;
  bound_->vertex_bytes.erase(index);
}
- (void)setVertexBytes:(const void*)bytes length:(NSUInteger)length atIndex:(NSUInteger)index {
  metal_fake::Command& c = record(pass_, "setVertexBytes:length:atIndex:");
  c.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  c.index = index;
  bound_->vertex_bytes[index] = c.bytes;
  bound_->vertex_buffers.erase(index);
}
- (void)setFragmentBytes:(const void*)bytes length:(NSUInteger)length atIndex:(NSUInteger)index {
  metal_fake::Command& c = record(pass_, "setFragmentBytes:length:atIndex:");
  c.bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + length);
  c.index = index;
  bound_->fragment_bytes[index] = c.bytes;
}
- (void)setFragmentTexture:(id<MTLTexture>)texture atIndex:(NSUInteger)index {
  metal_fake::Command& c = record(pass_, "setFragmentTexture:atIndex:");
  c.object = texture;
  c.index = index;
  bound_->fragment_textures[index] = texture_state(texture);
}
- (void)setFragmentSamplerState:(id<MTLSamplerState>)sampler atIndex:(NSUInteger)index {
  metal_fake::Command& c = record(pass_, "setFragmentSamplerState:atIndex:");
  c.object = sampler;
  c.index = index;
  metal_fake::SamplerState s;
  if (sampler) s = *((FakeMTLSamplerState*)sampler)->state_;
  s.object = sampler;
  bound_->fragment_samplers[index] = s;
}
- (void)setViewport:(MTLViewport)viewport {
  record(pass_, "setViewport:").viewport = viewport;
  bound_->viewport = viewport;
}
- (void)setLineWidth:(float)width {
  record(pass_, "setLineWidth:").line_width = width;
  bound_->line_width = width;
}
- (void)drawPrimitives:(MTLPrimitiveType)type vertexStart:(NSUInteger)start vertexCount:(NSUInteger)count {
  metal_fake::Command& c = record(pass_, "drawPrimitives:vertexStart:vertexCount:");
  c.primitive = type;
  c.start = start;
  c.count = count;
  auto d = std::make_shared<metal_fake::DrawState>(*bound_);
  d->primitive = type;
  d->vertex_start = start;
  d->count = count;
  c.draw = d;
}
- (void)drawIndexedPrimitives:(MTLPrimitiveType)type indexCount:(NSUInteger)count indexType:(MTLIndexType)index_type
                  indexBuffer:(id<MTLBuffer>)buffer indexBufferOffset:(NSUInteger)offset {
  metal_fake::Command& c =
      record(pass_, "drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset:");
  c.primitive = type;
  c.count = count;
  c.index_type = index_type;
  c.object = buffer;
  c.offset = offset;
  auto d = std::make_shared<metal_fake::DrawState>(*bound_);
  d->primitive = type;
  d->count = count;
  d->indexed = true;
  d->index_type = index_type;
  d->index_buffer.object = buffer;
  d->index_buffer.offset = offset;
  if (buffer) d->index_buffer.data = *((FakeMTLBuffer*)buffer)->data_;
  c.draw = d;
}
- (void)endEncoding {
  record(pass_, "endEncoding");
  pass_->ended = true;
}
- (void)dealloc {
  delete pass_;
  delete bound_;
  [super dealloc];
}
@end

@class FakeMTLCommandQueue;

@interface FakeMTLCommandBuffer : FakeMTLResource <MTLCommandBuffer> {
 @public
  FakeMTLCommandQueue* queue_;
  NSString* label_;
  std::vector<FakeMTLRenderCommandEncoder*>* encoders_;
}
@end

@interface FakeMTLCommandQueue : FakeMTLResource <MTLCommandQueue> {
 @public
  std::vector<FakeMTLCommandBuffer*>* pending_;
}
- (void)finished:(FakeMTLCommandBuffer*)buffer;
@end

@implementation FakeMTLCommandBuffer
FAKE_DEVICE_GETTER
- (void)setLabel:(NSString*)label {
  [label retain];
  [label_ release];
  label_ = label;
}
- (NSString*)label { return label_; }
- (id<MTLRenderCommandEncoder>)renderCommandEncoderWithDescriptor:(MTLRenderPassDescriptor*)descriptor {
  if (!descriptor || should_fail("renderCommandEncoderWithDescriptor:")) return nil;
  FakeMTLRenderCommandEncoder* e = [[FakeMTLRenderCommandEncoder alloc] initWithDevice:device_ pass:descriptor];
  encoders_->push_back(e);
  return e;
}
- (void)commit {
  metal_fake::CommittedBuffer b;
  b.label = text_of(label_);
  b.queue = queue_;
  b.device = device_;
  for (FakeMTLRenderCommandEncoder* e : *encoders_) b.passes.push_back(*e->pass_);
  metal_fake::detail::append_committed(std::move(b));
  // The buffer completes at once: its queue lets it go.
  [queue_ finished:self];
}
- (void)dealloc {
  for (FakeMTLRenderCommandEncoder* e : *encoders_) [e release];
  delete encoders_;
  [label_ release];
  [super dealloc];
}
@end

@implementation FakeMTLCommandQueue
FAKE_DEVICE_GETTER
- (id<MTLCommandBuffer>)commandBuffer {
  if (should_fail("commandBuffer")) return nil;
  FakeMTLCommandBuffer* b = [[FakeMTLCommandBuffer alloc] initWithDevice:device_];
  b->queue_ = self;
  b->encoders_ = new std::vector<FakeMTLRenderCommandEncoder*>;
  pending_->push_back(b);
  return b;
}
- (void)finished:(FakeMTLCommandBuffer*)buffer {
  auto it = std::find(pending_->begin(), pending_->end(), buffer);
  if (it == pending_->end()) return;
  pending_->erase(it);
  [buffer release];
}
- (void)dealloc {
  for (FakeMTLCommandBuffer* b : *pending_) [b release];
  delete pending_;
  [super dealloc];
}
@end

// --- Devices -----------------------------------------------------------------------

@interface FakeMTLDevice : NSObject <MTLDevice> {
 @public
  NSString* name_;
}
@end
@implementation FakeMTLDevice
- (NSString*)name { return name_; }
- (FakeMTLCommandQueue*)makeQueue {
  FakeMTLCommandQueue* q = [[FakeMTLCommandQueue alloc] initWithDevice:self];
  q->pending_ = new std::vector<FakeMTLCommandBuffer*>;
  metal_fake::detail::note_made(self, "newCommandQueue");
  return q;
}
- (id<MTLCommandQueue>)newCommandQueue {
  if (should_fail("newCommandQueue")) return nil;
  return [self makeQueue];
}
- (id<MTLCommandQueue>)newCommandQueueWithMaxCommandBufferCount:(NSUInteger)count {
  if (count == 0 || should_fail("newCommandQueueWithMaxCommandBufferCount:")) return nil;
  return [self makeQueue];
}
- (id<MTLBuffer>)newBufferWithBytes:(const void*)bytes length:(NSUInteger)length options:(MTLResourceOptions)options {
  (void)options;
  if (length == 0 || should_fail("newBufferWithBytes:length:options:")) return nil;
  FakeMTLBuffer* b = [[FakeMTLBuffer alloc] initWithDevice:self];
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  b->data_ = new MutableBytes(std::make_shared<std::vector<uint8_t>>(p, p + length));
  metal_fake::detail::note_made(self, "newBufferWithBytes:length:options:");
  return b;
}
- (id<MTLLibrary>)newLibraryWithFile:(NSString*)path error:(NSError**)error {
  const std::string p = text_of(path);
  metal_fake::detail::note_library_path(p);
  if (should_fail("newLibraryWithFile:error:")) {
    set_error(error, "no library at " + p);
    return nil;
  }
  metal_fake::detail::note_made(self, "newLibraryWithFile:error:");
  return [[FakeMTLLibrary alloc] initWithDevice:self];
}
- (id<MTLRenderPipelineState>)newRenderPipelineStateWithDescriptor:(MTLRenderPipelineDescriptor*)d
                                                             error:(NSError**)error {
  if (!d || should_fail("newRenderPipelineStateWithDescriptor:error:")) {
    set_error(error, "pipeline state refused");
    return nil;
  }
  MTLRenderPipelineColorAttachmentDescriptor* c = [[d colorAttachments] objectAtIndexedSubscript:0];
  if (![d vertexFunction] || ![d fragmentFunction] || [c pixelFormat] == MTLPixelFormatInvalid) {
    set_error(error, "pipeline descriptor without functions or colour format");
    return nil;
  }
  auto s = std::make_shared<metal_fake::PipelineState>();
  s->device = self;
  s->vertex_function = text_of([[d vertexFunction] name]);
  s->fragment_function = text_of([[d fragmentFunction] name]);
  s->colour_format = [c pixelFormat];
  s->depth_format = [d depthAttachmentPixelFormat];
  s->stencil_format = [d stencilAttachmentPixelFormat];
  s->sample_count = [d rasterSampleCount];
  s->blending = c->blending_;
  s->source_rgb = c->source_rgb_;
  s->destination_rgb = c->destination_rgb_;
  s->source_alpha = c->source_alpha_;
  s->destination_alpha = c->destination_alpha_;
  s->rgb_operation = c->rgb_operation_;
  s->alpha_operation = c->alpha_operation_;
  FakeMTLRenderPipelineState* p = [[FakeMTLRenderPipelineState alloc] initWithDevice:self];
  s->object = p;
  p->state_ = new std::shared_ptr<const metal_fake::PipelineState>(s);
  metal_fake::detail::note_made(self, "newRenderPipelineStateWithDescriptor:error:");
  return p;
}
- (id<MTLSamplerState>)newSamplerStateWithDescriptor:(MTLSamplerDescriptor*)d {
  if (!d || should_fail("newSamplerStateWithDescriptor:")) return nil;
  FakeMTLSamplerState* s = [[FakeMTLSamplerState alloc] initWithDevice:self];
  s->state_ = new metal_fake::SamplerState;
  s->state_->object = s;
  s->state_->min_filter = d->min_;
  s->state_->mag_filter = d->mag_;
  s->state_->r = d->r_;
  s->state_->s = d->s_;
  s->state_->t = d->t_;
  metal_fake::detail::note_made(self, "newSamplerStateWithDescriptor:");
  return s;
}
- (id<MTLTexture>)newTextureWithDescriptor:(MTLTextureDescriptor*)d {
  if (!d || should_fail("newTextureWithDescriptor:")) return nil;
  const NSUInteger texel = bytes_per_texel(d->format_);
  if (texel == 0 || d->width_ == 0 || d->height_ == 0 || d->depth_ == 0) return nil;
  FakeMTLTexture* t = [[FakeMTLTexture alloc] initWithDevice:self];
  t->type_ = d->type_;
  t->format_ = d->format_;
  t->width_ = d->width_;
  t->height_ = d->height_;
  t->depth_ = d->depth_;
  t->data_ = new MutableBytes(std::make_shared<std::vector<uint8_t>>(d->width_ * d->height_ * d->depth_ * texel));
  metal_fake::detail::note_made(self, "newTextureWithDescriptor:");
  return t;
}
- (void)dealloc {
  [name_ release];
  [super dealloc];
}
@end

extern "C" id<MTLDevice> MTLCreateSystemDefaultDevice(void) {
  static FakeMTLDevice* system_default = (FakeMTLDevice*)metal_fake::new_device("Stand-in system device");
  return (id<MTLDevice>)[system_default retain];
}

// --- metal_fake ------------------------------------------------------------------------

namespace metal_fake {

size_t live_objects(const std::string& name) {
  size_t n = 0;
  for (const void* o : detail::live_list())
    if (name == class_getName(object_getClass((id)o))) ++n;
  return n;
}

NSUInteger retain_count(const void* object) {
  return object && detail::is_alive(object) ? [(NSObject*)object retainCount] : 0;
}

std::string class_name(const void* object) {
  return object ? class_getName(object_getClass((id)object)) : "";
}

void* new_device(const std::string& name) {
  FakeMTLDevice* d = [[FakeMTLDevice alloc] init];
  d->name_ = [NSString stringWithUTF8String:name.c_str()];
  return d;
}

void* new_command_queue(void* device) { return [(id<MTLDevice>)device newCommandQueue]; }

void* new_command_queue_with_max(void* device, NSUInteger count) {
  return [(id<MTLDevice>)device newCommandQueueWithMaxCommandBufferCount:count];
}

void* new_texture(void* device, MTLTextureType type, MTLPixelFormat format, NSUInteger width, NSUInteger height,
                  NSUInteger depth) {
  MTLTextureDescriptor* d = [[MTLTextureDescriptor alloc] init];
  [d setTextureType:type];
  [d setPixelFormat:format];
  [d setWidth:width];
  [d setHeight:height];
  [d setDepth:depth];
  id<MTLTexture> t = [(id<MTLDevice>)device newTextureWithDescriptor:d];
  [d release];
  return t;
}

void* new_render_pass(void* colour, void* depth, void* stencil) {
  MTLRenderPassDescriptor* p = [MTLRenderPassDescriptor renderPassDescriptor];
  MTLRenderPassAttachmentDescriptor* attachments[3] = {[[p colorAttachments] objectAtIndexedSubscript:0],
                                                       [p depthAttachment], [p stencilAttachment]};
  void* textures[3] = {colour, depth, stencil};
  for (int i = 0; i < 3; ++i) {
    [attachments[i] setTexture:(id<MTLTexture>)textures[i]];
    [attachments[i] setLoadAction:MTLLoadActionClear];
    [attachments[i] setStoreAction:MTLStoreActionDontCare];
  }
  return p;
}

void* retain(void* object) { return [(NSObject*)object retain]; }
void release(void* object) { [(NSObject*)object release]; }

void set_line_width(void* encoder, float width) { [(id<MTLRenderCommandEncoder>)encoder setLineWidth:width]; }

float line_width(const void* encoder) {
  return encoder ? ((FakeMTLRenderCommandEncoder*)encoder)->bound_->line_width : 0.0f;
}

void* device_of(void* object) { return object ? [(FakeMTLResource*)object device] : nullptr; }

}  // namespace metal_fake
