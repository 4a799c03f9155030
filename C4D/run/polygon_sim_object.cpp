#include "C4D/run/polygon_sim_object.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "C4D/run/object_voxelizers.h"
#include "C4D/run/volume_texture.h"
#include "Core/simulation/voxelization.h"
#include "Core/util/parallel.h"

namespace {

using vlx::Affine3f;
using vlx::VectorT;
using Vec3f = VectorT<float, 3>;

// Points per chunk of the point loops (a few nanoseconds each: below some
// hundred thousand points one thread is faster than a team), polygons per
// chunk of the triangle loops (each some voxels of work).
constexpr long kPointGrain = 1L << 16;
constexpr long kPolygonGrain = 4;

Affine3f matrix_to_float(const Matrix& m) {
  Affine3f a;
  a.col[0] = {{float(m.v1.x), float(m.v1.y), float(m.v1.z)}};
  a.col[1] = {{float(m.v2.x), float(m.v2.y), float(m.v2.z)}};
  a.col[2] = {{float(m.v3.x), float(m.v3.y), float(m.v3.z)}};
  a.col[3] = {{float(m.off.x), float(m.off.y), float(m.off.z)}};
  return a;
}

// The object's matrix mapped by the group's world-to-voxel transform, in
// float.
Affine3f object_to_voxels(const BaseObject* op, const vlx::SimulationObjectGroup* group) {
  const Affine3f g = static_cast<Affine3f>(group ? group->world_to_grid : vlx::Affine3d::identity());
  return g * matrix_to_float(op->GetMg());
}

// Without a container box to bound them (an object outside a prepared run;
// a prepared run always has one) a step takes at most 4096 motion samples:
// the side of a cube of 4096^3 floats, 256 GiB a channel, larger than any
// grid a run holds.
constexpr int32_t kSubstepsWithoutGrid = 4096;

// The most motion samples a step of the group's objects takes: the largest
// dimension of the run's container box. A point that crosses the whole
// grid in one step still gets a sample per voxel; a faster one (a point
// thrown far off, a mesh that jumps) gets no more, since each sample is one
// emission pass over the grid and more of them resolve nothing more of the
// grid.
int32_t substep_bound(const vlx::SimulationObjectGroup* group) {
  const auto* g = dynamic_cast<const C4DSimulationObjectGroup*>(group);
  vlx::SimulationPipelineManager* run = g ? g->pipeline() : nullptr;
  if (!run || run->parameters().container_bounds.empty()) return kSubstepsWithoutGrid;
  const vlx::AABBoxT<int, 3>& b = run->parameters().container_bounds;
  int64_t longest = 1;
  for (int a = 0; a < 3; ++a) longest = std::max(longest, int64_t(b.max[a]) - int64_t(b.min[a]) + 1);
  return int32_t(std::min<int64_t>(longest, INT32_MAX));
}

// Two or three axis columns exactly zero.
bool degenerate(const Affine3f& m) {
  int zero = 0;
  for (int c = 0; c < 3; ++c)
    if (m.col[c][0] == 0.0f && m.col[c][1] == 0.0f && m.col[c][2] == 0.0f) ++zero;
  return zero >= 2;
}

bool valid_polygon(const CPolygon& q, int32_t n) {
  return q.a >= 0 && q.b >= 0 && q.c >= 0 && q.d >= 0 && q.a < n && q.b < n && q.c < n && q.d < n;
}

// The host's points as floats into `out` (sized to n), in parallel; the
// box of the points goes into `box`.
void read_points(const Vector* src, int32_t n, std::vector<Vec3f>& out, vlx::AABBoxT<float, 3>* box) {
  out.resize(size_t(std::max(0, n)));
  int lock = 0;
  vlx::parallel_for(0, long(out.size()), kPointGrain, [&](long b, long e) {
    vlx::AABBoxT<float, 3> part;
    for (long i = b; i < e; ++i) {
      const Vec3f p{{float(src[i].x), float(src[i].y), float(src[i].z)}};
      out[size_t(i)] = p;
      if (box) part.expand(p);
    }
    if (box) box->expand_locked(part, lock);
  });
}

int32_t sibling_index(const BaseObject* op) {
  int32_t i = 0;
  for (const BaseObject* p = op->GetPred(); p; p = p->GetPred()) ++i;
  return i;
}

}  // namespace

C4DPolygonSimObject::C4DPolygonSimObject(vlx::SimulationObjectGroup* owner, BaseObject* polygon_object)
    : object(polygon_object) {
  group = owner;
  if (!object) return;
  unique_ip = object->GetUniqueIP();
  own_ip_ = unique_ip > 0;
  BaseObject* parent = object->GetCacheParent();
  if (parent && unique_ip <= 0) unique_ip = parent->GetUniqueIP();
  for (; parent; parent = parent->GetCacheParent()) cache_root = parent;
  if (!cache_root || own_ip_) return;
  // Objects without an IP of their own are found again by where they sit
  // below the cache root: siblings of one cache share their parent's IP.
  BaseObject* node = object;
  while (node && node != cache_root) {
    BaseObject* top = node;
    while (BaseObject* up = top->GetUp()) {
      path_.push_back({2, sibling_index(top)});
      top = up;
    }
    BaseObject* owner_of_cache = top->GetCacheParent();
    if (!owner_of_cache) break;
    path_.push_back({uint8_t(owner_of_cache->GetDeformCache() == top ? 1 : 0), 0});
    node = owner_of_cache;
  }
  std::reverse(path_.begin(), path_.end());
}

BaseObject* C4DPolygonSimObject::find_again() const {
  if (own_ip_) {
    BaseObject* found = nullptr;
    const int32_t ip = unique_ip;
    iterate_scene_graph(
        cache_root, nullptr, [](BaseObject*, BaseObject*&) { return true; },
        [&found, ip](BaseObject* op, BaseObject*) {
          if (op->GetType() != Opolygon || op->GetUniqueIP() != ip) return true;
          found = op;
          return false;
        });
    return found;
  }
  BaseObject* node = cache_root;
  for (const PathStep& s : path_) {
    if (!node) return nullptr;
    node = s.kind == 0 ? node->GetCache() : s.kind == 1 ? node->GetDeformCache() : node->GetDown();
    for (int32_t k = 0; node && k < s.index; ++k) node = node->GetNext();
  }
  return node && node->GetType() == Opolygon ? node : nullptr;
}

void C4DPolygonSimObject::prepare_update() {
  previous_bounds = vlx::AABBoxT<float, 3>();
  if (!object) return;
  previous_obj2vox = object_to_voxels(object, group);
  vlx::SimulationObjectContext* ctx = context();
  if (ctx && ctx->step_duration() == 0.0) {
    vertex_steps.clear();
    return;
  }
  read_points(static_cast<const Vector*>(object->GetTagDataR(Tpoint)), object->GetTagDataCount(Tpoint),
              vertex_steps, &previous_bounds);
}

void C4DPolygonSimObject::read_end_state(BaseObject* op) {
  current_bounds = vlx::AABBoxT<float, 3>();
  current_obj2vox = object_to_voxels(op, group);

  const int32_t n = std::max(0, op->GetTagDataCount(Tpoint));
  const auto* host_points = static_cast<const Vector*>(op->GetTagDataR(Tpoint));
  read_points(host_points, host_points ? n : 0, points, nullptr);

  const int32_t pc = std::max(0, op->GetTagDataCount(Tpolygon));
  const auto* host_polygons = static_cast<const CPolygon*>(op->GetTagDataR(Tpolygon));
  polygons.resize(host_polygons ? size_t(pc) : 0);
  if (!polygons.empty()) std::memcpy(polygons.data(), host_polygons, polygons.size() * sizeof(CPolygon));
  const int32_t np = int32_t(points.size());
  bad_polygons = vlx::parallel_reduce(
      0, long(polygons.size()), 2 * kPointGrain, int64_t(0),
      [&](long b, long e) {
        int64_t bad = 0;
        for (long j = b; j < e; ++j) bad += valid_polygon(polygons[size_t(j)], np) ? 0 : 1;
        return bad;
      },
      [](int64_t a, int64_t b) { return a + b; });

  const vlx::VoxelizationFilter* filter = group ? group->filter.get() : nullptr;
  // Weights of points the map does not reach are 0; coordinates of
  // polygons the uvw tag does not reach are (0, 0, 0).
  const auto* weights = dynamic_cast<const VariableTag*>(op->GetTag(Tvertexmap));
  if (weights && filter && filter->use_vertex_weights && weights->GetDataAddressR()) {
    const size_t have = std::min(size_t(std::max(0, weights->GetDataCount())), points.size());
    vertex_weights.assign(points.size(), 0.0f);
    std::memcpy(vertex_weights.data(), weights->GetDataAddressR(), have * sizeof(float));
  } else {
    vertex_weights.clear();
  }
  const auto* uvw = dynamic_cast<const UVWTag*>(op->GetTag(Tuvw));
  if (uvw && filter && filter->use_uv_callback && uvw->GetDataAddressR()) {
    const long have = std::min<long>(std::max(0, uvw->GetDataCount()), long(polygons.size()));
    corner_uvws.assign(polygons.size() * 4, Vec3f{{0.0f, 0.0f, 0.0f}});
    ConstUVWHandle data = uvw->GetDataAddressR();
    vlx::parallel_for(0, have, kPointGrain, [&](long b, long e) {
      UVWStruct s;
      for (long j = b; j < e; ++j) {
        UVWTag::Get(data, int32_t(j), s);
        const Vector* corners[4] = {&s.a, &s.b, &s.c, &s.d};
        for (int k = 0; k < 4; ++k)
          corner_uvws[size_t(4 * j + k)] = {{float(corners[k]->x), float(corners[k]->y), float(corners[k]->z)}};
      }
    });
  } else {
    corner_uvws.clear();
  }

  texture_tag = nullptr;
  for (Int32 k = 0;; ++k) {
    BaseTag* t = op->GetTag(Ttexture, k);
    if (!t) break;
    texture_tag = t;
  }

  if (group && group->collider && group->group_set) first_id = group->group_set->allocate_ids(int32_t(points.size()));

  int lock = 0;
  if (vertex_steps.size() == points.size()) {
    vlx::parallel_for(0, long(points.size()), kPointGrain, [&](long b, long e) {
      vlx::AABBoxT<float, 3> part;
      for (long i = b; i < e; ++i) {
        const Vec3f& p = points[size_t(i)];
        vertex_steps[size_t(i)] = p - vertex_steps[size_t(i)];
        part.expand(p);
      }
      current_bounds.expand_locked(part, lock);
    });
  } else {
    // The topology changed, or the start was not read: no motion.
    vertex_steps.assign(points.size(), Vec3f{{0.0f, 0.0f, 0.0f}});
    vlx::parallel_for(0, long(points.size()), kPointGrain, [&](long b, long e) {
      vlx::AABBoxT<float, 3> part;
      for (long i = b; i < e; ++i) part.expand(points[size_t(i)]);
      current_bounds.expand_locked(part, lock);
    });
    previous_bounds = current_bounds;
    previous_obj2vox = current_obj2vox;
  }
  previous_bounds = vlx::transform_box(previous_obj2vox, previous_bounds);
  current_bounds = vlx::transform_box(current_obj2vox, current_bounds);
}

void C4DPolygonSimObject::update() {
  if (cache_root) object = find_again();
  if (!object) {
    previous_bounds = current_bounds = vlx::AABBoxT<float, 3>();
    vertex_steps.clear();
    points.clear();
    polygons.clear();
    corner_uvws.clear();
    vertex_weights.clear();
    bad_polygons = 0;
    texture_tag = nullptr;
    return;
  }
  read_end_state(object);
}

int32_t C4DPolygonSimObject::compute_substep_count() {
  if (vertex_steps.empty()) return 0;
  Affine3f delta;
  for (int c = 0; c < 4; ++c) delta.col[c] = current_obj2vox.col[c] - previous_obj2vox.col[c];
  const long n = long(std::min(points.size(), vertex_steps.size()));
  struct Longest {
    double length2;
    Vec3f d;
  };
  const Longest none{0.0, {{0.0f, 0.0f, 0.0f}}};
  const Longest best = vlx::parallel_reduce(
      0, n, kPointGrain, none,
      [&](long b, long e) {
        Longest l = none;
        for (long i = b; i < e; ++i) {
          const Vec3f d = delta.apply(points[size_t(i)]) + previous_obj2vox.linear(vertex_steps[size_t(i)]);
          // A point that is not a number, or at no finite place, has no
          // motion to sample.
          if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) continue;
          const double q = double(d[0]) * double(d[0]) + double(d[1]) * double(d[1]) + double(d[2]) * double(d[2]);
          if (q > l.length2) l = {q, d};
        }
        return l;
      },
      [](const Longest& a, const Longest& b) { return b.length2 > a.length2 ? b : a; });
  const float largest = std::max({std::fabs(best.d[0]), std::fabs(best.d[1]), std::fabs(best.d[2])});
  const int32_t bound = substep_bound(group);
  return largest < float(bound) ? std::max(1, int32_t(std::floor(largest))) : bound;
}

void C4DPolygonSimObject::reserve_mesh_data(vlx::PrimitiveMesh& mesh, float t) {
  point_offset_ = quad_offset_ = -1;
  if (points.empty() || polygons.empty()) return;
  Affine3f m;
  interpolate_obj2vox_transform(t, m);
  if (degenerate(m)) return;
  point_offset_ = mesh.reserve_points(int32_t(points.size()));
  quad_offset_ = mesh.reserve_quads(int32_t(int64_t(polygons.size()) - bad_polygons));
}

void C4DPolygonSimObject::interpolate_mesh_data(vlx::PrimitiveMesh& mesh, float t) {
  if (point_offset_ < 0 || points.empty() || polygons.empty()) return;
  Affine3f m;
  interpolate_obj2vox_transform(t, m);
  if (degenerate(m)) return;
  const size_t po = size_t(point_offset_);
  vlx::parallel_for(0, long(points.size()), kPointGrain, [&](long b, long e) {
    vlx::AABBoxT<float, 3> part;
    for (long i = b; i < e; ++i) {
      const Vec3f p = position(size_t(i), t, m);
      mesh.points[po + size_t(i)] = p;
      part.expand(p);
    }
    mesh.bounds.expand_locked(part, mesh.bounds_lock);
  });
  const int32_t o = point_offset_;
  const VectorT<int32_t, 4> shift{{o, o, o, o}};
  auto quad = [&](const CPolygon& q) { return VectorT<int32_t, 4>{{q.a, q.b, q.c, q.d}} + shift; };
  const size_t qo = size_t(quad_offset_);
  if (bad_polygons == 0) {
    vlx::parallel_for(0, long(polygons.size()), kPointGrain, [&](long b, long e) {
      for (long j = b; j < e; ++j) mesh.quads[qo + size_t(j)] = quad(polygons[size_t(j)]);
    });
    return;
  }
  const int32_t np = int32_t(points.size());
  size_t k = qo;
  for (const CPolygon& q : polygons)
    if (valid_polygon(q, np)) mesh.quads[k++] = quad(q);
}

double C4DPolygonSimObject::frame_seconds() const {
  vlx::SimulationObjectContext* ctx = context();
  if (!ctx) return 0.0;
  const vlx::FrameTime ft = ctx->field_set().frame_time();
  vlx::Rational inverse_rate(ft.rate.den, ft.rate.num);
  inverse_rate.normalize();
  if (inverse_rate.den == 0) return 0.0;
  const double fraction = ft.fraction.den != 0 ? double(ft.fraction.num) / double(ft.fraction.den) : 0.0;
  return (double(ft.frame) + fraction) * (double(inverse_rate.num) / double(inverse_rate.den));
}

bool C4DPolygonSimObject::serial_triangles(const TextureTagSampler& sampler) const {
  return sampler.holds_resources() || (group && group->texture);
}

void C4DPolygonSimObject::for_polygons(long first, long last, bool serial,
                                       const std::function<void(long, long)>& body) const {
  if (last < first) return;
  if (serial)
    body(first, last + 1);
  else
    vlx::parallel_for_dynamic(first, last + 1, kPolygonGrain, body);
}

void C4DPolygonSimObject::emit_polygon(size_t j, const Affine3f& m, float t, const TextureTagSampler* sampler,
                                       const TriangleCallback& callback) const {
  const CPolygon& q = polygons[j];
  if (!valid_polygon(q, int32_t(points.size()))) return;
  vlx::VoxelizationTriangle tri;
  tri.per_vertex_ids = true;
  if (sampler) tri.uv_callback = [sampler](const Vec3f& uvw, const Vec3f&, const Vec3f&) { return sampler->sample(uvw); };
  // The corners in the order that turns the host's winding around for the
  // mirrored z axis: (a, c, b), then (a, d, c) for a quad.
  auto corners = [&](int32_t p0, int32_t p1, int32_t p2, int k1, int k2) {
    const int32_t p[3] = {p0, p1, p2};
    const int k[3] = {0, k1, k2};
    for (int v = 0; v < 3; ++v) {
      tri.vertices[v] = position(size_t(p[v]), t, m);
      tri.ids[v] = first_id >= 0 ? first_id + p[v] : -1;
      tri.weights[v] = vertex_weights.empty() ? 1.0f : vertex_weights[size_t(p[v])];
      if (!corner_uvws.empty()) tri.uvw[v] = corner_uvws[4 * j + size_t(k[v])];
    }
    callback(tri);
  };
  corners(q.a, q.c, q.b, 2, 1);
  if (q.c != q.d) corners(q.a, q.d, q.c, 3, 2);
}

void C4DPolygonSimObject::triangle_pass(const TriangleCallback& callback, float t, const RangeWalk& ranges) const {
  Affine3f m;
  interpolate_obj2vox_transform(t, m);
  const auto* host_group = dynamic_cast<const C4DSimulationObjectGroup*>(group);
  TextureTagSampler sampler(texture_tag, host_group ? host_group->texture_channel() : -1, frame_seconds());
  const TextureTagSampler* s = sampler.holds_resources() ? &sampler : nullptr;
  const bool serial = serial_triangles(sampler);
  ranges([&](long first, long last) {
    for_polygons(first, last, serial, [&](long b, long e) {
      const TriangleCallback own = callback;  // never shared between threads
      for (long j = b; j < e; ++j) emit_polygon(size_t(j), m, t, s, own);
    });
  });
  sampler.release();
}

void C4DPolygonSimObject::voxelize_triangles(const TriangleCallback& callback, float t) {
  triangle_pass(callback, t, [&](const PolygonRange& range) { range(0, long(polygons.size()) - 1); });
}

// --- Selection ---------------------------------------------------------------------------

C4DPolygonSelectionSimObject::C4DPolygonSelectionSimObject(vlx::SimulationObjectGroup* owner,
                                                           BaseObject* polygon_object, BaseSelect* select)
    : C4DPolygonSimObject(owner, polygon_object), selection(select) {}

void C4DPolygonSelectionSimObject::voxelize_triangles(const TriangleCallback& callback, float t) {
  const long count = long(polygons.size());
  triangle_pass(callback, t, [&](const PolygonRange& range) {
    Int32 first = 0, last = 0;
    for (Int32 seg = 0; selection && selection->GetRange(seg, INT_MAX, &first, &last); ++seg) {
      // Indices left from an earlier topology are cut to the polygon list.
      if (first >= count) break;
      range(std::max<long>(0, first), std::min<long>(last, count - 1));
    }
  });
}
