#pragma once
#include <atomic>
#include <limits>

#include "Core/math/vector.h"
#include "Core/util/spin_lock.h"

namespace vlx {

// Axis-aligned box with inclusive bounds. Empty when min > max on any axis;
// a default box is empty with min = +largest, max = -largest.
template <typename T, int N = 3>
struct AABBoxT {
  VectorT<T, N> min;
  VectorT<T, N> max;

  AABBoxT() {
    for (int i = 0; i < N; ++i) {
      min[i] = std::numeric_limits<T>::max();
      max[i] = -std::numeric_limits<T>::max();
    }
  }
  AABBoxT(const VectorT<T, N>& lo, const VectorT<T, N>& hi) : min(lo), max(hi) {}

  bool empty() const {
    for (int i = 0; i < N; ++i)
      if (min[i] > max[i]) return true;
    return false;
  }

  // Grows this box to hold the other one (nothing for an empty other).
  void expand(const AABBoxT& o) {
    if (o.empty()) return;
    if (empty()) {
      *this = o;
      return;
    }
    for (int i = 0; i < N; ++i) {
      if (o.min[i] < min[i]) min[i] = o.min[i];
      if (o.max[i] > max[i]) max[i] = o.max[i];
    }
  }
  void expand(const VectorT<T, N>& p) {
    if (empty()) {
      min = p;
      max = p;
      return;
    }
    for (int i = 0; i < N; ++i) {
      if (p[i] < min[i]) min[i] = p[i];
      if (p[i] > max[i]) max[i] = p[i];
    }
  }

  // Merges another box into this one from inside parallel loops; `lock` is a
  // spin-lock word shared by every thread that merges into this box. The
  // acquiring and releasing exchanges order the merge with the other
  // threads' merges.
  void expand_locked(const AABBoxT& o, int& lock) {
    if (o.empty()) return;
    std::atomic_ref<int> word(lock);
    SpinLockGuard<std::atomic_ref<int>> guard(word);
    expand(o);
  }

  bool operator==(const AABBoxT& o) const { return min == o.min && max == o.max; }
};

using AABBox3i = AABBoxT<int, 3>;
using AABBox3f = AABBoxT<float, 3>;
using AABBox3d = AABBoxT<double, 3>;

}  // namespace vlx
