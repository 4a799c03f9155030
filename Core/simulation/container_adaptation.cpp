// Container adaptation: the grid box follows the sources and the content,
// grows where the velocity and the divergence sources carry the fluid, and
// an up-resolution run takes the scaled box of its source frames.
#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "Core/io/cache_frame_guard.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

std::string box_text(const AABBoxT<int, 3>& b) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  print_box(os, b);
  return os.str();
}

// A voxel index from a double, limited to the int range first.
int to_voxel(double x) { return int(std::min(std::max(x, -2147483647.0), 2147483647.0)); }

// Both empty, or the same six values.
bool same_box(const AABBoxT<int, 3>& a, const AABBoxT<int, 3>& b) { return (a.empty() && b.empty()) || a == b; }

}  // namespace

void SimulationPipelineManager::add_source_bounds(const AABBoxT<int, 3>& box) {
  AABBoxT<int, 3> b = box;
  if (!b.empty() && params.snap_closed_sides) {
    // A source near a closed wall keeps the grid against that wall.
    const AABBoxT<int, 3>& c = params.container_bounds;
    for (int a = 0; a < 3; ++a) {
      if (params.open_sides[2 * a] == 0) b.min[a] = std::min(b.min[a], c.min[a]);
      if (params.open_sides[2 * a + 1] == 0) b.max[a] = std::max(b.max[a], c.max[a]);
    }
  }
  source_bounds.expand(b);
  AABBoxT<int, 3> next = params.voxel_bounds;
  if (next.empty()) {
    if (!b.empty())
      for (int a = 0; a < 3; ++a) {
        next.min[a] = b.min[a] - 1;
        next.max[a] = b.max[a] + 1;
      }
  } else {
    next.expand(b);
  }
  adapt_container(next);
}

void SimulationPipelineManager::update_container_bounds(const AABBoxT<int, 3>& box, double seconds) {
  if (params.upres) {
    seqcache::EntryHandle handle = params.get_upres_source_frame();
    const std::shared_ptr<CacheFrameGuard> guard = handle.get<CacheFrameGuard>();
    const AABBoxT<int, 3> s = guard ? guard->voxel_bounds() : AABBoxT<int, 3>();
    if (s.empty()) {
      // A frame the source cache does not hold: keep the present box.
      log_message("upres: no source box for frame " + std::to_string(params.current_frame.frame + 1) +
                      ", keeping " + box_text(params.voxel_bounds),
                  LogLevel::Warning);
      return;
    }
    const int f = params.upres_factor;
    AABBoxT<int, 3> next;
    for (int a = 0; a < 3; ++a) {
      next.min[a] = (s.min[a] + 1) * f - 1;
      next.max[a] = s.max[a] * f;
    }
    log_message("upres " + box_text(s) + " => " + box_text(next), LogLevel::Detail);
    adapt_container(next);
    return;
  }
  if (!params.adaptive_container) {
    adapt_container(AABBoxT<int, 3>());
    return;
  }
  AABBoxT<int, 3> next = source_bounds;
  next.expand(box);
  for (const auto& m : modules) {
    AABBoxT<int, 3> content;
    m->content_bounds(content);
    next.expand(content);
  }
  if (!next.empty()) {
    if (velocity) velocity->extend_box_by_motion(next, seconds);
    for (int a = 0; a < 3; ++a) {
      next.min[a] -= 1;
      next.max[a] += 1;
    }
  }
  adapt_container(next);
}

void SimulationPipelineManager::adapt_container(AABBoxT<int, 3> box) {
  if (!params.upres) {
    if (params.adaptive_container) {
      const AABBoxT<int, 3>& c = params.container_bounds;
      for (int a = 0; a < 3; ++a) {
        box.min[a] = std::max(box.min[a], c.min[a]);
        box.max[a] = std::min(box.max[a], c.max[a]);
      }
      // A grid at most one voxel thick vanishes instead.
      const VectorT<int, 3> d = box_dims(box);
      if (box.empty() || std::min({d[0], d[1], d[2]}) <= 1) box = AABBoxT<int, 3>();
    } else {
      box = params.container_bounds;
    }
  }
  if (same_box(box, params.voxel_bounds)) return;
  const VectorT<int, 3> n = box_dims(box);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "Adapting container: " << box_text(box) << " = [" << n[0] << "," << n[1] << "," << n[2] << "]";
  log_message(os.str(), LogLevel::Info);
  VectorT<int, 3> offset{{0, 0, 0}};
  if (!box.empty() && !params.voxel_bounds.empty()) offset = box.min - params.voxel_bounds.min;
  params.voxel_bounds = box;
  for (const auto& m : modules) m->container_changed(offset);
  // The manager's own work fields keep their world place; the solid fields
  // are rebuilt after every adaptation.
  const VectorT<int, 3> dims[4] = {
      n, {{n[0] + 1, n[1], n[2]}}, {{n[0], n[1] + 1, n[2]}}, {{n[0], n[1], n[2] + 1}}};
  MField* work[4] = {&divergence_source, &source_velocity_u, &source_velocity_v, &source_velocity_w};
  for (int i = 0; i < 4; ++i)
    if (work[i]->has_data()) work[i]->resize_shifted(offset, dims[i], 0.0f);
}

void SimulationPipelineManager::adapt_to_content() {
  AABBoxT<int, 3> box;
  if (params.adaptive_container) {
    const VectorT<int, 3> n = box_dims(params.voxel_bounds);
    MField divergence;
    make_mfield(divergence, thread_uses_gpu(current_thread_id()) ? 1 : 0, n[0], n[1], n[2]);
    divergence.zero();
    if (add_divergence(divergence)) {
      const AABBoxT<int, 3> active = find_active_box(divergence, 0.0);
      if (!active.empty()) {
        const double s = double(sum(divergence));
        double cells = 1.0;
        for (int a = 0; a < 3; ++a) cells *= double(active.max[a] - active.min[a] + 1);
        const double grown = cells + s * params.step_duration;
        if (grown > cells) {
          // The box grows so that its volume follows the expansion.
          double c[3], d[3];
          for (int a = 0; a < 3; ++a) {
            c[a] = (double(active.min[a]) + double(active.max[a])) / 2.0;
            d[a] = double(active.max[a]) - c[a];
          }
          const double g = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * (grown / cells) -
                           std::max({d[0], d[1], d[2]});
          for (int a = 0; a < 3; ++a) {
            const double half = d[a] + g;
            box.min[a] = to_voxel(params.voxel_bounds.min[a] + std::floor(c[a] - half));
            box.max[a] = to_voxel(params.voxel_bounds.min[a] + std::ceil(c[a] + half));
          }
        }
      }
    }
  } else {
    box = params.voxel_bounds;
  }
  update_container_bounds(box, params.step_duration);
}

}  // namespace vlx
