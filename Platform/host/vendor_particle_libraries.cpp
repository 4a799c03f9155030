/*
 * Answers two vendors' particle function tables from data that a test has stored. Building a
 * library object fills its table with static functions and makes that object the one they read,
 * through g_xp or g_rf, since a plain function pointer carries no object. The particle side keeps
 * a linked list per emitter and hands out its nodes as handles: a caller takes the first, walks on
 * with next and passes the handles to the getters and setters. The fluid side looks the object up
 * in each call and either hands out its arrays or copies them.
 */
#include "vendor_particle_libraries.h"

#include <algorithm>

namespace host_stub {

namespace {
// The library object whose functions the installed table points at: one
// of each kind at a time.
XParticlesLibrary* g_xp = nullptr;
RealFlowLibrary* g_rf = nullptr;
}  // namespace

// A particle and the one after it, so that the handles walk the list.
struct XParticlesLibrary::Node {
  Record record;
  Channels channels;
  Node* next = nullptr;
};

struct XParticlesLibrary::Emitter {
  std::vector<Node> nodes;
  Int32 reported = -1;
};

// Each entry opens one of these as its first statement, so the call counts as running until the
// entry has returned.
class XParticlesLibrary::Call {
 public:
  Call() : lib_(g_xp) {
    if (!lib_) return;
    lib_->calls_.fetch_add(1);
    // fetch_add returns the value before the addition: a lone call sees 0, a second one entering
    // meanwhile sees 1 and sets the flag, which then stays set. An entry that called another entry
    // would count as an overlap too.
    if (lib_->in_flight_.fetch_add(1) > 0) lib_->overlapped_.store(true);
  }
  ~Call() {
    // Uses the library noted at the start rather than g_xp, so the count stays balanced even if
    // another library object took over during the call.
    if (lib_) lib_->in_flight_.fetch_sub(1);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  XParticlesLibrary* lib_;
};

XParticlesLibrary::XParticlesLibrary(size_t table_bytes) : table_(table_bytes) {
  // The newest library object takes over: entries installed by an older one answer from this one
  // as well.
  g_xp = this;
  table_.set(xp::kText, &XParticlesLibrary::text);
  table_.set(xp::kCount, &XParticlesLibrary::count);
  table_.set(xp::kFirst, &XParticlesLibrary::first);
  table_.set(xp::kNext, &XParticlesLibrary::next);
  table_.set(xp::kPosition, &XParticlesLibrary::position);
  table_.set(xp::kVelocity, &XParticlesLibrary::velocity);
  table_.set(xp::kAge, &XParticlesLibrary::age);
  table_.set(xp::kMass, &XParticlesLibrary::mass);
  table_.set(xp::kSize, &XParticlesLibrary::size);
  table_.set(xp::kSetVelocity, &XParticlesLibrary::set_velocity);
  table_.set(xp::kFindChannel, &XParticlesLibrary::find_channel);
  table_.set(xp::kAddChannel, &XParticlesLibrary::add_channel);
  table_.set(xp::kChannelValue, &XParticlesLibrary::channel_value);
  table_.set(xp::kSetChannelValue, &XParticlesLibrary::set_channel_value);
}

XParticlesLibrary::~XParticlesLibrary() {
  // An older object that dies after a newer one was built must leave the newer one in place.
  if (g_xp == this) g_xp = nullptr;
}

void XParticlesLibrary::set_particles(BaseObject* emitter, std::vector<Record> particles, Int32 reported_count) {
  auto e = std::make_unique<Emitter>();
  // The vector gets its full size before any link is set, because growing it later would move the
  // nodes and break the next pointers. Three particles link as 0 to 1 to 2 to null.
  e->nodes.resize(particles.size());
  for (size_t i = 0; i < particles.size(); ++i) {
    e->nodes[i].record = particles[i];
    e->nodes[i].next = i + 1 < particles.size() ? &e->nodes[i + 1] : nullptr;
  }
  e->reported = reported_count;
  // Replaces the emitter's former list, which frees its nodes: handles taken from it are invalid
  // from here on, and its channels are gone.
  emitters_[emitter] = std::move(e);
}

const XParticlesLibrary::Record& XParticlesLibrary::particle(BaseObject* emitter, size_t i) const {
  // Both lookups throw std::out_of_range, for an emitter without a list and for an index past its
  // end.
  return emitters_.at(emitter)->nodes.at(i).record;
}

const XParticlesLibrary::Channels& XParticlesLibrary::channels(BaseObject* emitter, size_t i) const {
  return emitters_.at(emitter)->nodes.at(i).channels;
}

void XParticlesLibrary::text(String& out) {
  Call c;
  out = g_xp ? String::FromUtf8(g_xp->text_) : String();
}

Int32 XParticlesLibrary::count(BaseObject* emitter) {
  Call c;
  if (!g_xp) return 0;
  auto it = g_xp->emitters_.find(emitter);
  if (it == g_xp->emitters_.end()) return 0;
  // A reported count of 0 also overrides. With three nodes and a reported count of 5 this returns
  // 5, while first and next still walk three.
  return it->second->reported >= 0 ? it->second->reported : Int32(it->second->nodes.size());
}

xp::Handle XParticlesLibrary::first(BaseObject* emitter) {
  Call c;
  if (!g_xp) return nullptr;
  auto it = g_xp->emitters_.find(emitter);
  return it == g_xp->emitters_.end() || it->second->nodes.empty() ? nullptr : &it->second->nodes[0];
}

xp::Handle XParticlesLibrary::next(xp::Handle particle) {
  Call c;
  // Accepts null, unlike the getters and setters below, which need a handle of a live node.
  return particle ? static_cast<Node*>(particle)->next : nullptr;
}
void XParticlesLibrary::position(Vector& out, xp::Handle p) {
  Call c;
  out = static_cast<Node*>(p)->record.position;
}
void XParticlesLibrary::velocity(Vector& out, xp::Handle p) {
  Call c;
  out = static_cast<Node*>(p)->record.velocity;
}
Float XParticlesLibrary::age(xp::Handle p) {
  Call c;
  return static_cast<Node*>(p)->record.age;
}
Float XParticlesLibrary::mass(xp::Handle p) {
  Call c;
  return static_cast<Node*>(p)->record.mass;
}
Float XParticlesLibrary::size(xp::Handle p) {
  Call c;
  return static_cast<Node*>(p)->record.size;
}
void XParticlesLibrary::set_velocity(xp::Handle p, const Vector& value) {
  Call c;
  static_cast<Node*>(p)->record.velocity = value;
}
Int32 XParticlesLibrary::find_channel(xp::Handle p, Int32, const String& name) {
  Call c;
  const auto& channels = static_cast<Node*>(p)->channels;
  // The group is ignored. Where a name occurs twice, the lower index wins.
  for (size_t i = 0; i < channels.size(); ++i)
    if (channels[i].first == name.GetUtf8()) return Int32(i);
  return -1;
}
void XParticlesLibrary::add_channel(xp::Handle p, Int32, const String& name, const GeData& initial) {
  Call c;
  // Appends without looking for the name, so earlier indexes keep their meaning. Growing the
  // vector can move the values, so pointers from channel_value for this particle must be fetched
  // again.
  static_cast<Node*>(p)->channels.emplace_back(name.GetUtf8(), initial);
}
GeData* XParticlesLibrary::channel_value(xp::Handle p, Int32 index, Int32, Int32) {
  Call c;
  auto& channels = static_cast<Node*>(p)->channels;
  return index >= 0 && size_t(index) < channels.size() ? &channels[size_t(index)].second : nullptr;
}
void XParticlesLibrary::set_channel_value(xp::Handle p, Int32 index, const GeData& value) {
  Call c;
  auto& channels = static_cast<Node*>(p)->channels;
  if (index >= 0 && size_t(index) < channels.size()) channels[size_t(index)].second = value;
}

RealFlowLibrary::RealFlowLibrary() : table_(rf::kTableBytes) {
  g_rf = this;
  table_.set(rf::kPointerCount, &RealFlowLibrary::count);
  table_.set(rf::kPointerArrays, &RealFlowLibrary::arrays);
  table_.set(rf::kPointerAges, &RealFlowLibrary::ages);
  table_.set(rf::kPointerMasses, &RealFlowLibrary::masses);
  // Both interfaces share one count function; only the way the arrays are delivered differs.
  table_.set(rf::kCopyCount, &RealFlowLibrary::count);
  table_.set(rf::kCopyVectors, &RealFlowLibrary::copy_vectors);
  table_.set(rf::kCopyAges, &RealFlowLibrary::copy_ages);
  table_.set(rf::kCopyMasses, &RealFlowLibrary::copy_masses);
}

RealFlowLibrary::~RealFlowLibrary() {
  if (g_rf == this) g_rf = nullptr;
}

const RealFlowLibrary::Object* RealFlowLibrary::find(BaseObject* op) {
  if (!g_rf) return nullptr;
  auto it = g_rf->objects_.find(op);
  return it == g_rf->objects_.end() ? nullptr : &it->second;
}

UInt64 RealFlowLibrary::count(BaseObject* op) {
  const Object* o = find(op);
  // Counts positions only, so the other arrays should be as long as the positions for callers that
  // size or read by this number.
  return o ? o->positions.size() : 0;
}

Bool RealFlowLibrary::arrays(BaseObject* op, const Vector32** positions, const Vector32** velocities) {
  const Object* o = find(op);
  if (!o || !o->has_vectors || !positions || !velocities) return false;
  // An array the object does not hold is handed out as null.
  *positions = o->positions.empty() ? nullptr : o->positions.data();
  *velocities = o->velocities.empty() ? nullptr : o->velocities.data();
  return true;
}

const Float32* RealFlowLibrary::ages(BaseObject* op) {
  const Object* o = find(op);
  return o && o->has_ages ? o->ages.data() : nullptr;
}

const Float32* RealFlowLibrary::masses(BaseObject* op) {
  const Object* o = find(op);
  return o && o->has_masses ? o->masses.data() : nullptr;
}

Bool RealFlowLibrary::copy_vectors(BaseObject* op, Vector32* positions, Vector32* velocities) {
  const Object* o = find(op);
  if (!o || !o->has_vectors || !positions || !velocities) return false;
  // Each array is copied at its own length and without a size check: the caller's buffers must
  // have room for all of it.
  std::copy(o->positions.begin(), o->positions.end(), positions);
  std::copy(o->velocities.begin(), o->velocities.end(), velocities);
  return true;
}

Bool RealFlowLibrary::copy_ages(BaseObject* op, Float32* out) {
  const Object* o = find(op);
  if (!o || !o->has_ages || !out) return false;
  std::copy(o->ages.begin(), o->ages.end(), out);
  return true;
}

Bool RealFlowLibrary::copy_masses(BaseObject* op, Float32* out) {
  const Object* o = find(op);
  if (!o || !o->has_masses || !out) return false;
  std::copy(o->masses.begin(), o->masses.end(), out);
  return true;
}

}  // namespace host_stub
