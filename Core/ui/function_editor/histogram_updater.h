#pragma once
// The histogram of one channel of one cached frame, computed on a thread of
// its own: how the channel's values are spread over [0, maximum), counted in
// bins about a thousandth of a value unit wide, log-scaled and normalised to
// a density. The curve canvas draws it behind the curve.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/util/signal.h"

namespace vlx {

class MField;
class SimulationCache;

// The most bins a histogram gets: a channel of large values (temperatures
// in the thousands) would otherwise get millions of bins narrower than a
// pixel of any view.
inline constexpr int kMaxHistogramBins = 65536;

struct HistogramBins {
  std::vector<float> values;  // ln(1 + count * factor) per bin
  float bin_width = 0.f;      // in channel value units
  float first_bin_start = 0.f;
  float height_scale = 0.5f;
};

enum class HistogramResult { done, no_data, cancelled };

// Counts the field's voxels into bins over [0, maximum) with maximum =
// field_max(field): ceil(1000 * maximum) bins (at least 10, at most
// kMaxHistogramBins), each value v with 0 <= v < maximum in bin
// floor(v * count / maximum); every voxel counts in N. The values are
// ln(1 + count * factor) with factor = 1 / (N * width), or 2^52 when
// N * width is 0. Runs on the parallel loops with private bins per thread.
// `out` is filled only when the result is `done`: `cancelled` when `cancel`
// was set before it finished, `no_data` for an empty field or a maximum that
// is not finite (a diverged channel has no meaningful spread).
HistogramResult compute_histogram(const MField& field, const std::atomic<bool>& cancel, HistogramBins& out);

class HistogramUpdater {
 public:
  HistogramUpdater() = default;
  // Cancels and joins a running worker.
  ~HistogramUpdater();
  HistogramUpdater(const HistogramUpdater&) = delete;
  HistogramUpdater& operator=(const HistogramUpdater&) = delete;

  // Cancels and joins a running worker, then starts one on `channel` of
  // `frame` of `cache`. A thread that cannot be made raises
  // std::system_error. Main thread.
  void start(const std::shared_ptr<SimulationCache>& cache, int frame, const std::string& channel);

  // Waits for the running worker to end, without cancelling it (for callers
  // that need the outcome of a run that signals nothing). Main thread.
  void wait();

  // The worker's body: takes the frame through the cache's sequence cache
  // (read-locked for the run), looks up the channel and stores its bins
  // under the data mutex, then emits `finished`. A missing or unloaded frame
  // keeps the previous bins; a channel without data (or whose maximum is not
  // finite) clears them; a cancelled run stores and emits nothing. Nothing
  // it raises leaves it (logged).
  void run();

  // Calls `read` with the bins when the data mutex is free at once and
  // returns true; false (nothing called) while the worker holds it, so the
  // main thread never waits for the worker.
  template <class Read>
  bool try_read(Read&& read) const {
    std::unique_lock<std::mutex> lock(data_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    read(static_cast<const HistogramBins&>(data_));
    return true;
  }
  // Empties the bins when the data mutex is free at once; false otherwise.
  bool try_clear();

  // True from a cancel request until the next run starts (for callers that
  // wait for a cancel to be seen).
  bool cancel_requested() const { return cancel_.load(); }

  // Emitted on the worker thread after new bins were stored.
  Signal<> finished;

 private:
  void store(HistogramBins&& bins);
  void run_body();

  mutable std::mutex data_mutex_;
  HistogramBins data_;
  std::thread thread_;
  std::atomic<bool> cancel_{false};
  // Written only while no worker runs.
  std::shared_ptr<SimulationCache> cache_;
  int frame_ = -1;
  std::string channel_;
};

}  // namespace vlx
