#include "Core/ui/function_editor/histogram_updater.h"

#include <cmath>
#include <algorithm>
#include <cstdint>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/mfield.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"
#include "Core/util/spin_lock.h"

namespace vlx {
namespace {
// The log text of a channel lookup that raised, followed by its message.
constexpr const char* kFieldLookupError = "Ëxception during CacheFrameGuard::get_field(): ";
// One thread's count. Four interleaved lanes of 32-bit counters, each with
// one bin more for the values that fall in none: runs of equal values (the
// zeros of empty space) do not wait on one counter, and no branch depends on
// the data. The lanes go into 64-bit totals before they can overflow.
class RowCounter {
 public:
  RowCounter(unsigned count, float max, float inverse)
      : count_(count), stride_(size_t(count) + 1), max_(max), inverse_(inverse), lanes_(4 * stride_, 0),
        totals(count, 0) {}

  void add(const float* row, int nx) {
    if (pending_ + uint64_t(nx) > kFlushAt) flush();
    uint32_t* const lane = lanes_.data();
    const size_t s = stride_;
    // Bin indices a block at a time (a loop the compiler vectorises), then
    // the increments.
    uint32_t index[kBlock];
    for (int x0 = 0; x0 < nx; x0 += kBlock) {
      const int n = std::min(kBlock, nx - x0);
      for (int k = 0; k < n; ++k) index[k] = bin(row[x0 + k]);
      int k = 0;
      for (; k + 4 <= n; k += 4) {
        ++lane[index[k]];
        ++lane[s + index[k + 1]];
        ++lane[2 * s + index[k + 2]];
        ++lane[3 * s + index[k + 3]];
      }
      for (; k < n; ++k) ++lane[index[k]];
    }
    pending_ += uint64_t(nx);
    visited += uint64_t(nx);
  }

  void flush() {
    for (unsigned i = 0; i < count_; ++i)
      totals[i] += uint64_t(lanes_[i]) + lanes_[stride_ + i] + lanes_[2 * stride_ + i] + lanes_[3 * stride_ + i];
    std::fill(lanes_.begin(), lanes_.end(), 0u);
    pending_ = 0;
  }

  uint64_t visited = 0;

 private:
  // floor(v * count / max) for 0 <= v < max when below count, else the extra
  // bin (also for NaN).
  uint32_t bin(float v) const {
    const bool inside = v >= 0.f && v < max_;
    const float t = inside ? v * inverse_ : float(count_);
    const int32_t b = int32_t(t);  // t is in [0, count] (count < 2^31)
    return uint32_t(std::min(b, int32_t(count_)));
  }

  static constexpr uint64_t kFlushAt = 0xFFFFFFFFull;  // no lane counts past this
  static constexpr int kBlock = 64;
  unsigned count_;
  size_t stride_;
  float max_, inverse_;
  std::vector<uint32_t> lanes_;
  uint64_t pending_ = 0;

 public:
  std::vector<uint64_t> totals;
};

}  // namespace

HistogramResult compute_histogram(const MField& field_in, const std::atomic<bool>& cancel, HistogramBins& out) {
  MField field = field_in;
  if (!field.has_data()) return HistogramResult::no_data;
  if (cancel.load()) return HistogramResult::cancelled;
  const float max = field_max(field);
  if (cancel.load()) return HistogramResult::cancelled;
  if (!std::isfinite(max)) return HistogramResult::no_data;

  // ceil(1000 max) in float, clamped before it becomes an integer.
  float wanted = std::ceil(1000.f * max);
  if (!(wanted >= 10.f)) wanted = 10.f;
  if (wanted > float(kMaxHistogramBins)) wanted = float(kMaxHistogramBins);
  const int count = int(wanted);
  const float width = max > 0.f ? max / float(count) : 0.f;
  const float inverse = max > 0.f ? float(count) / max : 0.f;

  const FieldT<float>& grid = field.cpu();
  const int nx = grid.nx(), ny = grid.ny();
  const long rows = long(ny) * long(grid.nz());
  const long piece = row_grain(nx);
  std::vector<uint64_t> counts(static_cast<size_t>(count), 0);
  uint64_t visited = 0;
  std::atomic<int32_t> merge_lock{0};
  std::atomic<long> next_row{0};
  // One chunk per thread, each counting the pieces of rows it takes in turn
  // into bins of its own, merged once at its end.
  parallel_for(0, parallel_thread_count(rows, piece), 1, [&](long first, long last) {
    for (long chunk = first; chunk < last; ++chunk) {
      RowCounter counter(unsigned(count), max, inverse);
      for (;;) {
        if (cancel.load(std::memory_order_relaxed)) return;
        const long r0 = next_row.fetch_add(piece, std::memory_order_relaxed);
        if (r0 >= rows) break;
        const long r1 = std::min(rows, r0 + piece);
        for (long r = r0; r < r1; ++r) counter.add(grid.row(int(r % ny), int(r / ny)), nx);
      }
      counter.flush();
      SpinLockGuard<std::atomic<int32_t>> lock(merge_lock);
      for (int i = 0; i < count; ++i) counts[size_t(i)] += counter.totals[size_t(i)];
      visited += counter.visited;
    }
  });
  if (cancel.load()) return HistogramResult::cancelled;

  const double scaled = double(visited) * double(width);
  const double factor = scaled == 0.0 ? 4503599627370496.0 /* 2^52 */ : 1.0 / scaled;
  std::vector<float> values(static_cast<size_t>(count));
  parallel_for(0, count, kCostlyCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) values[size_t(i)] = float(std::log1p(double(counts[size_t(i)]) * factor));
  });
  if (cancel.load()) return HistogramResult::cancelled;
  out.values = std::move(values);
  out.bin_width = width;
  out.first_bin_start = 0.f;
  out.height_scale = 0.5f;
  return HistogramResult::done;
}

HistogramUpdater::~HistogramUpdater() {
  cancel_.store(true);
  try {
    if (thread_.joinable()) thread_.join();
  } catch (...) {
    log_message("Exception during ~HistogramUpdater", LogLevel::Error);
  }
}

void HistogramUpdater::start(const std::shared_ptr<SimulationCache>& cache, int frame, const std::string& channel) {
  if (thread_.joinable()) {
    cancel_.store(true);
    thread_.join();
  }
  cache_ = cache;
  frame_ = frame;
  channel_ = channel;
  cancel_.store(false);
  thread_ = std::thread(&HistogramUpdater::run, this);
}

void HistogramUpdater::wait() {
  if (thread_.joinable()) thread_.join();
}

void HistogramUpdater::run() {
  // Nothing may leave the thread's body: it would end the process.
  try {
    run_body();
  } catch (const std::exception& e) {
    log_message(std::string("Exception during HistogramUpdater::run(): ") + e.what(), LogLevel::Error);
  } catch (...) {
    log_message("Unknown exception during HistogramUpdater::run()", LogLevel::Error);
  }
}

void HistogramUpdater::run_body() {
  if (!cache_) return;
  const seqcache::EntryHandle handle = cache_->sequence.get(frame_);
  const std::shared_ptr<CacheFrameGuard> guard = handle.get<CacheFrameGuard>();
  if (!guard || !guard->is_loaded()) return;
  MField field;
  try {
    field = guard->field(channel_);
  } catch (const std::exception& e) {
    log_message(std::string(kFieldLookupError) + e.what(), LogLevel::Error);
  }
  HistogramBins bins;
  switch (compute_histogram(field, cancel_, bins)) {
    case HistogramResult::cancelled: return;
    case HistogramResult::no_data: {
      std::lock_guard<std::mutex> lock(data_mutex_);
      data_.values.clear();
      return;
    }
    case HistogramResult::done: break;
  }
  if (cancel_.load()) return;
  store(std::move(bins));
  if (cancel_.load()) return;
  finished.emit();
}

void HistogramUpdater::store(HistogramBins&& bins) {
  std::lock_guard<std::mutex> lock(data_mutex_);
  data_ = std::move(bins);
}

bool HistogramUpdater::try_clear() {
  std::unique_lock<std::mutex> lock(data_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  data_.values.clear();
  return true;
}

}  // namespace vlx
