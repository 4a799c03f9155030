#pragma once
// Stand-in of two other vendors' particle plug-ins as the host reaches them:
// host libraries found by id with CheckLib, each a table of functions at
// fixed byte offsets. The entries' offsets and signatures are what callers
// rely on; the stand-in libraries below answer them from particle lists
// that a test or benchmark fills, and install themselves through
// host_stub::LibraryTable.
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "c4d_baseobject.h"
#include "c4d_gedata.h"
#include "c4d_library_table.h"
#include "c4d_string.h"

// The particle emitters' library (X-Particles).
namespace xp {
inline constexpr Int32 kLibraryId = 1055351;
inline constexpr Int32 kEmitterType = 1027133;
// A particle of an emitter, as the library hands it out.
using Handle = void*;
using TextEntry = void (*)(String& out);                 // the library's text
using CountEntry = Int32 (*)(BaseObject* emitter);        // particles of the emitter
using FirstEntry = Handle (*)(BaseObject* emitter);       // its first particle, or null
using NextEntry = Handle (*)(Handle particle);            // the next one, null after the last
using VectorEntry = void (*)(Vector& out, Handle particle);
using ValueEntry = Float (*)(Handle particle);
using SetVectorEntry = void (*)(Handle particle, const Vector& value);
// A particle's data channels by name; `group` -1 means any.
using FindChannelEntry = Int32 (*)(Handle particle, Int32 group, const String& name);
using AddChannelEntry = void (*)(Handle particle, Int32 group, const String& name, const GeData& initial);
// The value of channel `index` of the particle; null for none.
using ChannelValueEntry = GeData* (*)(Handle particle, Int32 index, Int32 reserved1, Int32 reserved2);
using SetChannelValueEntry = void (*)(Handle particle, Int32 index, const GeData& value);
enum Offset : Int32 {
  kText = 16,
  kVelocity = 88,
  kPosition = 96,
  kAge = 112,
  kMass = 128,
  kSize = 136,
  kSetVelocity = 192,
  kChannelValue = 352,
  kAddChannel = 360,
  kSetChannelValue = 368,
  kFindChannel = 376,
  kCount = 408,
  kFirst = 416,
  kNext = 432,
};
inline constexpr Int32 kTableBytes = kNext + 8;
}  // namespace xp

// The fluid simulator's library (RealFlow): particle objects of four types
// whose arrays are either handed out (the pointer interface) or copied into
// the caller's buffers (the copy interface).
namespace rf {
inline constexpr Int32 kLibraryId = 310005123;
inline constexpr Int32 kCopyType = 310005001;
inline constexpr Int32 kPointerTypes[3] = {310005002, 310005102, 310005104};
using CountEntry = UInt64 (*)(BaseObject* object);
using ArraysEntry = Bool (*)(BaseObject* object, const Vector32** positions, const Vector32** velocities);
using ArrayEntry = const Float32* (*)(BaseObject* object);
using CopyVectorsEntry = Bool (*)(BaseObject* object, Vector32* positions, Vector32* velocities);
using CopyFloatsEntry = Bool (*)(BaseObject* object, Float32* out);
enum Offset : Int32 {
  kPointerCount = 8,
  kPointerArrays = 24,
  kPointerAges = 40,
  kPointerMasses = 72,
  kCopyCount = 112,
  kCopyVectors = 120,
  kCopyAges = 128,
  kCopyMasses = 144,
};
inline constexpr Int32 kTableBytes = kCopyMasses + 8;
}  // namespace rf

namespace host_stub {

// A stand-in particle emitters' library: install() puts its table into the
// host; emitters' particles are kept per emitter object, each with its own
// data channels. The library is not made for concurrent calls: it notes
// when two of its calls overlap.
class XParticlesLibrary {
 public:
  struct Record {
    Vector position;
    Vector velocity;
    Float age = 0.0;
    Float mass = 1.0;
    Float size = 1.0;
  };
  // A particle's data channels: name and value, by index.
  using Channels = std::vector<std::pair<std::string, GeData>>;
  // A table of `table_bytes` bytes: the entries beyond it are left out.
  explicit XParticlesLibrary(size_t table_bytes = xp::kTableBytes);
  ~XParticlesLibrary();
  XParticlesLibrary(const XParticlesLibrary&) = delete;
  XParticlesLibrary& operator=(const XParticlesLibrary&) = delete;

  Bool install() { return table_.install(xp::kLibraryId); }
  host_stub::LibraryTable& table() { return table_; }
  void set_text(const std::string& text) { text_ = text; }
  // The emitter's particles (set_particles), and a count that it reports
  // instead of their number (negative: their number).
  void set_particles(BaseObject* emitter, std::vector<Record> particles, Int32 reported_count = -1);
  // Particle i of the emitter as it is now.
  const Record& particle(BaseObject* emitter, size_t i) const;
  const Channels& channels(BaseObject* emitter, size_t i) const;
  // Calls of the library's entries so far, and whether two ever overlapped.
  long calls() const { return calls_.load(); }
  bool calls_overlapped() const { return overlapped_.load(); }

 private:
  // Counts a call while it runs.
  class Call;
  struct Node;
  struct Emitter;
  static void text(String& out);
  static Int32 count(BaseObject* emitter);
  static xp::Handle first(BaseObject* emitter);
  static xp::Handle next(xp::Handle particle);
  static void position(Vector& out, xp::Handle particle);
  static void velocity(Vector& out, xp::Handle particle);
  static Float age(xp::Handle particle);
  static Float mass(xp::Handle particle);
  static Float size(xp::Handle particle);
  static void set_velocity(xp::Handle particle, const Vector& value);
  static Int32 find_channel(xp::Handle particle, Int32 group, const String& name);
  static void add_channel(xp::Handle particle, Int32 group, const String& name, const GeData& initial);
  static GeData* channel_value(xp::Handle particle, Int32 index, Int32 reserved1, Int32 reserved2);
  static void set_channel_value(xp::Handle particle, Int32 index, const GeData& value);

  host_stub::LibraryTable table_;
  std::string text_ = "stand-in";
  std::map<const BaseObject*, std::unique_ptr<Emitter>> emitters_;
  std::atomic<int> in_flight_{0};
  std::atomic<long> calls_{0};
  std::atomic<bool> overlapped_{false};
};

// A stand-in fluid simulator's library: each object's arrays, and whether
// each entry answers for it.
class RealFlowLibrary {
 public:
  struct Object {
    std::vector<Vector32> positions;
    std::vector<Vector32> velocities;
    std::vector<Float32> ages;
    std::vector<Float32> masses;
    // The arrays entry (or the copy of the vectors) answers true; the
    // arrays entry hands an empty array out as null.
    bool has_vectors = true;
    bool has_ages = true;
    bool has_masses = true;
  };
  RealFlowLibrary();
  ~RealFlowLibrary();
  RealFlowLibrary(const RealFlowLibrary&) = delete;
  RealFlowLibrary& operator=(const RealFlowLibrary&) = delete;

  Bool install() { return table_.install(rf::kLibraryId); }
  host_stub::LibraryTable& table() { return table_; }
  Object& object(BaseObject* op) { return objects_[op]; }

 private:
  static const Object* find(BaseObject* op);
  static UInt64 count(BaseObject* op);
  static Bool arrays(BaseObject* op, const Vector32** positions, const Vector32** velocities);
  static const Float32* ages(BaseObject* op);
  static const Float32* masses(BaseObject* op);
  static Bool copy_vectors(BaseObject* op, Vector32* positions, Vector32* velocities);
  static Bool copy_ages(BaseObject* op, Float32* out);
  static Bool copy_masses(BaseObject* op, Float32* out);

  host_stub::LibraryTable table_;
  std::map<const BaseObject*, Object> objects_;
};

}  // namespace host_stub
