#pragma once
// One coupling entry: what a channel hands on to a target channel, or what a
// source group emits into a channel.

namespace vlx {

struct ChannelCoupling {
  // The coefficient: the amount coupled or emitted.
  double amount = 0.0;
  // true adds amount times the quantity to the target; false raises the
  // target to at least that quantity (the "divergence" target ignores it).
  bool additive = false;
};

}  // namespace vlx
