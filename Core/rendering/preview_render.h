#pragma once
// What the viewport preview draws of one container for one draw: the
// render record (the displayed channel's field, boxes, display switches,
// colour table, opacity curve and value mapping) with its pre-integrated
// transfer table, and the sampling of colour functions into tables.
#include <cstdint>
#include <memory>
#include <string>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/function1d.h"
#include "Core/math/matrix.h"
#include "Core/math/mfield.h"
#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"

namespace vlx {

// Filled on the drawing thread for one draw (the host side builds it from
// the container object) and read by the slicer and the box renderer.
struct ContainerRenderInfo {
  ContainerRenderInfo() = default;
  ContainerRenderInfo(const ContainerRenderInfo&) = delete;
  ContainerRenderInfo& operator=(const ContainerRenderInfo&) = delete;

  // The pre-integrated transfer table of the opacity curve and the colour
  // table: 256 x 256 texels, row i for the back value i / 255, column j for
  // the front value j / 255, (colour, 1 - exp(-opacity * integral)) of a
  // slab one sampling step deep. Without an opacity curve a 0 x 1 x 1 image.
  void preintegrate_transfer_map(FieldT<Vec4f>& image) const;
  // The sampling step of the slices in box units: the data's voxel size
  // over the slice density (at least 0.001), 0 when the density is not
  // above 0.
  float sampling_step() const;
  // The change detector of the channel: FNV-1 over the channel name, the
  // cache directory, the frame and the preview time.
  uint64_t compute_signature() const;

  std::string channel_name;
  // The cache the frame came from; empty for the live preview.
  std::string cache_dir;
  int32_t frame = -1;
  // Simulation time of a live preview field; 0 for cached frames.
  double preview_time = 0.0;
  uint64_t signature = 0;
  // Box coordinates to the host object's space, in the drawing's units.
  Matrix4d transform{};
  AABBoxT<double, 3> container_box;
  AABBoxT<double, 3> data_box;
  float voxel_size = 1.0f;
  float data_voxel_size = 1.0f;
  bool has_data = false;
  bool show_boxes = false;
  float slices_per_voxel = 0.0f;
  // The single slice's position in [0, 1].
  float slice_position = 0.0f;
  // 3: view-aligned slices through the volume; anything else one slice
  // across the major view axis.
  int32_t slice_mode = 3;
  // The transfer scale.
  float opacity = 1.0f;
  MField field;
  bool linear_filter = true;
  // The transfer function: RGBA over the normalised channel value.
  DiscreteFunction1D<Vec4f> color_table;
  // Null in the channel-gradient display.
  std::unique_ptr<RationalSpline> opacity_spline;
  // A channel value v is drawn at table position v * value_scale + value_offset.
  float value_scale = 1.0f;
  float value_offset = 0.0f;
};

// Fills `table` with n samples of colour over [min(a, b), max(a, b)]:
// colour(x) * scale, or colour(x) * (x * scale) when times_position is set.
// Two forms: products in single precision, or formed in double precision and
// narrowed. A table of one sample holds colour(min(a, b)).
void sample_color_function(DiscreteFunction1D<Vec3f>& table, const Function1D<Vec3f>& colour, int n,
                           bool times_position, double a, double b, float scale);
void sample_color_function(DiscreteFunction1D<Vec3f>& table, const Function1D<Vec3f>& colour, int n,
                           bool times_position, double a, double b, double scale);

}  // namespace vlx
