/*
 * Turns a volume record into Metal draw calls: a triangle list of slices through the data box,
 * textured with the channel and coloured through a transfer table. A second renderer outlines a
 * box with lines. A slicing draw first follows the encoder's device, then gets a pipeline state,
 * vertices, sampler, channel texture and transfer texture in that order, and sets state on the
 * encoder after all of them exist. Vertices are rebuilt for each draw; the textures are kept
 * behind keys that are zeroed before a rebuild and set after its upload. Both renderers get
 * pipeline states from RenderPipelineHelper, which remakes them when the pass's formats change.
 */
#include "Core/metal/volume_slicing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>

#include "Core/rendering/transfer_tables.h"
#include "Core/rendering/view_geometry.h"
#include "Core/util/fnv1.h"
#include "Core/util/logger.h"
#include "Core/util/plugin_directory.h"

namespace vlx {
namespace {

constexpr const char* kLibraryFile = "libs/default.metallib";
constexpr const char* kVertexPersp = "VolumeSlicing_vertex_persp";
constexpr const char* kVertexOrtho = "VolumeSlicing_vertex_ortho";
constexpr const char* kFragment = "VolumeSlicing_fragment";
constexpr const char* kPreintFragment = "VolumeSlicing_preint_fragment";
constexpr const char* kBoxVertex = "BoxRenderer_vertex";
constexpr const char* kBoxFragment = "BoxRenderer_fragment";

constexpr const char* kNoLibrary = "VolumeSlicing: failed to load Metal Library '";
constexpr const char* kNoVertexShader = "VolumeSlicing: failed to load vertex shader '";
constexpr const char* kNoFragmentShader = "VolumeSlicing: failed to load fragment shader '";
constexpr const char* kNoPipelineState = "VolumeSlicing: failed to create pipeline state";
constexpr const char* kVertexDataFailed = "VolumeSlicing::draw: update_vertex_data failed";
constexpr const char* kSamplerFailed = "VolumeSlicing::draw: update_channel_sampler failed";
constexpr const char* kChannelFailed = "VolumeSlicing::draw: update_channel_tex failed";
constexpr const char* kTransferFailed = "VolumeSlicing::draw: update_transfer_tex failed";
constexpr const char* kDrawException = "Exception during VolumeSlicing::draw(): ";
constexpr const char* kDrawUnknownException = "Unknown exception during VolumeSlicing::draw()";
constexpr const char* kBoxNoLibrary = "BoxRenderer: failed to load Metal Library '";
constexpr const char* kBoxNoVertexShader = "BoxRenderer: failed to load vertex shader";
constexpr const char* kBoxNoFragmentShader = "BoxRenderer: failed to load fragment shader";
constexpr const char* kBoxNoPipelineState = "BoxRenderer: failed to create pipeline state";
constexpr const char* kBoxBuffersFailed = "BoxRenderer: failed to init buffers";
constexpr const char* kBoxNoVertexBuffer = "BoxRenderer::init_buffers: failed to create vertex buffer";
constexpr const char* kBoxNoIndexBuffer = "BoxRenderer::init_buffers: failed to create index buffer";

// The corners of [-1, 1]^3, corner k with +1 on the axes of its set bits,
// and the twelve edges between them.
constexpr float kBoxCorners[24] = {-1, -1, -1, 1, -1, -1, -1, 1, -1, 1, 1, -1,
                                   -1, -1, 1,  1, -1, 1,  -1, 1, 1,  1, 1, 1};
// The two ends of an edge differ in one bit. The first four pairs ring the z = -1 face (0, 1, 3,
// 2), the next four the z = +1 face, and the last four join corner k to k + 4.
constexpr uint16_t kBoxEdges[24] = {0, 1, 1, 3, 3, 2, 2, 0, 4, 5, 5, 7, 7, 6, 6, 4, 0, 4, 1, 5, 2, 6, 3, 7};

void log_error(const std::string& text) { log_message(text, LogLevel::Error); }

// Column-major floats of a 4x4 matrix (entry k is row k % 4 of column k / 4).
void store_columns(const Matrix4d& m, float out[16]) {
  // The source is indexed row first, so k = 13 reads m[1][3], the y translation.
  for (int k = 0; k < 16; ++k) out[k] = float(m[k % 4][k / 4]);
}

// Drops the bottom row, so the result stands for `m` only when that row is (0, 0, 0, 1), as in an
// affine model-view matrix.
Affine3d first_three_rows(const Matrix4d& m) {
  Affine3d a;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) a.col[c][r] = m[r][c];
  return a;
}

// Follows the encoder's device. Objects of another device cannot be used
// with this one, so a change drops them (through `release`).
template <class Release>
void follow_device(metal::Device& device, const metal::RenderCommandEncoder& encoder, Release release) {
  const metal::DeviceView current = encoder.device();
  if (device == current) return;
  // The dependent objects go before the device is replaced, so whatever is made afterwards belongs
  // to the new one.
  release();
  device = current;
}

// The texts of a pipeline whose functions cannot be set: the library's
// (followed by its path), the vertex and the fragment function's.
struct ShaderFailureTexts {
  std::string no_library;
  std::string no_vertex;
  std::string no_fragment;
};

// Sets the descriptor's two functions from the shader library; false after
// one log line when the library or a function is missing. The library is
// released at the end; the descriptor keeps the functions.
bool set_shader_functions(const metal::Device& device, const metal::RenderPipelineDescriptor& d,
                          const std::string& vertex, const std::string& fragment, const ShaderFailureTexts& texts) {
  const std::string path = shader_library_path();
  const metal::Library library = device.newLibraryWithFile(path);
  if (!library) {
    // The library text ends in an open quote that is closed here after the path; the other two
    // texts arrive complete.
    log_error(texts.no_library + path + "'");
    return false;
  }
  // The result is tested by reading it back from the descriptor. A failure can leave the
  // descriptor half set; pipeline_state then drops it.
  d.setVertexFunction(library.newFunctionWithName(vertex));
  if (!d.vertexFunction()) {
    log_error(texts.no_vertex);
    return false;
  }
  d.setFragmentFunction(library.newFunctionWithName(fragment));
  if (!d.fragmentFunction()) {
    log_error(texts.no_fragment);
    return false;
  }
  return true;
}

}  // namespace

void DrawFailureLog::failed(const std::string& text) {
  // A later failure in the same run is swallowed even if its text differs from the logged one.
  if (!failing_) log_error(text);
  failing_ = true;
}

std::string shader_library_path() { return join_plugin_path(plugin_directory(), kLibraryFile); }

void append_triangle_fan(std::vector<Vec3f>& list, const std::vector<Vec3f>& polygon) {
  const size_t k = polygon.size();
  if (k <= 2) return;
  // Each triangle shares point 0, which covers the polygon without overlap only if it is convex.
  // Four points give (p0, p1, p2) and (p0, p2, p3), six vertices.
  for (size_t j = 1; j + 1 < k; ++j) {
    list.push_back(polygon[0]);
    list.push_back(polygon[j]);
    list.push_back(polygon[j + 1]);
  }
}

bool ensure_texture(const metal::Device& device, metal::Texture& texture, MTLTextureType type, MTLPixelFormat format,
                    NSUInteger width, NSUInteger height, NSUInteger depth) {
  // A match keeps the old contents as well, so the caller has to upload its data after a true
  // result.
  if (texture && texture.textureType() == type && texture.pixelFormat() == format && texture.width() == width &&
      texture.height() == height && texture.depth() == depth)
    return true;
  const metal::TextureDescriptor d = metal::TextureDescriptor::create();
  d.setPixelFormat(format);
  d.setTextureType(type);
  d.setWidth(width);
  d.setHeight(height);
  d.setDepth(depth);
  // Letting go of the old texture first means this handle does not keep both alive during the
  // allocation, and a failure leaves null instead of a texture of the wrong size.
  texture.reset();
  texture = device.newTextureWithDescriptor(d);
  return bool(texture);
}

bool is_orthographic(const Matrix4d& p) {
  // A usual perspective matrix has the bottom row (0, 0, -1, 0), which gives m = 1, far above the
  // tolerance.
  const double m = std::max({std::fabs(p[3][0]), std::fabs(p[3][1]), std::fabs(p[3][2]), std::fabs(p[3][3] - 1.0)});
  return m < 1e-6;
}

// --- RenderPipelineHelper ----------------------------------------------------------

bool RenderPipelineHelper::init(const metal::Device&, const metal::RenderPipelineDescriptor&) { return true; }

bool RenderPipelineHelper::update_descriptor(const metal::RenderPipelineDescriptor& d,
                                             const metal::RenderPassDescriptorView& pass) {
  const metal::TextureView colour = pass.colorAttachments().at(0).texture();
  const metal::TextureView depth = pass.depthAttachment().texture();
  const metal::TextureView stencil = pass.stencilAttachment().texture();
  // A missing attachment counts as MTLPixelFormatInvalid, which is also what a new descriptor
  // holds, so the comparison below needs no special case for it.
  const MTLPixelFormat colour_format = colour ? colour.pixelFormat() : MTLPixelFormatInvalid;
  const MTLPixelFormat depth_format = depth ? depth.pixelFormat() : MTLPixelFormatInvalid;
  const MTLPixelFormat stencil_format = stencil ? stencil.pixelFormat() : MTLPixelFormatInvalid;
  const metal::RenderPipelineColorAttachmentDescriptor attachment = d.colorAttachments().at(0);
  if (attachment.pixelFormat() == colour_format && d.depthAttachmentPixelFormat() == depth_format &&
      d.stencilAttachmentPixelFormat() == stencil_format)
    return false;
  d.setRasterSampleCount(colour ? colour.sampleCount() : 1);
  attachment.setPixelFormat(colour_format);
  d.setDepthAttachmentPixelFormat(depth_format);
  d.setStencilAttachmentPixelFormat(stencil_format);
  return true;
}

// The result is borrowed from `state`: it is good until the state is remade or released. Callers
// therefore follow the device before asking for it, not after.
metal::RenderPipelineStateT<metal::Borrowed> RenderPipelineHelper::pipeline_state(
    const metal::Device& device, const metal::RenderPassDescriptorView& pass) {
  using View = metal::RenderPipelineStateT<metal::Borrowed>;
  if (!device || !pass) return View();
  if (!descriptor) {
    descriptor = metal::RenderPipelineDescriptor::create();
    if (!init(device, descriptor)) {
      // Without this, the next call would find a descriptor, skip init and build a pipeline from
      // missing functions. Dropping it makes the next draw load them again.
      descriptor.reset();
      return View();
    }
  }
  const bool changed = update_descriptor(descriptor, pass);
  // Unchanged formats are not enough: after a failed creation the descriptor already matches the
  // pass but `state` is null, and the creation has to be tried again.
  if (!changed && state) return state;
  state = device.newRenderPipelineStateWithDescriptor(descriptor);
  return state;
}

// The descriptor goes too, since it holds functions made from the old device's library; the next
// pipeline_state call runs init again.
void RenderPipelineHelper::release() {
  state.reset();
  descriptor.reset();
}

// --- VolumeSlicingBase -------------------------------------------------------------

int VolumeSlicingBase::slice_count(double depth_extent, float spacing) {
  // An extent of 10 with a spacing of 0.3 gives ceil(33.3) = 34 slices. A spacing of 0 gives
  // infinity, or NaN when the extent is 0 too, and ends as 1. The tests come before the cast
  // because converting a double outside int's range is undefined.
  const double ratio = std::ceil(depth_extent / double(spacing));
  if (!std::isfinite(ratio)) return 1;
  if (ratio < 2.0) return 2;
  return ratio > double(kMaxSlices) ? kMaxSlices : int(ratio);
}

bool VolumeSlicingBase::update_vertex_data(const SliceGeometry& g, const ContainerRenderInfo& r,
                                           const Matrix4d& model_view) {
  polygon_.reserve(8);
  if (r.slice_mode == 3) {
    vertices.clear();
    const float density = r.slices_per_voxel;
    // The floor of 0.001 keeps the spacing at no more than 1000 voxels. A voxel size of 0.5 at 2
    // slices per voxel gives 0.25. A density or voxel size of zero leads to the single slice
    // below.
    const float spacing = density > 0.0f ? r.data_voxel_size / std::max(density, 0.001f) : 0.0f;
    if (density > 0.0f && spacing > 0.0f) {
      const int n = slice_count(g.depth_extent, spacing);
      // 18 is 3 x (8 - 2), the vertices of a fanned eight-corner polygon, in step with the
      // reserve(8) above. A plane cuts a box in at most six corners, so this is ample room.
      vertices.reserve(size_t(18) * size_t(n));
      for (int i = 0; i < n; ++i) {
        // t falls as i grows, which puts the farthest slice first in the list; blending depends on
        // that order. The half places each slice in the middle of its layer, off the ends of the
        // range: n = 4 gives 0.875, 0.625, 0.375, 0.125.
        const float t = (float(n - 1 - i) + 0.5f) / float(n);
        g.slice_polygon(double(t), polygon_);
        append_triangle_fan(vertices, polygon_);
      }
    } else {
      vertices.reserve(18);
      g.slice_polygon(double(r.slice_position), polygon_);
      append_triangle_fan(vertices, polygon_);
    }
  } else {
    // The axis comes back counted from 1 and with a sign: -3 becomes index 2. The sign does not
    // matter for a single cross-section.
    const int axis = std::abs(major_view_axis(model_view, false)) - 1;
    polygon_.clear();
    slice_quads(axis, polygon_, r.data_box, r.slice_position);
    vertices.clear();
    vertices.reserve(18);
    append_triangle_fan(vertices, polygon_);
  }
  // An empty list is passed on as well, so that the previous draw's buffer is dropped instead of
  // drawn again.
  return upload_vertices(vertices.data(), vertices.size());
}

// One key serves both kinds of table. Anything that comes to influence a table must be added here,
// or update_transfer_tex will keep a stale texture.
uint64_t VolumeSlicingBase::transfer_key_of(const ContainerRenderInfo& r, float sampling_step) {
  Fnv1Hash h;
  h.add(r.opacity);
  h.add(sampling_step);
  h.add(r.value_scale);
  h.add(r.value_offset);
  // The table's domain and slopes change its lookups as much as its samples.
  const DiscreteFunction1D<Vec4f>& t = r.color_table;
  h.add(t.x_min);
  h.add(t.x_max);
  h.add(t.width);
  h.add(t.low_slope);
  h.add(t.high_slope);
  h.add(uint64_t(t.samples.size()));
  h.add_bytes(t.samples.data(), t.samples.size() * sizeof(Vec4f));
  if (r.opacity_spline) {
    // The count is added even when it is zero, so a spline without knots still hashes differently
    // from no spline. Knots go in member by member, which keeps padding bytes out of the key.
    h.add(uint64_t(r.opacity_spline->knots().size()));
    for (const RationalSpline::Knot& k : r.opacity_spline->knots()) {
      h.add(k.x);
      h.add(k.y);
      h.add(k.in_scale);
      h.add(k.out_scale);
      h.add(k.aux);
      h.add(k.w);
      h.add(k.in_mode);
      h.add(k.out_mode);
    }
  }
  return h.value();
}

// --- VolumeSlicing -----------------------------------------------------------------

bool VolumeSlicing::Pipeline::init(const metal::Device& device, const metal::RenderPipelineDescriptor& d) {
  return set_shader_functions(device, d, vertex_function, fragment_function,
                              {kNoLibrary, kNoVertexShader + vertex_function + "'",
                               kNoFragmentShader + fragment_function + "'"});
}

bool VolumeSlicing::Pipeline::update_descriptor(const metal::RenderPipelineDescriptor& d,
                                                const metal::RenderPassDescriptorView& pass) {
  // The blend settings stay in the descriptor, so they need setting only along with new formats.
  // Returning true afterwards is what makes pipeline_state build a state that includes them.
  if (!RenderPipelineHelper::update_descriptor(d, pass)) return false;
  const metal::RenderPipelineColorAttachmentDescriptor attachment = d.colorAttachments().at(0);
  attachment.setBlendingEnabled(true);
  // Metal's default source factor is one, so the shader's colour has to be already multiplied by
  // its alpha: 0.2 at alpha 0.25 over 0.4 gives 0.2 + 0.75 x 0.4 = 0.5.
  attachment.setDestinationRGBBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
  attachment.setDestinationAlphaBlendFactor(MTLBlendFactorOneMinusSourceAlpha);
  return true;
}

// The order must match PipelineIndex: perspective before orthographic, and within each the plain
// fragment function before the pre-integrated one.
VolumeSlicing::VolumeSlicing()
    : pipelines{Pipeline(kVertexPersp, kFragment), Pipeline(kVertexPersp, kPreintFragment),
                Pipeline(kVertexOrtho, kFragment), Pipeline(kVertexOrtho, kPreintFragment)} {}

void VolumeSlicing::release_objects() {
  for (Pipeline& p : pipelines) p.release();
  vertex_buffer.reset();
  channel_texture.reset();
  channel_sampler.reset();
  transfer_texture.reset();
  // Needed along with the reset: update_channel_tex trusts a matching key without looking at the
  // texture, so a key left behind would keep the channel from being uploaded to the new device.
  channel_key = 0;
  transfer_key = 0;
  linear_filter = true;
}

void VolumeSlicing::draw(const metal::RenderCommandEncoder& encoder, const metal::RenderPassDescriptorView& pass,
                         const Matrix4d& projection, const Matrix4d& model_view, const ContainerRenderInfo& r) {
  // The host's drawing thread must not see an exception: a draw that
  // raises one (the memory for its tables, say) draws nothing, and the next
  // one tries again, since the keys of what failed were cleared first.
  try {
    encode(encoder, pass, projection, model_view, r);
    // Any return without an exception counts, including one where encode logged a failure and drew
    // nothing.
    raised_draws.succeeded();
  } catch (const std::exception& e) {
    raised_draws.failed(kDrawException + std::string(e.what()));
  } catch (...) {
    raised_draws.failed(kDrawUnknownException);
  }
}

void VolumeSlicing::encode(const metal::RenderCommandEncoder& encoder, const metal::RenderPassDescriptorView& pass,
                           const Matrix4d& projection, const Matrix4d& model_view, const ContainerRenderInfo& r) {
  // Must come first, since every object below is made from `device`.
  follow_device(device, encoder, [this] { release_objects(); });

  const bool ortho = is_orthographic(projection);
  // The orthographic pair starts at 2, so an orthographic view with an opacity spline takes
  // pipeline 3.
  const int index = (ortho ? kOrthographic : kPerspective) + (r.opacity_spline ? 1 : 0);
  const metal::RenderPipelineStateT<metal::Borrowed> state = pipelines[index].pipeline_state(device, pass);
  if (!state) {
    log_error(kNoPipelineState);
    return;
  }

  const SliceGeometry geometry(first_three_rows(model_view), r.data_box);
  if (!update_vertex_data(geometry, r, model_view)) {
    log_error(kVertexDataFailed);
    return;
  }
  // Success without a buffer means that no slice cuts the box. That is no error, so it ends
  // without a log line; the sampler and texture tests below follow the same pattern.
  if (!vertex_buffer) return;
  if (!update_channel_sampler(r)) {
    log_error(kSamplerFailed);
    return;
  }
  if (!channel_sampler) return;
  if (!update_channel_tex(r)) {
    log_error(kChannelFailed);
    return;
  }
  if (!channel_texture) return;
  // One value feeds both the transfer table and the shader constants, so the two agree on the
  // slice distance.
  const float step = r.sampling_step();
  if (!update_transfer_tex(r, step)) {
    log_error(kTransferFailed);
    return;
  }
  if (!transfer_texture) return;

  // Zeroed as a whole, so the trailing `unused` floats reach the shader as zeros.
  SliceConstants constants{};
  // Column-vector order: a box position goes through the model-view matrix first, then the
  // projection.
  store_columns(projection * model_view, constants.model_view_projection);
  store_columns(inverse(model_view), constants.inverse_model_view);
  const Matrix4f to_texture = box_to_unit_cube(r.data_box);
  for (int k = 0; k < 16; ++k) constants.box_to_texture[k] = to_texture[k % 4][k / 4];
  constants.sampling_step = step;
  const float mapping[2] = {r.value_scale, r.value_offset};

  encoder.setRenderPipelineState(state);
  encoder.setVertexBuffer(vertex_buffer, 0, 0);
  encoder.setVertexBytes(&constants, sizeof constants, 1);
  encoder.setFragmentBytes(mapping, sizeof mapping, 0);
  encoder.setFragmentTexture(channel_texture, 0);
  encoder.setFragmentTexture(transfer_texture, 1);
  encoder.setFragmentSamplerState(channel_sampler, 0);
  // The length is in bytes and a vertex is three packed floats, 12 bytes: a 288-byte buffer draws
  // 24 vertices, or 8 triangles.
  encoder.drawPrimitives(MTLPrimitiveTypeTriangle, 0, vertex_buffer.length() / 12);
}

bool VolumeSlicing::upload_vertices(const Vec3f* first, size_t count) {
  // The old buffer is replaced, not overwritten, because the GPU may still be reading it for an
  // earlier frame.
  vertex_buffer.reset();
  // Metal does not make zero-length buffers, so an empty list is reported as success with a null
  // buffer.
  if (count == 0) return true;
  vertex_buffer = device.newBufferWithBytes(first, count * 12, MTLResourceStorageModeManaged);
  return bool(vertex_buffer);
}

bool VolumeSlicing::update_channel_sampler(const ContainerRenderInfo& r) {
  if (channel_sampler && linear_filter == r.linear_filter) return true;
  const metal::SamplerDescriptor d = metal::SamplerDescriptor::create();
  const MTLSamplerMinMagFilter filter = r.linear_filter ? MTLSamplerMinMagFilterLinear : MTLSamplerMinMagFilterNearest;
  d.setMinFilter(filter);
  d.setMagFilter(filter);
  // Lookups outside the volume read a channel value of 0 instead of repeating the border voxel.
  // With linear filtering, the outer half voxel therefore fades towards 0.
  d.setRAddressMode(MTLSamplerAddressModeClampToZero);
  d.setSAddressMode(MTLSamplerAddressModeClampToZero);
  d.setTAddressMode(MTLSamplerAddressModeClampToZero);
  channel_sampler = device.newSamplerStateWithDescriptor(d);
  // Recorded even if the creation failed; the null sampler alone makes the next draw try again.
  linear_filter = r.linear_filter;
  return bool(channel_sampler);
}

bool VolumeSlicing::update_channel_tex(const ContainerRenderInfo& r) {
  if (r.signature == channel_key) return true;
  // Cleared before any work, so a failure or exception further down cannot leave a key that
  // vouches for contents that were not uploaded.
  channel_key = 0;
  const int nx = r.field.nx(), ny = r.field.ny(), nz = r.field.nz();
  if (std::max({nx, ny, nz}) < 1 || r.field.memory_type() != FIELD_MEMORY_CPU) {
    // The key stays 0, so a later draw with a nonzero signature examines the field again.
    // Returning true lets encode stop without an error line.
    channel_texture.reset();
    return true;
  }
  if (!ensure_texture(device, channel_texture, MTLTextureType3D, MTLPixelFormatR32Float, NSUInteger(nx),
                      NSUInteger(ny), NSUInteger(nz)))
    return false;
  MField field = r.field;
  const FieldT<float>& grid = field.cpu();
  // The stride counts floats and can exceed the width: 5 voxels at a stride of 8 make rows of 32
  // bytes, and with 6 rows a plane takes 192 bytes.
  const NSUInteger row = NSUInteger(grid.stride()) * 4;
  const NSUInteger image = grid.nz() <= 1 ? 0 : NSUInteger(grid.ny()) * row;
  channel_texture.replaceRegionSlice(MTLRegionMake3D(0, 0, 0, NSUInteger(grid.nx()), NSUInteger(grid.ny()),
                                                     NSUInteger(grid.nz())),
                                     0, 0, grid.data(), row, image);
  channel_key = r.signature;
  return true;
}

bool VolumeSlicing::update_transfer_tex(const ContainerRenderInfo& r, float step) {
  const uint64_t key = transfer_key_of(r, step);
  // The texture is tested along with the key, since an empty table leaves none behind.
  if (transfer_texture && key == transfer_key) return true;
  transfer_key = 0;
  // The same condition picks the pipeline in encode. The two must stay in step, because the
  // pre-integrated fragment function reads a 2-D table and the plain one a 1-D table.
  if (r.opacity_spline) {
    r.preintegrate_transfer_map(preint_table);
    const NSUInteger w = NSUInteger(preint_table.nx()), h = NSUInteger(preint_table.ny()),
                     d = NSUInteger(preint_table.nz());
    if (w == 0 || h == 0 || d == 0) {  // an empty table gives no texture
      transfer_texture.reset();
      return true;
    }
    if (!ensure_texture(device, transfer_texture, MTLTextureType2D, MTLPixelFormatRGBA32Float, w, h, 1)) return false;
    // A sample is four floats, 16 bytes, so a stride of 256 gives rows of 4096 bytes.
    const NSUInteger row = NSUInteger(preint_table.stride()) * 16;
    transfer_texture.replaceRegionSlice(MTLRegionMake3D(0, 0, 0, w, h, d), 0, 0, preint_table.data(), row,
                                        d <= 1 ? 0 : h * row);
  } else {
    // The table is made for one slice distance, so a change of sampling step rebuilds it even if
    // the colours stay the same.
    scale_transfer_to_step(step_table_, r.color_table, step, r.opacity);
    const NSUInteger n = NSUInteger(step_table_.samples.size());
    if (n == 0) {  // an empty transfer function gives no texture
      transfer_texture.reset();
      return true;
    }
    if (!ensure_texture(device, transfer_texture, MTLTextureType1D, MTLPixelFormatRGBA32Float, n, 1, 1))
      return false;
    transfer_texture.replaceRegion(MTLRegionMake3D(0, 0, 0, n, 1, 1), 0, step_table_.samples.data(), 16 * n);
  }
  // Set last: if building a table raises or making its texture fails, the key is still 0 and the
  // next draw starts over.
  transfer_key = key;
  return true;
}

// --- BoxRenderer ---------------------------------------------------------------------

bool BoxRenderer::Pipeline::init(const metal::Device& device, const metal::RenderPipelineDescriptor& d) {
  return set_shader_functions(device, d, kBoxVertex, kBoxFragment,
                              {kBoxNoLibrary, kBoxNoVertexShader, kBoxNoFragmentShader});
}

void BoxRenderer::release_objects() {
  pipeline.release();
  vertex_buffer.reset();
  index_buffer.reset();
}

bool BoxRenderer::init_buffers() {
  // Each buffer is made only while it is null, so after a failure the next draw makes just what is
  // missing. The contents are constant: a different box changes the matrix in draw, not the
  // corners.
  if (!vertex_buffer) {
    vertex_buffer = device.newBufferWithBytes(kBoxCorners, sizeof kBoxCorners, MTLResourceStorageModeManaged);
    if (!vertex_buffer) {
      log_error(kBoxNoVertexBuffer);
      return false;
    }
  }
  if (!index_buffer) {
    index_buffer = device.newBufferWithBytes(kBoxEdges, sizeof kBoxEdges, MTLResourceStorageModeManaged);
    if (!index_buffer) {
      log_error(kBoxNoIndexBuffer);
      return false;
    }
  }
  return true;
}

void BoxRenderer::draw(const metal::RenderCommandEncoder& encoder, const metal::RenderPassDescriptorView& pass,
                       const float mvp[16], const AABBoxT<double, 3>& box, float r, float g, float b) {
  follow_device(device, encoder, [this] { release_objects(); });
  const metal::RenderPipelineStateT<metal::Borrowed> state = pipeline.pipeline_state(device, pass);
  if (!state) {
    log_error(kBoxNoPipelineState);
    return;
  }
  if (!init_buffers()) {
    log_error(kBoxBuffersFailed);
    return;
  }
  // The unit cube's corners onto the box (all onto one point for an empty
  // box), then through the caller's matrix.
  float S[16] = {};
  // With an empty box the scale and offset stay zero, so every corner lands on the origin and the
  // edges have no length.
  S[15] = 1.0f;
  if (!box.empty()) {
    for (int a = 0; a < 3; ++a) {
      // In column-major order a * 5 is the diagonal (0, 5, 10) and 12 + a the translation. An axis
      // from 2 to 6 gets scale 2 and offset 4, which takes -1 to 2 and +1 to 6.
      S[a * 5] = float((box.max[a] - box.min[a]) * 0.5);
      S[12 + a] = float((box.max[a] + box.min[a]) * 0.5);
    }
  }
  float M[16];
  for (int c = 0; c < 4; ++c)
    for (int row = 0; row < 4; ++row) {
      float s = 0.0f;
      // M = mvp x S with both stored by columns: k runs along a row of mvp and down a column of S.
      // Swapping the factors would apply the box's scale after the projection.
      for (int k = 0; k < 4; ++k) s += mvp[k * 4 + row] * S[c * 4 + k];
      M[c * 4 + row] = s;
    }
  const float colour[4] = {r, g, b, 1.0f};
  encoder.setRenderPipelineState(state);
  encoder.setFragmentBytes(colour, sizeof colour, 0);
  // The slots are the reverse of the slicing pipelines': here the matrix is at index 0 and the
  // positions are at index 1.
  encoder.setVertexBytes(M, sizeof M, 0);
  encoder.setVertexBuffer(vertex_buffer, 0, 1);
  // 24 indices, two for each of the twelve edges. The index type must match the uint16_t elements
  // of kBoxEdges.
  encoder.drawIndexedPrimitives(MTLPrimitiveTypeLine, 24, MTLIndexTypeUInt16, index_buffer, 0);
}

}  // namespace vlx
