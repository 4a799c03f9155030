/*
 * Turns surface samples and inside votes on a voxel grid into signed distances plus the id of the
 * closest sample. A run starts with reset, after which threads may add samples concurrently;
 * post_process_voxelized then settles the inside flags, keeps seeds at the interface, clears the
 * faces, spreads the seeds' vectors by sweeps and writes the output. One element index addresses a
 * voxel in all five buffers, so they must share a layout. A label word packs id, votes and flags,
 * so a stage that changes one part has to mask the others.
 */
#include "Core/math/vcvdt.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Core/math/field_ops.h"
#include "Core/math/field_pool.h"
#include "Core/util/exception.h"

namespace vlx {

namespace {

// The 28-bit id of a label word as a signed 32-bit value (none gives -1).
inline unsigned int signed_id(unsigned int word) {
  // Bit 27 is the sign bit of the id, and the flag bits above it are overwritten either way:
  // 0x0FFFFFFF becomes 0xFFFFFFFF, which is -1, while 0x10000005 loses its inside flag and becomes
  // 5.
  return (word & 0x08000000u) ? (word | 0xF0000000u) : (word & 0x0FFFFFFFu);
}

void acquire_pooled(std::shared_ptr<FieldT<float>>& field, int nx, int ny, int nz) {
  if (!field) {
    PooledFieldGuard guard;
    guard.acquire_nodim();
    field = guard.field;
  }
  field->resize(nx, ny, nz);
}

}  // namespace

template <typename T>
VCVDT<T>::~VCVDT() {
  // Detaches the view while the label buffer it points into still exists; the members are
  // destroyed after this body.
  labels.set_view(nullptr, 0, 0, 0);
}

template <typename T>
void VCVDT<T>::resize(int nx, int ny, int nz) {
  nx = std::max(0, nx);
  ny = std::max(0, ny);
  nz = std::max(0, nz);
  for (auto* f : {&vector_x, &vector_y, &vector_z, &distance_squared, &label_storage}) acquire_pooled(*f, nx, ny, nz);
  // The view holds a raw pointer into label_storage, so it must be set again whenever that buffer
  // is resized.
  labels.set_view(reinterpret_cast<unsigned int*>(label_storage->data()), nx, ny, nz);
}

template <typename T>
void VCVDT<T>::fill_labels(unsigned int word) {
  set(*label_storage, std::bit_cast<float>(word));
}

template <typename T>
void VCVDT<T>::reset(int nx, int ny, int nz) {
  // resize gives all five buffers the same shape, so vector_x stands for the rest in this test.
  if (!vector_x || vector_x->nx() != nx || vector_x->ny() != ny || vector_x->nz() != nz) resize(nx, ny, nz);
  region = AABBoxT<int, 3>(VectorT<int, 3>{{0, 0, 0}}, VectorT<int, 3>{{nx - 1, ny - 1, nz - 1}});
  fill_labels(kNoId);
  for (auto* f : {&distance_squared, &vector_x, &vector_y, &vector_z}) set(**f, kNoDistance);
  has_data = true;
}

template <typename T>
void VCVDT<T>::add_surface_sample(const VoxelizationTriangle& tri, int x, int y, int z, float q, float side) {
  const size_t i = distance_squared->index(x, y, z);
  // The distance doubles as the voxel's lock, with -1 meaning held. Stored distances must
  // therefore never be negative, or later samples would wait here forever.
  std::atomic_ref<float> lock(distance_squared->data()[i]);
  // Distances only ever decrease, so a sample no closer than any distance
  // seen here would not change the voxel under the lock either.
  const float seen = lock.load(std::memory_order_relaxed);
  if (seen >= 0.0f && !(q < seen)) return;
  float old;
  // The acquire pairs with the release store below, so the next holder sees the label and vector
  // written by the previous one. Reading -1 means another thread holds the voxel.
  while ((old = lock.exchange(-1.0f, std::memory_order_acquire)) == -1.0f) {
#if defined(__SSE2__)
    _mm_pause();
#endif
  }
  float next = old;
  // Tested again under the lock, because a closer sample may have been stored since the first
  // look.
  if (q < old) {
    int32_t id = tri.ids[0];
    if (tri.per_vertex_ids) {
      const VectorT<float, 3> p{{float(x), float(y), float(z)}};
      float best = std::numeric_limits<float>::infinity();
      for (int v = 0; v < 3; ++v) {
        const VectorT<float, 3> d = tri.vertices[v] - p;
        const float dd = dot(d, d);
        // On a tie the later vertex wins: squared distances 4, 4 and 9 give ids[1].
        if (dd <= best) {
          best = dd;
          id = tri.ids[v];
        }
      }
    }
    unsigned int& word = labels.data()[i];
    // Replaces the id alone and keeps bits 28 to 31. An id of -1 is stored as 0x0FFFFFFF, the same
    // as kNoId.
    word = (static_cast<unsigned int>(id) & kIdBits) | (word & ~kIdBits);
    // Stores only the direction from the voxel towards the surface; clearNonInterfacial later
    // scales it by the distance, which relies on a unit normal.
    vector_x->data()[i] = -side * tri.normal[0];
    vector_y->data()[i] = -side * tri.normal[1];
    vector_z->data()[i] = -side * tri.normal[2];
    next = q;
  }
  lock.store(next, std::memory_order_release);
}

template <typename T>
void VCVDT<T>::set_inside_flags() {
  // A voxel needs more than half of the passes, rounded down, as votes: with 3 passes the
  // threshold is 1 and 2 votes are needed; with 0 passes one vote is enough.
  const unsigned int threshold = unsigned(std::max(0, vote_passes / 2));
  unsigned int* w = labels.data();
  T* d = distance_squared->data();
  T* vx = vector_x->data();
  T* vy = vector_y->data();
  T* vz = vector_z->data();
  parallel_for(0, long(labels.padded_size()), kCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) {
      const bool inside = threshold < ((w[i] >> 28) & 7u);
      // Collapses the votes into bit 28, which reads as a single vote. Running this again with two
      // or more passes would clear the flag, so it runs once per classification.
      w[i] = (w[i] & (kIdBits | kSeed)) | (inside ? kInside : 0u);
      // An inside voxel that no sample reached gets distance 0, so it can become a seed if it lies
      // at the interface; elsewhere in the interior clearNonInterfacial removes the distance
      // again.
      if (inside && !(d[i] < kNoDistance)) {
        vx[i] = vy[i] = vz[i] = T(0);
        d[i] = T(0);
      }
    }
  });
}

template <typename T>
bool VCVDT<T>::is_interfacial(size_t index) const {
  const long sy = labels.stride(), sz = long(labels.stride()) * labels.ny();
  const unsigned int* w = labels.data();
  auto flagged = [&](long i) {
    return (std::atomic_ref<const unsigned int>(w[i]).load(std::memory_order_relaxed) & kVoteBits) != 0;
  };
  const bool self = flagged(long(index));
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy && !dz) continue;
        // The neighbour offsets are not checked against the grid, so the voxel must not lie on a
        // face.
        if (flagged(long(index) + dx + dy * sy + dz * sz) != self) return true;
      }
  return false;
}

template <typename T>
void VCVDT<T>::clearNonInterfacial() {
  const int nx = labels.nx(), ny = labels.ny(), nz = labels.nz();
  // With fewer than three voxels along an axis there is no interior voxel to process.
  if (nx < 3 || ny < 3 || nz < 3) return;
  T* d = distance_squared->data();
  T* v[3] = {vector_x->data(), vector_y->data(), vector_z->data()};
  unsigned int* w = labels.data();
  // The seed bit changes while neighbours read the vote bits of the same
  // words, so every label access of this pass is atomic.
  parallel_for_dynamic(1, nz - 1, 1, [&](long b, long e) {
    for (long z = b; z < e; ++z)
      for (int y = 1; y < ny - 1; ++y)
        for (int x = 1; x < nx - 1; ++x) {
          const size_t i = labels.index(x, y, int(z));
          std::atomic_ref<unsigned int> word(w[i]);
          const bool has_distance = d[i] < kNoDistance;
          if (has_distance && is_interfacial(i)) {
            // Turns the unit direction into the full vector, so its squared length equals d[i]:
            // for d = 4 it is scaled by 2. A second call would scale the seeds again.
            const T len = std::sqrt(d[i]);
            for (T* c : v) c[i] *= len;
            word.fetch_or(kSeed, std::memory_order_relaxed);
          } else {
            if (word.load(std::memory_order_relaxed) & kSeed) word.fetch_and(~kSeed, std::memory_order_relaxed);
            // The vector keeps its old components here; the sweeps ignore them because they check
            // the distance first.
            if (has_distance) d[i] = kNoDistance;
          }
        }
  });
}

template <typename T>
void VCVDT<T>::reset_border() {
  // Runs after clearNonInterfacial, which still reads the face labels. Clearing them earlier would
  // make inside voxels next to an inside face look interfacial.
  iterate_border_slices(labels, [](unsigned int& w) { w = kNoId; }, 0);
  for (auto* f : {&distance_squared, &vector_x, &vector_y, &vector_z})
    iterate_border_slices(**f, [](T& value) { value = kNoDistance; }, 0);
}

template <typename T>
void VCVDT<T>::sweep_distances_simple(bool inside_only) {
  sweep(inside_only, false);
}

template <typename T>
void VCVDT<T>::sweep_distances(bool inside_only) {
  sweep(inside_only, true);
}

template <typename T>
void VCVDT<T>::sweep(bool inside_only, bool accurate) {
  const int nx = labels.nx(), ny = labels.ny(), nz = labels.nz();
  if (labels.empty()) return;
  const long sy = labels.stride(), sz = long(labels.stride()) * ny;
  T* d = distance_squared->data();
  T* vx = vector_x->data();
  T* vy = vector_y->data();
  T* vz = vector_z->data();
  unsigned int* w = labels.data();
  // The running closest sample of one voxel while its neighbours are
  // offered, stored once after the last offer: the same comparisons in the
  // same order as updating the voxel offer by offer.
  struct Closest {
    T x, y, z, d;
    unsigned int id;
  };
  // Offers neighbour n (with v - n = delta) to the voxel held in c.
  auto offer = [&](Closest& c, long n, int ax, int ay, int az) {
    // Moves the neighbour's vector to this voxel: if the voxel at x - 1 holds (2, 0, 0), the offer
    // at x is (1, 0, 0) with squared length 1.
    const T cx = vx[n] - T(ax), cy = vy[n] - T(ay), cz = vz[n] - T(az);
    const T len = cx * cx + cy * cy + cz * cz;
    // The distance test is needed because cleared voxels still hold old vectors. The strict
    // comparison keeps the current sample on a tie.
    const bool take = (d[n] < kNoDistance) & (len < c.d);
    c.x = take ? cx : c.x;
    c.y = take ? cy : c.y;
    c.z = take ? cz : c.z;
    c.d = take ? len : c.d;
    c.id = take ? (w[n] & kIdBits) : c.id;
  };
  auto takes_part = [&](long v) {
    const unsigned int word = w[v];
    return !(word & kSeed) && (!inside_only || (word & kInside));
  };
  // Which voxels take part never changes during the sweeps (they only
  // rewrite ids), so each row records the x range of its voxels that do,
  // and every pass visits only that range; a slice without any is skipped.
  std::vector<int> row_first(size_t(ny) * nz), row_last(size_t(ny) * nz);
  // Elements are char, not bool, because threads write neighbouring entries and vector<bool> would
  // pack them into shared words.
  std::vector<char> slice_used(size_t(nz), 0);
  parallel_for(0, nz, std::max(1L, row_grain(nx) / std::max(1, ny)), [&](long b, long e) {
    for (long z = b; z < e; ++z) {
      bool any = false;
      for (int y = 0; y < ny; ++y) {
        const long base = long(y) * sy + z * sz;
        // A row without participants keeps first = nx and last = -1, which row_pass recognises as
        // first > last.
        int first = 0, last = -1;
        while (first < nx && !takes_part(base + first)) ++first;
        if (first < nx) {
          last = nx - 1;
          while (!takes_part(base + last)) --last;
          any = true;
        }
        row_first[size_t(z * ny + y)] = first;
        row_last[size_t(z * ny + y)] = last;
      }
      slice_used[size_t(z)] = any;
    }
  });
  // One row of a pass along x (step +1: increasing, offering x-1; -1:
  // decreasing, offering x+1), offering the row's neighbour y + dy and, with
  // with_z, the slice's neighbour z + dy.
  auto row_pass = [&](int y, int z, int step, int dy, bool with_z) {
    const size_t r = size_t(z) * size_t(ny) + size_t(y);
    const int first = row_first[r], last = row_last[r];
    if (first > last) return;
    const long base = long(y) * sy + long(z) * sz;
    const bool forward = step > 0;
    const bool has_y = dy < 0 ? y > 0 : y < ny - 1;
    const bool has_z = with_z && (dy < 0 ? z > 0 : z < nz - 1);
    for (int x = forward ? first : last; forward ? x <= last : x >= first; x += step) {
      const long v = base + x;
      // The recorded range can still contain seeds or, with inside_only, outside voxels, so each
      // voxel is tested again.
      if (!takes_part(v)) continue;
      Closest best{vx[v], vy[v], vz[v], d[v], w[v] & kIdBits};
      if (forward ? x > 0 : x < nx - 1) offer(best, v - step, step, 0, 0);
      if (has_y) offer(best, v + dy * sy, 0, -dy, 0);
      if (has_z) offer(best, v + dy * sz, 0, 0, -dy);
      // Stored before x moves on, since the next voxel of the row reads this one as its neighbour.
      vx[v] = best.x;
      vy[v] = best.y;
      vz[v] = best.z;
      d[v] = best.d;
      w[v] = (w[v] & ~kIdBits) | best.id;
    }
  };
  // A row of a pass; the accurate sweeps follow it by the row once more in
  // the other x direction with the same y neighbour.
  auto pass_row = [&](int y, int z, int step, int dy, bool with_z) {
    row_pass(y, z, step, dy, with_z);
    if (accurate) row_pass(y, z, -step, dy, false);
  };
  // The row order follows dy, so the row offered has already been visited in the same pass. Slice
  // z - 1 is finished by then and is offered in the first pass alone.
  for (int z = 0; z < nz; ++z) {
    if (!slice_used[size_t(z)]) continue;
    for (int y = 0; y < ny; ++y) pass_row(y, z, 1, -1, true);
    for (int y = ny - 1; y >= 0; --y) pass_row(y, z, -1, 1, false);
  }
  // The mirrored half carries samples from higher slices to lower ones, which the ascending loop
  // cannot do.
  for (int z = nz - 1; z >= 0; --z) {
    if (!slice_used[size_t(z)]) continue;
    for (int y = ny - 1; y >= 0; --y) pass_row(y, z, -1, 1, true);
    for (int y = 0; y < ny; ++y) pass_row(y, z, 1, -1, false);
  }
}

template <typename T>
void VCVDT<T>::check_output(const SolidDistanceTarget& output) const {
  if (!output.sdf || !output.primitive_ids || !output.sdf->same_dims(labels) ||
      !output.primitive_ids->same_dims(labels))
    throw FieldDimensionMismatchException("Core/math/vcvdt", __LINE__);
}

template <typename T>
void VCVDT<T>::fill_no_data(SolidDistanceTarget& output) const {
  // Compares the two outputs with each other, not with labels, which may never have been sized
  // when there is no data.
  if (!output.sdf || !output.primitive_ids || !output.sdf->same_dims(*output.primitive_ids))
    throw FieldDimensionMismatchException("Core/math/vcvdt", __LINE__);
  FieldT<float>& sdf = *output.sdf;
  // Larger than any distance within the grid: 100 x 50 x 20 gives 175, against a diagonal of about
  // 114.
  const float far = 1.75f * float(std::max({sdf.nx(), sdf.ny(), sdf.nz()}));
  set(sdf, far);
  FieldT<unsigned int>& ids = *output.primitive_ids;
  unsigned int* p = ids.data();
  parallel_for(0, long(ids.padded_size()), kCellGrain, [&](long b, long e) { std::fill(p + b, p + e, 0u); });
}

template <typename T>
void VCVDT<T>::init_sdf(SolidDistanceTarget& output, bool squared) {
  if (!has_data) {
    fill_no_data(output);
    return;
  }
  check_output(output);
  const unsigned int* w = labels.data();
  unsigned int* ids = output.primitive_ids->data();
  parallel_for(0, long(labels.padded_size()), kCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) ids[i] = signed_id(w[i]);
  });
  if (squared)
    apply_inside_sign(*output.sdf, *distance_squared, labels);
  else
    apply_inside_sign_sqrt(*output.sdf, *distance_squared, labels);
}

template <typename T>
void VCVDT<T>::unionSDF(SolidDistanceTarget& output) {
  check_output(output);
  const unsigned int* w = labels.data();
  const T* d = distance_squared->data();
  float* sdf = output.sdf->data();
  unsigned int* ids = output.primitive_ids->data();
  parallel_for_dynamic(0, long(labels.padded_size()), kCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) {
      // Compares plain distances, so the output must not hold squared ones. With d = 4, an inside
      // voxel gives -2 and replaces a stored 1, while an outside voxel gives 2 and leaves it.
      float dist = std::sqrt(d[i]);
      if (w[i] & kVoteBits) dist = -dist;
      if (dist < sdf[i]) {
        sdf[i] = dist;
        ids[i] = signed_id(w[i]);
      }
    }
  });
}

template <typename T>
void VCVDT<T>::post_process_voxelized(SolidDistanceTarget& output, bool union_with_output, bool squared,
                                      bool inside_only) {
  if (vector_x) {
    // The order matters: the interface test needs settled inside flags, and the sweeps need the
    // seeds and cleared faces.
    set_inside_flags();
    clearNonInterfacial();
    reset_border();
    if (accurate_sweeps)
      sweep_distances(inside_only);
    else
      sweep_distances_simple(inside_only);
  }
  if (!union_with_output)
    init_sdf(output, squared);
  else if (has_data)
    unionSDF(output);
  else
    fill_no_data(output);
}

// The header declares this instantiation extern, so the member definitions are emitted here.
template class VCVDT<float>;

}  // namespace vlx
