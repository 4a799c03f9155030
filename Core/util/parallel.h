#pragma once
// The one parallel loop of the CPU paths.
//
// Every CPU loop of the core that runs on several threads goes through these
// functions; none opens an OpenMP region of its own. A loop over n items with
// grain g uses min(max threads, n / g) threads, so each thread gets at least
// g items, and runs serially in the calling thread when n < 2g or when it is
// already inside a parallel region (nested loops never multiply the team).
//
//   parallel_for(first, last, grain, [&](long b, long e) { ... });
//       static split into one contiguous chunk per thread, chunk c of k
//       covering [first + n*c/k, first + n*(c+1)/k).
//   parallel_for_dynamic(first, last, grain, [&](long b, long e) { ... });
//       chunks of `grain` items handed out in order to whichever thread is
//       free; for uneven work (rays, triangles, particles).
//   parallel_for_2d(ni, nj, cells, [&](long i, long j) { ... });
//       every pair of a 2-D index space (rows of a box, columns of a grid)
//       as one static loop, with the grain given as work per item.
//   parallel_for_rows(y0, y1, z0, z1, cells, [&](int y, int z) { ... });
//       the rows of a box of a grid, each `cells` cells of work.
//   parallel_reduce(first, last, grain, identity, map, combine)
//       map(b, e) -> T per static chunk, folded in chunk order, so the result
//       depends on the thread count but not on the timing.
//
// An exception thrown by a body ends the loop: the other threads finish the
// chunk they are in (static loops) or take no new chunk (dynamic loops), and
// the first exception is rethrown in the calling thread.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace vlx {

// The number of threads a loop may use at most (the OpenMP limit).
inline int parallel_max_threads() {
#if defined(_OPENMP)
  return omp_get_max_threads();
#else
  return 1;
#endif
}

// Sets the number of threads later loops of the calling thread may use (and,
// when called before any other thread starts a loop, of the process).
inline void set_parallel_max_threads(int n) {
#if defined(_OPENMP)
  omp_set_num_threads(std::max(1, n));
#else
  (void)n;
#endif
}

// True inside a parallel loop's body.
inline bool in_parallel_loop() {
#if defined(_OPENMP)
  return omp_in_parallel() != 0;
#else
  return false;
#endif
}

// The number of threads a static loop over n items with this grain uses.
inline int parallel_thread_count(long n, long grain) {
  if (n <= 0) return 0;
  grain = std::max(1L, grain);
  if (in_parallel_loop()) return 1;
  const long k = std::min<long>(n / grain, parallel_max_threads());
  return int(std::max(1L, k));
}

namespace detail {

// Keeps the first exception thrown by any thread of a loop.
class LoopErrors {
 public:
  void capture() {
    std::lock_guard<std::mutex> g(mutex_);
    if (!error_) error_ = std::current_exception();
    failed_.store(true, std::memory_order_release);
  }
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  void rethrow() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::exception_ptr error_;
  std::atomic<bool> failed_{false};
};

inline long chunk_begin(long first, long n, int c, int k) { return first + long((__int128)n * c / k); }

// The team that runs a loop of k chunks: every thread the loops may use,
// not k. The OpenMP runtime ends the threads a smaller team leaves out and
// starts new ones for the next larger team (some hundred microseconds each,
// on fresh stacks), so loops of changing width would keep making threads;
// a team of constant size keeps its threads. The surplus threads take no
// chunk.
inline int team_size(int k) { return std::max(k, parallel_max_threads()); }

}  // namespace detail

template <class Body>
void parallel_for(long first, long last, long grain, const Body& body) {
  const long n = last - first;
  const int k = parallel_thread_count(n, grain);
  if (k <= 0) return;
  if (k == 1) {
    body(first, last);
    return;
  }
  detail::LoopErrors errors;
#if defined(_OPENMP)
#pragma omp parallel num_threads(detail::team_size(k))
  {
    const int c = omp_get_thread_num();
    const int t = omp_get_num_threads();
    // Threads past the k-th take no chunk; the runtime may give fewer
    // threads than asked, and each then takes every t-th chunk so all k
    // chunks run.
    for (int j = c; j < k; j += t) {
      if (errors.failed()) break;
      try {
        body(detail::chunk_begin(first, n, j, k), detail::chunk_begin(first, n, j + 1, k));
      } catch (...) {
        errors.capture();
      }
    }
  }
#else
  for (int j = 0; j < k; ++j) body(detail::chunk_begin(first, n, j, k), detail::chunk_begin(first, n, j + 1, k));
#endif
  errors.rethrow();
}

template <class Body>
void parallel_for_dynamic(long first, long last, long grain, const Body& body) {
  const long n = last - first;
  if (n <= 0) return;
  grain = std::max(1L, grain);
  const long chunks = (n + grain - 1) / grain;
  const int k = in_parallel_loop() ? 1 : int(std::min<long>(chunks, parallel_max_threads()));
  if (k <= 1) {
    body(first, last);
    return;
  }
  std::atomic<long> next{0};
  detail::LoopErrors errors;
#if defined(_OPENMP)
#pragma omp parallel num_threads(detail::team_size(k))
#endif
  {
    for (;;) {
      if (errors.failed()) break;
      const long c = next.fetch_add(1, std::memory_order_relaxed);
      if (c >= chunks) break;
      const long b = first + c * grain;
      try {
        body(b, std::min(last, b + grain));
      } catch (...) {
        errors.capture();
      }
    }
  }
  errors.rethrow();
}

template <class T, class Map, class Combine>
T parallel_reduce(long first, long last, long grain, T identity, const Map& map, const Combine& combine) {
  const long n = last - first;
  const int k = parallel_thread_count(n, grain);
  if (k <= 0) return identity;
  if (k == 1) return combine(identity, map(first, last));
  std::vector<T> partial(size_t(k), identity);
  parallel_for(0, k, 1, [&](long b, long e) {
    for (long j = b; j < e; ++j)
      partial[size_t(j)] = map(detail::chunk_begin(first, n, int(j), k), detail::chunk_begin(first, n, int(j) + 1, k));
  });
  T r = identity;
  for (const T& p : partial) r = combine(r, p);
  return r;
}

// Grain sizes in cells: below about this much work per thread the fork and
// join of a team cost more than the loop. kCellGrain is for cells of a few
// loads and stores (copies, fills, stencils); kCostlyCellGrain for cells that
// cost some tens of nanoseconds each (noise, spline and cubic evaluations).
inline constexpr long kCellGrain = 16384;
inline constexpr long kCostlyCellGrain = 512;

// The grain, in rows of nx cells, that gives each thread at least `cells`.
inline long row_grain(int nx, long cells = kCellGrain) { return std::max(1L, cells / std::max(1, nx)); }

// Calls body(i, j) for every pair of [0, ni) x [0, nj), i fastest, as one
// static loop over the flattened index: the shape of the row and column
// loops of grids (i = y, j = z for the rows of a box). `cells` is the work
// of one item in cells of `grain` (kCellGrain by default), so each thread
// gets at least `grain` cells of work. Items must be independent.
template <class Body>
void parallel_for_2d(long ni, long nj, long cells, const Body& body, long grain = kCellGrain) {
  if (ni <= 0 || nj <= 0) return;
  parallel_for(0, ni * nj, std::max(1L, grain / std::max(1L, cells)), [&](long b, long e) {
    long j = b / ni, i = b - j * ni;
    for (long t = b; t < e; ++t) {
      body(i, j);
      if (++i == ni) {
        i = 0;
        ++j;
      }
    }
  });
}

// Calls body(y, z) (ints) for every row of the box [y0, y1) x [z0, z1) of
// a grid, each row `cells` cells of work: parallel_for_2d over the rows.
template <class Body>
void parallel_for_rows(int y0, int y1, int z0, int z1, long cells, const Body& body, long grain = kCellGrain) {
  parallel_for_2d(
      long(y1) - y0, long(z1) - z0, cells, [&](long j, long k) { body(y0 + int(j), z0 + int(k)); }, grain);
}

}  // namespace vlx
