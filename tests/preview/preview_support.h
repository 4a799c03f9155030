#pragma once
// Shared pieces of the preview tests: a render pass of the GPU framework's
// stand-in with its device and queue, an encoder over it whose commands are
// returned once committed, and render records of small in-memory frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/matrix.h"
#include "Core/math/mfield.h"
#include "Core/metal/metal_objects.h"
#include "Core/rendering/preview_render.h"
#include "Platform/metal/metal_fake.h"

namespace preview_test {

using vlx::Matrix4d;
using vlx::Vec3d;
using vlx::Vec3f;
using vlx::Vec4f;

// A device with a colour and a depth target and a pass over them, and a
// command queue.
struct MetalTarget {
  explicit MetalTarget(const char* name, MTLPixelFormat colour_format = MTLPixelFormatBGRA8Unorm, int width = 64,
                       int height = 48) {
    device = metal_fake::new_device(name);
    colour = metal_fake::new_texture(device, MTLTextureType2D, colour_format, NSUInteger(width), NSUInteger(height), 1);
    depth = metal_fake::new_texture(device, MTLTextureType2D, MTLPixelFormatDepth32Float, NSUInteger(width),
                                    NSUInteger(height), 1);
    pass = metal_fake::new_render_pass(colour, depth, nullptr);
    queue = metal_fake::new_command_queue(device);
  }
  ~MetalTarget() {
    for (void* o : {queue, pass, depth, colour, device}) metal_fake::release(o);
  }
  MetalTarget(const MetalTarget&) = delete;
  MetalTarget& operator=(const MetalTarget&) = delete;

  vlx::metal::RenderPassDescriptorView pass_view() const { return vlx::metal::RenderPassDescriptorView::adopt(pass); }

  // Opens an encoder on the pass, lets `body` encode, ends and commits;
  // the commands of that pass.
  std::vector<metal_fake::Command> encode(const std::function<void(const vlx::metal::RenderCommandEncoder&)>& body) {
    const vlx::metal::CommandQueueView q = vlx::metal::CommandQueueView::adopt(queue);
    const vlx::metal::CommandBuffer cb = q.commandBuffer();
    const vlx::metal::RenderCommandEncoder e = cb.renderCommandEncoderWithDescriptor(pass_view());
    body(e);
    e.endEncoding();
    cb.commit();
    const std::vector<metal_fake::CommittedBuffer> all = metal_fake::committed();
    std::vector<metal_fake::Command> commands = all.back().passes.at(0).commands;
    commands.pop_back();  // endEncoding
    return commands;
  }

  void* device = nullptr;
  void* colour = nullptr;
  void* depth = nullptr;
  void* pass = nullptr;
  void* queue = nullptr;
};

// The draw commands among a pass's commands.
inline std::vector<metal_fake::Command> draws(const std::vector<metal_fake::Command>& commands) {
  std::vector<metal_fake::Command> out;
  for (const metal_fake::Command& c : commands)
    if (c.draw) out.push_back(c);
  return out;
}

template <typename T>
std::vector<T> values_of(const std::vector<uint8_t>& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

// A rotation by `degrees` about a unit axis, then a translation.
inline Matrix4d rigid(const Vec3d& axis, double degrees, const Vec3d& t) {
  const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a), k = 1.0 - c;
  const double x = axis[0], y = axis[1], z = axis[2];
  Matrix4d m{};
  const double r[3][3] = {{c + x * x * k, x * y * k - z * s, x * z * k + y * s},
                          {y * x * k + z * s, c + y * y * k, y * z * k - x * s},
                          {z * x * k - y * s, z * y * k + x * s, c + z * z * k}};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m[i][j] = r[i][j];
    m[i][3] = t[i];
  }
  m[3][3] = 1.0;
  return m;
}

// A pinhole projection with the given focal scale, looking down -z, depth
// mapped onto [0, 1] between near and far.
inline Matrix4d perspective(double focal, double aspect, double near, double far) {
  Matrix4d p{};
  p[0][0] = focal / aspect;
  p[1][1] = focal;
  p[2][2] = far / (near - far);
  p[2][3] = near * far / (near - far);
  p[3][2] = -1.0;
  return p;
}

// A parallel projection of the box [-h, h]^2 along -z.
inline Matrix4d orthographic(double h, double aspect, double near, double far) {
  Matrix4d p{};
  p[0][0] = 1.0 / (h * aspect);
  p[1][1] = 1.0 / h;
  p[2][2] = 1.0 / (near - far);
  p[2][3] = near / (near - far);
  p[3][3] = 1.0;
  return p;
}

// A record of an n^3 frame of voxel size h at the voxel box 0 .. n - 1,
// values f(x, y, z), a colour table of `entries` grey-to-colour entries
// over [0, 1] and the value mapping 1, 0.
inline void fill_record(vlx::ContainerRenderInfo& r, int n, float h,
                        const std::function<float(int, int, int)>& f, int entries = 256) {
  auto grid = std::make_shared<vlx::FieldT<float>>(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) (*grid)(x, y, z) = f(x, y, z);
  r.field = vlx::MField(grid);
  r.data_voxel_size = h;
  r.voxel_size = h;
  r.data_box = vlx::AABBoxT<double, 3>(Vec3d::filled(-0.5 * h), Vec3d::filled((n - 0.5) * h));
  r.container_box = r.data_box;
  r.has_data = true;
  r.channel_name = "density";
  r.cache_dir = "/cache";
  r.frame = 7;
  r.signature = r.compute_signature();
  r.color_table.x_min = 0.0;
  r.color_table.x_max = 1.0;
  r.color_table.width = 1.0;
  r.color_table.samples.clear();
  for (int i = 0; i < entries; ++i) {
    const float t = entries > 1 ? float(i) / float(entries - 1) : 0.0f;
    r.color_table.samples.push_back(Vec4f{{1.0f, 0.3f + 0.7f * t, 1.0f - t, 1.0f}});
  }
  r.slices_per_voxel = 1.0f;
  r.opacity = 2.0f;
}

// A smooth blob, zero near the borders.
inline float blob(int n, int x, int y, int z) {
  const double c = 0.5 * (n - 1), s = 0.22 * n;
  const double d2 = ((x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c)) / (s * s);
  return d2 < 4.0 ? float(std::exp(-d2) - std::exp(-4.0)) : 0.0f;
}

}  // namespace preview_test
