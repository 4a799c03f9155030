/*
 * Keeps a curve's keys sorted by time; a new key follows equal ones.
 */
#include "c4d_animation.h"

CKey* CCurve::AddKey(const BaseTime& time) {
  size_t at = 0;
  while (at < keys_.size() && keys_[at].time_.Get() <= time.Get()) ++at;
  CKey key;
  key.time_ = time;
  // The pointer is good until the next insertion, which may move the keys.
  return &*keys_.insert(keys_.begin() + long(at), key);
}
