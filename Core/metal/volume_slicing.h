#pragma once
// The GPU framework's viewport preview: one channel of a frame drawn as a
// stack of view-aligned slices (or one slice across the major view axis),
// each textured from a 3-D texture of the channel and coloured through a
// transfer texture, blended back to front; and the outline of a box as
// twelve lines. Both draw into an encoder that the caller opened on the
// host's render pass, on the drawing thread, and make their objects lazily
// on the first draw of a device.
//
// The six shader functions live in the library "libs/default.metallib" in
// the plug-in's directory (sources: Core/metal/shaders). The slicing
// pipelines take vertex buffer 0 (packed float3 box positions, a triangle
// list), vertex bytes 1 (the 208-byte block of SliceConstants), fragment
// bytes 0 (value scale and offset), fragment texture 0 (the channel, R32
// float), fragment texture 1 (the transfer table, RGBA32 float: 1-D, or
// 256 x 256 pre-integrated) and fragment sampler 0 (the channel's).
#include <cstdint>
#include <string>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/matrix.h"
#include "Core/math/vector.h"
#include "Core/metal/metal_objects.h"
#include "Core/rendering/preview_render.h"
#include "Core/rendering/slice_geometry.h"

namespace vlx {

// The slicing pipelines' vertex constants, as the shaders read them.
struct SliceConstants {
  float model_view_projection[16];  // projection x model-view, by columns
  float inverse_model_view[16];
  float box_to_texture[16];  // the data box onto [0, 1]^3
  float sampling_step;       // box units; 0 for a single slice
  float unused[3];
};
static_assert(sizeof(SliceConstants) == 208);

// The shader library file.
std::string shader_library_path();

// Appends the fan triangulation (p0, pj, pj+1) of a convex polygon:
// 3 (k - 2) vertices for k points, none for fewer than three.
void append_triangle_fan(std::vector<Vec3f>& list, const std::vector<Vec3f>& polygon);

// Keeps `texture` when its type, format and size match, else makes a new
// one; false when that failed.
bool ensure_texture(const metal::Device& device, metal::Texture& texture, MTLTextureType type, MTLPixelFormat format,
                    NSUInteger width, NSUInteger height, NSUInteger depth);

// True when the projection's bottom row is (0, 0, 0, 1) to within 1e-6.
bool is_orthographic(const Matrix4d& projection);

// A pipeline state made from a descriptor that follows the render pass's
// attachment formats.
class RenderPipelineHelper {
 public:
  virtual ~RenderPipelineHelper() = default;
  // Sets the descriptor's functions; false (logged) when that failed.
  virtual bool init(const metal::Device& device, const metal::RenderPipelineDescriptor& descriptor);
  // Follows the pass's colour, depth and stencil formats; true when they
  // changed.
  virtual bool update_descriptor(const metal::RenderPipelineDescriptor& descriptor,
                                 const metal::RenderPassDescriptorView& pass);
  // The state for the pass, made again when the formats changed; null
  // when it cannot be made.
  metal::RenderPipelineStateT<metal::Borrowed> pipeline_state(const metal::Device& device,
                                                              const metal::RenderPassDescriptorView& pass);
  void release();

  metal::RenderPipelineDescriptor descriptor;
  metal::RenderPipelineState state;
};

// The log of a container's draws that raise: the first of them leaves its
// line, the next line only comes after a draw has succeeded, so that a draw
// that raises on every redraw does not fill the log.
class DrawFailureLog {
 public:
  // Logs `text` (error level) unless an earlier failure was logged and no
  // draw has succeeded since.
  void failed(const std::string& text);
  void succeeded() { failing_ = false; }
  bool failing() const { return failing_; }

 private:
  bool failing_ = false;
};

// The part of the slicer that needs no GPU objects: the slice vertices
// and the keys of what the textures hold.
class VolumeSlicingBase {
 public:
  virtual ~VolumeSlicingBase() = default;
  virtual bool upload_vertices(const Vec3f* first, size_t count) = 0;

  // Fills `vertices` with the triangles of the record's slices and uploads
  // them: view-aligned slices back to front (slice mode 3), else the one
  // cross-section at the slice position across the major view axis.
  bool update_vertex_data(const SliceGeometry& geometry, const ContainerRenderInfo& record,
                          const Matrix4d& model_view);
  // The number of view-aligned slices for a depth extent and spacing:
  // ceil(extent / spacing), at least 2 and at most kMaxSlices; 1 when the
  // ratio is not finite.
  static int slice_count(double depth_extent, float spacing);
  // FNV-1 over everything the transfer texture is made of.
  static uint64_t transfer_key_of(const ContainerRenderInfo& record, float sampling_step);

  static constexpr int kMaxSlices = 4096;

  std::vector<Vec3f> vertices;
  uint64_t channel_key = 0;
  bool linear_filter = true;
  uint64_t transfer_key = 0;
  FieldT<Vec4f> preint_table;

 protected:
  std::vector<Vec3f> polygon_;
};

class VolumeSlicing : public VolumeSlicingBase {
 public:
  class Pipeline : public RenderPipelineHelper {
   public:
    Pipeline(std::string vertex, std::string fragment)
        : vertex_function(std::move(vertex)), fragment_function(std::move(fragment)) {}
    bool init(const metal::Device& device, const metal::RenderPipelineDescriptor& descriptor) override;
    // As the base, and blends a slice over the pass: destination factors
    // one minus source alpha.
    bool update_descriptor(const metal::RenderPipelineDescriptor& descriptor,
                           const metal::RenderPassDescriptorView& pass) override;

    std::string vertex_function;
    std::string fragment_function;
  };

  enum PipelineIndex { kPerspective = 0, kPerspectivePreintegrated, kOrthographic, kOrthographicPreintegrated };

  VolumeSlicing();

  // Encodes the record's volume, or nothing. Failures are logged (one line)
  // and encode nothing; the next draw tries again. A draw that raises is
  // logged through raised_draws: once for draws that raise one after the
  // other. Matrices map box coordinates (model-view) and view space
  // (projection).
  void draw(const metal::RenderCommandEncoder& encoder, const metal::RenderPassDescriptorView& pass,
            const Matrix4d& projection, const Matrix4d& model_view, const ContainerRenderInfo& record);

  bool upload_vertices(const Vec3f* first, size_t count) override;
  bool update_channel_sampler(const ContainerRenderInfo& record);
  bool update_channel_tex(const ContainerRenderInfo& record);
  bool update_transfer_tex(const ContainerRenderInfo& record, float sampling_step);

  // Drops every object made so far and forgets the keys; done when the
  // encoder's device changes, since objects of one device cannot be used
  // with another.
  void release_objects();

  metal::Device device;
  Pipeline pipelines[4];
  metal::Buffer vertex_buffer;
  metal::Texture channel_texture;
  metal::SamplerState channel_sampler;
  metal::Texture transfer_texture;
  // The draws that raised, of this slicer and of what its owner draws
  // before it in the same draw of a container.
  DrawFailureLog raised_draws;

 private:
  // The body of draw, which may raise.
  void encode(const metal::RenderCommandEncoder& encoder, const metal::RenderPassDescriptorView& pass,
              const Matrix4d& projection, const Matrix4d& model_view, const ContainerRenderInfo& record);

  DiscreteFunction1D<Vec4f> step_table_;
};

class BoxRenderer {
 public:
  class Pipeline : public RenderPipelineHelper {
   public:
    bool init(const metal::Device& device, const metal::RenderPipelineDescriptor& descriptor) override;
  };

  // Encodes the twelve edges of the box, `mvp` (16 floats by columns) mapping
  // the box's space to the screen, in the colour (r, g, b).
  void draw(const metal::RenderCommandEncoder& encoder, const metal::RenderPassDescriptorView& pass,
            const float mvp[16], const AABBoxT<double, 3>& box, float r, float g, float b);
  bool init_buffers();
  void release_objects();

  Pipeline pipeline;
  metal::Device device;
  metal::Buffer vertex_buffer;
  metal::Buffer index_buffer;
};

}  // namespace vlx
