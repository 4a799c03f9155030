#pragma once
// The stored values of one fluid container and of one emitter tag of its
// document as bytes: what the scene-upgrade target reads and its seed
// writer writes.
//
// Layout (little-endian): the document's frame rate (int32), then records
// up to the end of the bytes; a record cut short is dropped. A record is a
// byte whose high bit marks the emitter tag's values (else the
// container's) and whose low four bits give its kind, the parameter id
// (int32) and the value:
//   kInt32     int32                 kInt64   int64
//   kReal      double                kVector  three doubles
//   kString    a length byte and as many bytes
//   kGradient  its interpolation (int32), a knot count byte, per knot its
//              position, brightness, bias and colour (six doubles)
//   kCurve     a knot count byte, per knot its x and y (floats): a curve
//              value without label, channel or owner
//   kTrack     a key count byte, per key its value (double): an animation
//              track of the container's parameter (a tag's is dropped)
// The version stamp is the container's parameter 1151 like any other.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "c4d.h"

namespace vlx_fuzz::upgrade {

enum Kind : uint8_t {
  kInt32 = 0,
  kReal = 1,
  kVector = 2,
  kString = 3,
  kGradient = 4,
  kCurve = 5,
  kTrack = 6,
  kInt64 = 7,
};
constexpr uint8_t kTagBit = 0x80;

struct Track {
  Int32 id;
  std::vector<double> keys;
};

struct Stored {
  Int32 fps = 0;
  BaseContainer container;
  BaseContainer tag;
  std::vector<Track> tracks;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool done() const { return p_ >= end_; }
  template <class T>
  bool take(T& v) {
    if (size_t(end_ - p_) < sizeof(T)) return false;
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return true;
  }
  bool take_bytes(std::string& s, size_t n) {
    if (size_t(end_ - p_) < n) return false;
    s.assign(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// One record into `s`; false when the bytes end inside it.
inline bool read_record(Reader& in, Stored& s) {
  uint8_t head = 0;
  Int32 id = 0;
  if (!in.take(head) || !in.take(id)) return false;
  BaseContainer& bc = (head & kTagBit) ? s.tag : s.container;
  switch (head & 0x0F) {
    case kInt32: {
      Int32 v;
      if (!in.take(v)) return false;
      bc.SetInt32(id, v);
      return true;
    }
    case kInt64: {
      Int64 v;
      if (!in.take(v)) return false;
      bc.SetInt64(id, v);
      return true;
    }
    case kReal: {
      double v;
      if (!in.take(v)) return false;
      bc.SetFloat(id, v);
      return true;
    }
    case kVector: {
      double v[3];
      if (!in.take(v[0]) || !in.take(v[1]) || !in.take(v[2])) return false;
      bc.SetVector(id, Vector(v[0], v[1], v[2]));
      return true;
    }
    case kString: {
      uint8_t n;
      std::string text;
      if (!in.take(n) || !in.take_bytes(text, n)) return false;
      bc.SetString(id, String::FromUtf8(text));
      return true;
    }
    case kGradient: {
      Int32 interpolation;
      uint8_t n;
      if (!in.take(interpolation) || !in.take(n)) return false;
      Gradient g;
      g.SetData(1005, GeData(interpolation));
      for (uint8_t i = 0; i < n; ++i) {
        GradientKnot k;
        if (!in.take(k.pos) || !in.take(k.brightness) || !in.take(k.bias) || !in.take(k.col.x) || !in.take(k.col.y) ||
            !in.take(k.col.z))
          return false;
        g.InsertKnot(k);
      }
      bc.SetData(id, GeData(CUSTOMDATATYPE_GRADIENT, g));
      return true;
    }
    case kCurve: {
      uint8_t n;
      if (!in.take(n)) return false;
      vlx::RationalSpline spline;
      for (uint8_t i = 0; i < n; ++i) {
        float x, y;
        if (!in.take(x) || !in.take(y)) return false;
        spline.add_knot(x, y, 0, 0);
      }
      bc.SetData(id, GeData(kBiasedSplineTypeId, BiasedSplineData(String(), spline, std::string(), nullptr, {{0, 0}},
                                                                   {{1, 1}}, false, false)));
      return true;
    }
    case kTrack: {
      uint8_t n;
      if (!in.take(n)) return false;
      Track t{id, {}};
      for (uint8_t i = 0; i < n; ++i) {
        double v;
        if (!in.take(v)) return false;
        t.keys.push_back(v);
      }
      if (!(head & kTagBit)) s.tracks.push_back(std::move(t));
      return true;
    }
    default:
      return true;  // a kind of no value
  }
}

inline Stored decode(const uint8_t* data, size_t size) {
  Stored s;
  Reader in(data, size);
  if (!in.take(s.fps)) return s;
  while (!in.done() && read_record(in, s)) {
  }
  return s;
}

// --- Writing ---------------------------------------------------------------------

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
  const auto* b = reinterpret_cast<const uint8_t*>(&v);
  out.insert(out.end(), b, b + sizeof(T));
}

inline void write_header(std::vector<uint8_t>& out, Int32 fps) { put(out, fps); }

// The entries of a container's or a tag's values of the kinds above, in
// their order; the others (links, times, file names, other custom values)
// are left out.
inline void write_values(std::vector<uint8_t>& out, const BaseContainer& bc, bool tag) {
  const uint8_t side = tag ? kTagBit : 0;
  for (Int32 i = 0; i < bc.GetCount(); ++i) {
    const Int32 id = bc.GetIndexId(i);
    const GeData& d = *bc.GetIndexData(i);
    switch (d.GetType()) {
      case DA_LONG:
        put(out, uint8_t(side | kInt32)), put(out, id), put(out, d.GetInt32());
        break;
      case DA_LLONG:
        put(out, uint8_t(side | kInt64)), put(out, id), put(out, d.GetInt64());
        break;
      case DA_REAL:
        put(out, uint8_t(side | kReal)), put(out, id), put(out, d.GetFloat());
        break;
      case DA_VECTOR: {
        const Vector v = d.GetVector();
        put(out, uint8_t(side | kVector)), put(out, id), put(out, v.x), put(out, v.y), put(out, v.z);
        break;
      }
      case DA_STRING: {
        std::string text = d.GetString().GetUtf8();
        if (text.size() > 255) text.resize(255);
        put(out, uint8_t(side | kString)), put(out, id), put(out, uint8_t(text.size()));
        out.insert(out.end(), text.begin(), text.end());
        break;
      }
      case CUSTOMDATATYPE_GRADIENT: {
        const auto* g = static_cast<const Gradient*>(d.GetCustomDataType(CUSTOMDATATYPE_GRADIENT));
        const Int32 n = std::min<Int32>(g->GetKnotCount(), 255);
        put(out, uint8_t(side | kGradient)), put(out, id), put(out, g->GetData(1005).GetInt32()), put(out, uint8_t(n));
        for (Int32 k = 0; k < n; ++k) {
          const GradientKnot knot = g->GetKnot(k);
          put(out, knot.pos), put(out, knot.brightness), put(out, knot.bias);
          put(out, knot.col.x), put(out, knot.col.y), put(out, knot.col.z);
        }
        break;
      }
      case kBiasedSplineTypeId: {
        const auto* c = static_cast<const BiasedSplineData*>(d.GetCustomDataType(kBiasedSplineTypeId));
        const size_t n = std::min<size_t>(c->curve.knots().size(), 255);
        put(out, uint8_t(side | kCurve)), put(out, id), put(out, uint8_t(n));
        for (size_t k = 0; k < n; ++k) put(out, c->curve.knots()[k].x), put(out, c->curve.knots()[k].y);
        break;
      }
      default:
        break;
    }
  }
}

inline void write_track(std::vector<uint8_t>& out, Int32 id, const std::vector<double>& keys) {
  put(out, uint8_t(kTrack)), put(out, id), put(out, uint8_t(keys.size()));
  for (double v : keys) put(out, v);
}

}  // namespace vlx_fuzz::upgrade
