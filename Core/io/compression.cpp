#include "Core/io/compression.h"

#include <algorithm>
#include <cstring>

#include "Core/math/field_operators.h"
#include "Core/util/exception.h"

namespace vlx {

const char* const kCorruptVoxelData = "Compressed voxel data is corrupt";

namespace {

[[noreturn]] void corrupt(int line) { throw IOException(kCorruptVoxelData, __FILE__, line); }

inline void put_i32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline int32_t get_i32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// --------------------------------------------------------------------------
// Run-length codec
// --------------------------------------------------------------------------

struct RleWriter {
  uint8_t* out;
  size_t pos = 0;
  const float* v;
  size_t nx, stride;  // the rows: nx values, then stride - nx of padding

  // Values from .. to - 1 as they are, padding as +0.0.
  void literals(size_t from, size_t to) {
    const size_t n = to - from;
    put_i32(out + pos, int32_t(n));
    uint8_t* o = out + pos + 4;
    std::memcpy(o, v + from, 4 * n);
    if (nx < stride)
      for (size_t r = from / stride; r * stride < to; ++r) {
        const size_t a = std::max(r * stride + nx, from), b = std::min((r + 1) * stride, to);
        if (a < b) std::memset(o + 4 * (a - from), 0, 4 * (b - a));
      }
    pos += 4 + 4 * n;
  }
  void run(size_t length, uint32_t bits) {
    put_i32(out + pos, -int32_t(length));
    std::memcpy(out + pos + 4, &bits, 4);  // the run's value, bit for bit
    pos += 8;
  }
};

}  // namespace

size_t compress_rle(const FieldT<float>& grid, std::vector<uint8_t>& buffer) {
  const size_t count = grid.padded_size();
  if (count == 0) return 0;
  if (buffer.size() < 4 * count + 4) buffer.resize(4 * count + 4);
  return compress_rle(grid, buffer.data());
}

size_t compress_rle(const FieldT<float>& grid, uint8_t* out) {
  const size_t count = grid.padded_size();
  if (count == 0) return 0;
  const float* v = grid.data();
  const size_t nx = size_t(grid.nx()), stride = size_t(grid.stride());
  RleWriter w{out, 0, v, nx, stride};
  constexpr size_t kLimit = 0x7FFFFFFF;
  // Values join a run when they compare equal as floats and have the same
  // bits, so NaNs stay literal and -0.0 is never folded into a run of +0.0.
  // Row padding counts as +0.0, whatever it holds.
  size_t a = 0, b = 0;
  uint32_t c = 0;
  std::memcpy(&c, v, 4);
  auto step = [&](size_t i, uint32_t d) {
    if (d == c && (d & 0x7FFFFFFFu) <= 0x7F800000u && i - b < kLimit && b - a < kLimit) return;
    const size_t len = i - b;
    if (len >= 3) {
      if (b > a) w.literals(a, b);
      w.run(len, c);
      a = i;
    }
    b = i;
    c = d;
  };
  for (size_t row = 0, base = 0; base < count; ++row, base += stride) {
    for (size_t x = row == 0 ? 1 : 0; x < nx; ++x) {
      uint32_t d;
      std::memcpy(&d, v + base + x, 4);
      step(base + x, d);
    }
    for (size_t x = nx; x < stride; ++x) step(base + x, 0u);
  }
  if (a < count) {
    if (count - b < 2) b = count;
    if (b > a) w.literals(a, b);
    if (b < count) w.run(count - b, c);
  }
  return w.pos;
}

namespace {

// Walks the blocks of a run-length stream as the decoder does: while fewer
// than `cap` values are out and input remains. Input after the last value
// is ignored. Runs go to sink.run(at, count, value), literal blocks to
// sink.copy(at, bytes, count). Answers the number of values.
template <class Sink>
size_t walk_rle(const uint8_t* bytes, size_t length, size_t cap, Sink&& sink) {
  size_t o = 0, p = 0;
  while (o < cap && p < length) {
    if (length - p < 4) corrupt(__LINE__);
    const int32_t n = get_i32(bytes + p);
    p += 4;
    if (n < 0) {
      if (length - p < 4) corrupt(__LINE__);
      const size_t m = size_t(-int64_t(n));
      if (m > cap - o) corrupt(__LINE__);
      float value;
      std::memcpy(&value, bytes + p, 4);
      p += 4;
      sink.run(o, m, value);
      o += m;
    } else if (n > 0) {
      const size_t m = size_t(n);
      if (m > (length - p) / 4) corrupt(__LINE__);
      if (m > cap - o) corrupt(__LINE__);
      sink.copy(o, bytes + p, m);
      p += 4 * m;
      o += m;
    }
  }
  return o;
}

struct GridSink {
  float* out;
  void run(size_t at, size_t m, float value) { std::fill_n(out + at, m, value); }
  void copy(size_t at, const uint8_t* from, size_t m) { std::memcpy(out + at, from, 4 * m); }
};

struct CountSink {
  void run(size_t, size_t, float) {}
  void copy(size_t, const uint8_t*, size_t) {}
};

}  // namespace

size_t decompress_rle(const uint8_t* bytes, size_t length, FieldT<float>& grid, size_t max_count) {
  return walk_rle(bytes, length, std::min(max_count, grid.padded_size()), GridSink{grid.data()});
}

size_t rle_decoded_count(const uint8_t* bytes, size_t length, size_t limit) {
  return walk_rle(bytes, length, limit, CountSink{});
}

// Every coded value costs at least one symbol, and every symbol narrows the
// coder's range by at least the factor 65472/65536 (each of the 65 symbols
// keeps a frequency of at least 1 of the 65536). With the 32 bits of the
// first four bytes and 8 bits per further byte, a stream of L bytes thus
// holds at most 8 L / log2(65536/65472) < 5677 L values.
uint64_t predictive_max_values(size_t length) { return length < 4 ? 0 : uint64_t(length) * 5677; }

size_t decompress_rle(const uint8_t* bytes, size_t length, FieldT<float>& grid) {
  return decompress_rle(bytes, length, grid, grid.padded_size());
}

// --------------------------------------------------------------------------
// Predictive codec
// --------------------------------------------------------------------------

namespace {

constexpr uint32_t kSymbols = 65;
constexpr uint32_t kBits = 16;
constexpr uint32_t kTotal = 1u << kBits;
constexpr uint32_t kTop = 1u << 24;
constexpr uint32_t kBottom = 1u << 16;
constexpr uint32_t kSearchShift = kBits - 7;

// Adaptive quasi-static frequency model of the residual classes.
template <bool kDecoder>
struct QuasiStaticModel {
  uint32_t left = 0, more = 0, incr = 0, rescale = 0;
  static constexpr uint32_t target = 1024;
  uint32_t symf[kSymbols + 1];
  uint32_t cumf[kSymbols + 1];
  uint32_t search[(kTotal >> kSearchShift) + 1];

  QuasiStaticModel() {
    cumf[0] = 0;
    cumf[kSymbols] = kTotal;
    for (uint32_t i = 0; i < kSymbols; ++i) symf[i] = i < 16 ? 1009 : 1008;
    symf[kSymbols] = 0;
    rescale = (kSymbols >> 4) | 2;
    more = 0;
    refresh();
  }

  void refresh() {
    if (more > 0) {
      left = more;
      more = 0;
      ++incr;
      return;
    }
    if (rescale != target) rescale = std::min(2 * rescale, target);
    uint32_t total = kTotal, sum = 0;
    for (int i = int(kSymbols) - 1; i >= 0; --i) {
      total -= symf[i];
      cumf[i] = total;
      symf[i] = (symf[i] >> 1) | 1;
      sum += symf[i];
    }
    const uint32_t missing = kTotal - sum;
    incr = missing / rescale;
    more = missing % rescale;
    left = rescale - more;
    if constexpr (kDecoder) {
      uint32_t end = kTotal >> kSearchShift;
      for (int i = int(kSymbols) - 1; i >= 0; --i) {
        const uint32_t start = cumf[i] >> kSearchShift;
        for (uint32_t j = start; j <= end; ++j) search[j] = uint32_t(i);
        end = start;
      }
    }
  }

  inline void update(uint32_t s) {
    if (left == 0) refresh();
    --left;
    symf[s] += incr;
  }

  // The symbol s with cumf[s] <= t < cumf[s + 1]; t < kTotal.
  inline uint32_t find(uint32_t t) const {
    uint32_t lo = search[t >> kSearchShift];
    uint32_t hi = search[(t >> kSearchShift) + 1] + 1;
    while (lo + 1 < hi) {
      const uint32_t mid = (lo + hi) >> 1;
      if (t < cumf[mid])
        hi = mid;
      else
        lo = mid;
    }
    return lo;
  }
};

// Renormalisation shared by encoder and decoder: both move the same
// interval, one emitting and the other consuming a byte per shift.
template <typename Coder>
inline void normalize_range(Coder& c) {
  while ((c.low ^ (c.low + c.range)) < kTop) c.shift_byte();
  if (c.range < kBottom) {
    c.shift_byte();
    c.shift_byte();
    c.range = 0u - c.low;
  }
}

// Carry-less range coder (Subbotin).
struct RangeEncoder {
  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint64_t pos = 0;
  uint8_t* out;
  QuasiStaticModel<false> model;

  explicit RangeEncoder(uint8_t* o) : out(o) {}

  inline void shift_byte() {
    out[pos++] = uint8_t(low >> 24);
    low <<= 8;
    range <<= 8;
  }
  inline void normalize() { normalize_range(*this); }
  inline void encode_symbol(uint32_t s) {
    range >>= kBits;
    low += range * model.cumf[s];
    range *= model.cumf[s + 1] - model.cumf[s];
    normalize();
    model.update(s);
  }
  inline void encode_shift(uint32_t w, uint32_t shift) {
    range >>= shift;
    low += range * w;
    normalize();
  }
  inline void encode_raw(uint32_t w, uint32_t k) {
    if (k > 16) {
      encode_shift(w & 0xFFFFu, 16);
      encode_shift(w >> 16, k - 16);
    } else {
      encode_shift(w, k);
    }
  }
  void flush() {
    for (int i = 0; i < 4; ++i) {
      out[pos++] = uint8_t(low >> 24);
      low <<= 8;
    }
  }
};

struct RangeDecoder {
  uint32_t code = 0;
  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  uint64_t pos = 0;
  const uint8_t* in;
  uint64_t length;
  QuasiStaticModel<true> model;

  RangeDecoder(const uint8_t* i, uint64_t n) : in(i), length(n) {
    for (int k = 0; k < 4; ++k) code = (code << 8) | next();
  }

  inline uint32_t next() {
    if (pos >= length) corrupt(__LINE__);
    return in[pos++];
  }
  inline void shift_byte() {
    code = (code << 8) | next();
    low <<= 8;
    range <<= 8;
  }
  inline void normalize() { normalize_range(*this); }
  inline uint32_t decode_symbol() {
    range >>= kBits;
    if (range == 0) corrupt(__LINE__);
    const uint32_t t = (code - low) / range;
    if (t >= kTotal) corrupt(__LINE__);
    const uint32_t s = model.find(t);
    if (s >= kSymbols) corrupt(__LINE__);
    low += range * model.cumf[s];
    range *= model.cumf[s + 1] - model.cumf[s];
    normalize();
    model.update(s);
    return s;
  }
  // A value that a valid stream can never hold is reported as corrupt: it
  // would take the coder outside its interval.
  inline uint32_t decode_shift(uint32_t shift) {
    range >>= shift;
    if (range == 0) corrupt(__LINE__);
    const uint32_t w = (code - low) / range;
    if (shift < 32 && (uint64_t(w) >> shift) != 0) corrupt(__LINE__);
    low += range * w;
    normalize();
    return w;
  }
  inline uint32_t decode_raw(uint32_t k) {
    if (k > 16) {
      const uint32_t lo = decode_shift(16);
      const uint32_t hi = decode_shift(k - 16);
      return lo + (hi << 16);
    }
    return decode_shift(k);
  }
};

// Order-preserving map of a float's bits to an unsigned integer, and back.
inline uint32_t map_float(uint32_t u) {
  uint32_t r = ~u;
  if (r & 0x80000000u) r ^= 0x7FFFFFFFu;
  return r;
}
inline uint32_t unmap_float(uint32_t r) {
  if (r & 0x80000000u) r ^= 0x7FFFFFFFu;
  return ~r;
}
inline uint32_t floor_log2(uint32_t d) { return 31u - uint32_t(__builtin_clz(d)); }

// The ring of already coded values that the Lorenzo predictor reads.
struct PredictionFront {
  std::vector<float> ring;
  uint64_t mask;
  uint64_t i = 0;
  uint64_t dx, dy, dz;

  PredictionFront(int nx, int ny) {
    dx = 1;
    dy = uint64_t(nx) + 1;
    dz = (uint64_t(nx) + 1) * (uint64_t(ny) + 1);
    const uint64_t need = dz + dy;
    uint64_t m = 1;
    while (m < need) m = (m << 1) | 1;
    mask = m;
    ring.assign(m + 1, 0.0f);
  }
  inline float f(uint64_t o) const { return ring[(i - o) & mask]; }
  inline void push(float v) { ring[(i++) & mask] = v; }
  inline void push_zeros(uint64_t n) {
    for (uint64_t k = 0; k < n; ++k) push(0.0f);
  }
  // Evaluated left to right in single precision; the order is part of the
  // stream format. Without NaN operands the plain expression is exact and
  // order-independent; when a NaN arises the sum is evaluated again with
  // the SSE rule spelled out (a NaN first operand wins, quieted; else a NaN
  // second operand), since the compiler may swap the operands of + freely.
  inline float predict() const {
    const float a = f(dx + dy + dz), b = f(dx), c = f(dy + dz), d = f(dy), e = f(dx + dz), g = f(dz),
                h = f(dx + dy);
    float p = a + b;
    p = p - c;
    p = p + d;
    p = p - e;
    p = p + g;
    p = p - h;
    if (p == p) return p;
    p = sse_add(a, b);
    p = sse_sub(p, c);
    p = sse_add(p, d);
    p = sse_sub(p, e);
    p = sse_add(p, g);
    p = sse_sub(p, h);
    return p;
  }
  static inline bool is_nan_bits(uint32_t u) { return (u & 0x7FFFFFFFu) > 0x7F800000u; }
  static inline float quiet(float x) { return bits_float(float_bits(x) | 0x00400000u); }
  static inline float nan_operand(float x, float y, bool& hit) {
    hit = true;
    if (is_nan_bits(float_bits(x))) return quiet(x);
    if (is_nan_bits(float_bits(y))) return quiet(y);
    hit = false;
    return 0.0f;
  }
  static inline float sse_add(float x, float y) {
    bool hit;
    const float n = nan_operand(x, y, hit);
    return hit ? n : x + y;
  }
  static inline float sse_sub(float x, float y) {
    bool hit;
    const float n = nan_operand(x, y, hit);
    return hit ? n : x - y;
  }
};

// Worst case of one value: three coding steps of at most six bytes each.
constexpr size_t kMaxBytesPerValue = 24;

}  // namespace

size_t compress_predictive(const FieldT<float>& grid, std::vector<uint8_t>& buffer) {
  const int nx = grid.nx(), ny = grid.ny(), nz = grid.nz();
  if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
  const size_t count = grid.voxel_count();
  size_t want = std::max<size_t>(4 * count + 64, 4096);
  if (buffer.size() < want) buffer.resize(want);
  RangeEncoder enc(buffer.data());
  PredictionFront front(nx, ny);
  front.push_zeros(front.dz);
  for (int z = 0; z < nz; ++z) {
    front.push_zeros(uint64_t(nx) + 1);
    for (int y = 0; y < ny; ++y) {
      front.push(0.0f);
      // Grow before a row could reach the end of the buffer.
      const size_t row_need = size_t(nx) * kMaxBytesPerValue + 8;
      if (buffer.size() - enc.pos < row_need) {
        buffer.resize(std::max(buffer.size() * 3 / 2, size_t(enc.pos) + row_need * 2));
        enc.out = buffer.data();
      }
      const float* row = grid.row(y, z);
      for (int x = 0; x < nx; ++x) {
        const float actual = row[x];
        const float p = front.predict();
        const uint32_t R = map_float(float_bits(actual));
        const uint32_t P = map_float(float_bits(p));
        if (R == P) {
          enc.encode_symbol(32);
        } else if (P > R) {
          const uint32_t d = P - R, k = floor_log2(d);
          enc.encode_symbol(31 - k);
          enc.encode_raw(d - (1u << k), k);
        } else {
          const uint32_t d = R - P, k = floor_log2(d);
          enc.encode_symbol(33 + k);
          enc.encode_raw(d - (1u << k), k);
        }
        front.push(actual);
      }
    }
  }
  enc.flush();
  return size_t(enc.pos);
}

void check_predictive(const uint8_t* bytes, size_t length, uint64_t count) {
  if (count == 0) return;
  RangeDecoder dec(bytes, length);
  for (uint64_t i = 0; i < count; ++i) {
    const uint32_t s = dec.decode_symbol();
    if (s < 32)
      dec.decode_raw(31 - s);
    else if (s > 32)
      dec.decode_raw(s - 33);
  }
}

void decompress_predictive(const uint8_t* bytes, size_t length, FieldT<float>& grid) {
  const int nx = grid.nx(), ny = grid.ny(), nz = grid.nz();
  if (nx <= 0 || ny <= 0 || nz <= 0) return;
  RangeDecoder dec(bytes, length);
  PredictionFront front(nx, ny);
  front.push_zeros(front.dz);
  for (int z = 0; z < nz; ++z) {
    front.push_zeros(uint64_t(nx) + 1);
    for (int y = 0; y < ny; ++y) {
      front.push(0.0f);
      float* row = grid.row(y, z);
      for (int x = 0; x < nx; ++x) {
        const float p = front.predict();
        const uint32_t s = dec.decode_symbol();
        float value;
        if (s == 32) {
          value = p;
        } else {
          const uint32_t P = map_float(float_bits(p));
          uint32_t R;
          if (s < 32) {
            const uint32_t k = 31 - s;
            R = P - (1u << k) - dec.decode_raw(k);
          } else {
            const uint32_t k = s - 33;
            R = P + (1u << k) + dec.decode_raw(k);
          }
          value = bits_float(unmap_float(R));
        }
        row[x] = value;
        front.push(value);
      }
    }
  }
}

}  // namespace vlx
