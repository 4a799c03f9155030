// The fluid container's particle output: the flow of the frame at the
// document's time pushes the particles inside the container, the host's
// own and those of the particle emitters' library.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "C4D/common/frame_grid.h"
#include "C4D/common/scene_walk.h"
#include "C4D/object/fluid_container.h"
#include "Core/math/affine.h"
#include "Core/math/particle_trace.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "vendor_particle_libraries.h"

namespace {

using Vec3d = vlx::VectorT<double, 3>;

// Particles per chunk of the parallel loops: traces differ in length.
constexpr long kParticleGrain = 256;

// The name of the emitters' library data channel that keeps the flow
// velocity a particle last received.
constexpr const char* kPreviousFlowChannel = "slv.prev_fluid_vel";

// Everything a particle's flow velocity needs, fixed for one call.
struct Flow {
  C4DFluidContainer::CurrentFrame frame;
  vlx::particle_sampler sampler;
  // World (host) coordinates to grid coordinates.
  vlx::AffineT<double> to_grid;
  float n[3] = {0.0f, 0.0f, 0.0f};
  // The influence: host units per metre times parameter 1260.
  double k = 0.0;
  // The container's axes, each of unit length: the flow in container axes
  // turned into world axes.
  Vec3d axes[3];
};

Vec3d unit(const Vector& v) {
  const double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return l > 0.0 ? Vec3d{{v.x / l, v.y / l, v.z / l}} : Vec3d{{0.0, 0.0, 0.0}};
}

bool renderer_disabled(BaseDocument* doc) {
  BaseVideoPost* vp = find_volume_renderer(doc);
  return vp && vp->GetBit(BIT_VPDISABLED);
}

// The preparation both modifiers share, for a step of dt seconds; false
// when there is nothing to do (a proxy, the volume renderer switched off,
// no influence, no step, no cached velocity at the document's time).
bool prepare_flow(C4DFluidContainer& c, BaseDocument* doc, double dt, Flow& f) {
  BaseObject* op = dynamic_cast<BaseObject*>(c.Get());
  if (!op || !doc || c.serves_as_proxy() || renderer_disabled(doc)) return false;
  f.k = double(float(op->GetDataInstance()->GetFloat(kFcParticleInfluence, 0.0))) / 0.01;
  if (!(f.k > 0.0) || !(dt > 0.0) || !std::isfinite(dt)) return false;
  f.frame = c.frame_at_time(doc);
  vlx::CacheFrameGuard* g = f.frame.guard.get();
  if (!g || !g->is_loaded()) return false;
  // All three components, or the flow is not known.
  for (const std::string* name : {&vlx::kVelocityUChannel, &vlx::kVelocityVChannel, &vlx::kVelocityWChannel})
    if (!g->has_channel(*name)) return false;

  FrameGrid grid;
  if (!frame_grid(c, *g, grid)) return false;
  f.to_grid = grid.world_to_voxel;
  for (int a = 0; a < 3; ++a) f.n[a] = float(grid.size[a]);

  f.sampler.u = g->field(vlx::kVelocityUChannel).cpu_ptr();
  f.sampler.v = g->field(vlx::kVelocityVChannel).cpu_ptr();
  f.sampler.w = g->field(vlx::kVelocityWChannel).cpu_ptr();
  if (!f.sampler.u || !f.sampler.v || !f.sampler.w) return false;
  const float h = float(grid.voxel_length);
  f.sampler.scale = h / float(dt);
  f.sampler.span = float(dt) / h;

  const Matrix mg = op->GetMg();
  f.axes[0] = unit(mg.v1);
  f.axes[1] = unit(mg.v2);
  f.axes[2] = unit(mg.v3);
  return true;
}

// The flow velocity (host units per second) for a particle at world
// position p; false outside the grid's inner cells.
bool flow_at(const Flow& f, const Vector& p, Vec3d& out) {
  const Vec3d gd = f.to_grid.apply(Vec3d{{p.x, p.y, p.z}});
  const float g[3] = {float(gd[0]), float(gd[1]), float(gd[2])};
  for (int a = 0; a < 3; ++a)
    if (!(g[a] >= 1.0f && g[a] < f.n[a] - 1.0f)) return false;
  float vx, vy, vz;
  vlx::trace_particle_displacement(f.sampler, vx, vy, vz, g[0], g[1], g[2]);
  // Container axes: the core's z is the host's mirrored.
  const double local[3] = {f.k * vx, f.k * vy, -f.k * vz};
  out = f.axes[0] * local[0] + f.axes[1] * local[1] + f.axes[2] * local[2];
  return true;
}

// The entries of the emitters' library that the modifier calls; all null
// unless the library's table holds every one of them.
struct EmitterLibrary {
  xp::CountEntry count = nullptr;
  xp::FirstEntry first = nullptr;
  xp::NextEntry next = nullptr;
  xp::VectorEntry position = nullptr;
  xp::VectorEntry velocity = nullptr;
  xp::SetVectorEntry set_velocity = nullptr;
  xp::FindChannelEntry find_channel = nullptr;
  xp::AddChannelEntry add_channel = nullptr;
  xp::ChannelValueEntry channel_value = nullptr;
  xp::SetChannelValueEntry set_channel_value = nullptr;

  bool complete() const {
    return count && first && next && position && velocity && set_velocity && find_channel && add_channel &&
           channel_value && set_channel_value;
  }
};

template <class Entry>
Entry entry_at(const C4DLibrary* lib, Int32 offset) {
  Entry e = nullptr;
  std::memcpy(&e, reinterpret_cast<const char*>(lib) + offset, sizeof e);
  return e;
}

EmitterLibrary emitter_library() {
  EmitterLibrary l;
  // A table shorter than its last entry used here is refused as a whole.
  const C4DLibrary* lib = CheckLib(xp::kLibraryId, xp::kNext + Int32(sizeof(void*)), nullptr);
  if (!lib) return l;
  l.count = entry_at<xp::CountEntry>(lib, xp::kCount);
  l.first = entry_at<xp::FirstEntry>(lib, xp::kFirst);
  l.next = entry_at<xp::NextEntry>(lib, xp::kNext);
  l.position = entry_at<xp::VectorEntry>(lib, xp::kPosition);
  l.velocity = entry_at<xp::VectorEntry>(lib, xp::kVelocity);
  l.set_velocity = entry_at<xp::SetVectorEntry>(lib, xp::kSetVelocity);
  l.find_channel = entry_at<xp::FindChannelEntry>(lib, xp::kFindChannel);
  l.add_channel = entry_at<xp::AddChannelEntry>(lib, xp::kAddChannel);
  l.channel_value = entry_at<xp::ChannelValueEntry>(lib, xp::kChannelValue);
  l.set_channel_value = entry_at<xp::SetChannelValueEntry>(lib, xp::kSetChannelValue);
  return l;
}

}  // namespace

void C4DFluidContainer::ModifyParticles(BaseObject* op, Particle* pp, BaseParticle* ss, Int32 pcnt, Float diff) {
  if (!op || !pp || !ss || pcnt <= 0) return;
  Flow f;
  try {
    if (!prepare_flow(*this, op->GetDocument(), diff, f)) return;
    vlx::parallel_for_dynamic(0, pcnt, kParticleGrain, [&](long b, long e) {
      for (long i = b; i < e; ++i) {
        const Particle& p = pp[i];
        if ((p.bits & (PARTICLEFLAGS_VISIBLE | PARTICLEFLAGS_ALIVE)) != (PARTICLEFLAGS_VISIBLE | PARTICLEFLAGS_ALIVE))
          continue;
        Vec3d a;
        if (!flow_at(f, p.off, a)) continue;
        BaseParticle& s = ss[i];
        s.v = Vector(s.v.x + a[0], s.v.y + a[1], s.v.z + a[2]);
        s.count = std::max(s.count + 1, 1);
      }
    });
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Particle modifier: ") + e.what(), vlx::LogLevel::Error);
  }
}

Bool C4DFluidContainer::ModifyXP(BaseDocument* doc, BaseObject*, void*, BaseObject* source) {
  const Int32 fps = doc ? doc->GetFps() : 0;
  if (fps <= 0) return false;
  const double dt = double(1.0f / float(fps));
  Flow f;
  try {
    if (!prepare_flow(*this, doc, dt, f)) return false;
    const EmitterLibrary lib = emitter_library();
    if (!lib.complete()) return true;
    // The library is not made for concurrent calls: it is called from this
    // thread alone, and only the traces run in parallel.
    struct Item {
      xp::Handle particle;
      Vector position;
      Vec3d flow;
      bool inside = false;
    };
    std::vector<Item> items;
    items.reserve(size_t(std::clamp<Int32>(lib.count(source), 0, 1 << 22)));
    for (xp::Handle p = lib.first(source); p; p = lib.next(p)) {
      Item it{p, Vector(), Vec3d{{0.0, 0.0, 0.0}}};
      lib.position(it.position, p);
      items.push_back(it);
    }
    vlx::parallel_for_dynamic(0, long(items.size()), kParticleGrain, [&](long b, long e) {
      for (long i = b; i < e; ++i) items[size_t(i)].inside = flow_at(f, items[size_t(i)].position, items[size_t(i)].flow);
    });
    const String channel(kPreviousFlowChannel);
    for (const Item& it : items) {
      if (!it.inside) continue;
      const Vector a(it.flow[0], it.flow[1], it.flow[2]);
      Vector previous;
      const Int32 c = lib.find_channel(it.particle, -1, channel);
      if (c < 0) {
        lib.add_channel(it.particle, -1, channel, GeData(a));
      } else {
        if (const GeData* d = lib.channel_value(it.particle, c, 0, 0)) previous = d->GetVector();
        lib.set_channel_value(it.particle, c, GeData(a));
      }
      Vector v;
      lib.velocity(v, it.particle);
      lib.set_velocity(it.particle, Vector(v.x + a.x - previous.x, v.y + a.y - previous.y, v.z + a.z - previous.z));
    }
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Particle modifier: ") + e.what(), vlx::LogLevel::Error);
    return false;
  }
  return true;
}
