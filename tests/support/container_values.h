#pragma once
// Parameter values of a host container (an object's or a tag's data) as
// rows of a table: written before a step, checked after it. Each is a real,
// a whole number, a switch, a vector, a time in seconds, or the parameter's
// removal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "c4d.h"

namespace test_support::values {

// A parameter's id and value. Read back, a real is a real and equals the
// value, a vector equals it in each component (within `tolerance` where
// one is given); a removed one is absent.
struct Param {
  enum Kind { kReal, kWhole, kSwitch, kVector, kTime, kRemoved } kind;
  Int32 id;
  double value = 0.0;
  double tolerance = 0.0;
  Vector vector{};
};
inline Param real(Int32 id, double value, double tolerance = 0.0) { return {Param::kReal, id, value, tolerance}; }
inline Param whole(Int32 id, Int32 value) { return {Param::kWhole, id, double(value)}; }
inline Param on(Int32 id) { return {Param::kSwitch, id, 1.0}; }
inline Param off(Int32 id) { return {Param::kSwitch, id, 0.0}; }
inline Param vec(Int32 id, const Vector& v, double tolerance = 0.0) {
  return {Param::kVector, id, 0.0, tolerance, v};
}
inline Param seconds(Int32 id, double value) { return {Param::kTime, id, value}; }
inline Param removed(Int32 id) { return {Param::kRemoved, id}; }

inline void write_params(BaseContainer& bc, const std::vector<Param>& params) {
  for (const Param& p : params) {
    switch (p.kind) {
      case Param::kReal: bc.SetFloat(p.id, p.value); break;
      case Param::kWhole: bc.SetInt32(p.id, Int32(p.value)); break;
      case Param::kSwitch: bc.SetBool(p.id, p.value != 0.0); break;
      case Param::kVector: bc.SetVector(p.id, p.vector); break;
      case Param::kTime: bc.SetTime(p.id, BaseTime(p.value)); break;
      case Param::kRemoved: bc.RemoveData(p.id); break;
    }
  }
}

inline void expect_params(const BaseContainer& bc, const std::vector<Param>& params) {
  for (const Param& p : params) {
    SCOPED_TRACE("parameter " + std::to_string(p.id));
    switch (p.kind) {
      case Param::kReal:
        EXPECT_EQ(bc.GetType(p.id), DA_REAL);
        if (p.tolerance > 0.0)
          EXPECT_NEAR(bc.GetFloat(p.id), p.value, p.tolerance);
        else
          EXPECT_EQ(bc.GetFloat(p.id), p.value);
        break;
      case Param::kWhole: EXPECT_EQ(bc.GetInt32(p.id), Int32(p.value)); break;
      case Param::kSwitch: EXPECT_EQ(bc.GetBool(p.id), p.value != 0.0); break;
      case Param::kVector:
        if (p.tolerance > 0.0) {
          const Vector v = bc.GetVector(p.id);
          EXPECT_NEAR(v.x, p.vector.x, p.tolerance);
          EXPECT_NEAR(v.y, p.vector.y, p.tolerance);
          EXPECT_NEAR(v.z, p.vector.z, p.tolerance);
        } else {
          EXPECT_EQ(bc.GetVector(p.id), p.vector);
        }
        break;
      case Param::kTime: EXPECT_EQ(bc.GetTime(p.id).Get(), p.value); break;
      case Param::kRemoved: EXPECT_EQ(bc.GetType(p.id), DA_NIL); break;
    }
  }
}

}  // namespace test_support::values
