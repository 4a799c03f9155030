/*
 * Computes a 128-bit MD5 digest from input of any length, holding only one 64-byte block at a
 * time. Each update overload ends in the byte-pointer one, which adds to the bit count, passes
 * full blocks to transform and keeps the remainder in buffer_. finalize pads that remainder,
 * appends the bit count and writes state_ out as digest_. After that, further updates are refused,
 * and before it the digest getters return an empty result; both cases report to std::cerr and
 * throw nothing.
 */
#include "Core/util/md5.h"

#include <cstring>
#include <iostream>

namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Per-round shift amounts and sine-derived constants of RFC 1321.
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// n must lie in 1..31, since a shift by 32 is undefined; every entry of kShift does.
inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Writes each word low byte first whatever the host's byte order, so 0x67452301 becomes 01 23 45
// 67. out needs room for 4 * words bytes.
void encode(unsigned char* out, const uint32_t* in, size_t words) {
  for (size_t i = 0; i < words; ++i) {
    out[4 * i] = static_cast<unsigned char>(in[i] & 0xff);
    out[4 * i + 1] = static_cast<unsigned char>((in[i] >> 8) & 0xff);
    out[4 * i + 2] = static_cast<unsigned char>((in[i] >> 16) & 0xff);
    out[4 * i + 3] = static_cast<unsigned char>((in[i] >> 24) & 0xff);
  }
}

}  // namespace

MD5::MD5() : state_{kInit[0], kInit[1], kInit[2], kInit[3]}, count_{0, 0}, buffer_{}, digest_{}, finalized_(0) {}

MD5::MD5(std::FILE* file) : MD5() {
  update(file);
  finalize();
}
MD5::MD5(std::istream& stream) : MD5() {
  update(stream);
  finalize();
}
MD5::MD5(std::ifstream& stream) : MD5() {
  update(stream);
  finalize();
}

void MD5::transform(const unsigned char block[64]) {
  uint32_t x[16];
  // Assembling words from single bytes keeps the result independent of host byte order and lets
  // block start at any alignment, as it does when update passes a pointer into the caller's input.
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t(block[4 * i]) | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
           (uint32_t(block[4 * i + 3]) << 24);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (b & d) | (c & ~d);
      // Each round visits all 16 words once in its own order: this one starts 1, 6, 11, the next
      // 5, 8, 11, the last 0, 7, 14.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    const uint32_t t = d;
    d = c;
    c = b;
    // The right-hand side still needs the old a and b, so a is overwritten only afterwards, from
    // the d saved in t.
    b = b + rotl(a + f + x[g] + kT[i], kShift[i]);
    a = t;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void MD5::update(const unsigned char* input, uint32_t length) {
  if (finalized_) {
    std::cerr << "MD5::update:  Can't update a finalized digest!" << std::endl;
    return;
  }
  // count_ holds bits, low word first, so bits 3 to 8 of the low word give the number of bytes
  // waiting in buffer_, 0 to 63.
  uint32_t index = (count_[0] >> 3) & 0x3f;
  const uint32_t low = count_[0] + (length << 3);
  // A sum smaller than its old value has wrapped and carries into the high word. The shift by 3
  // drops the top three bits of length, which are added separately below: 0x20000000 bytes add 0
  // to the low word and 1 to the high.
  if (low < count_[0]) ++count_[1];
  count_[0] = low;
  count_[1] += length >> 29;
  const uint32_t part = 64 - index;
  uint32_t i = 0;
  // With 60 bytes waiting and 100 arriving, 4 complete the buffered block, the next 64 are
  // transformed straight from input, and the last 32 go to the start of buffer_.
  if (length >= part) {
    std::memcpy(buffer_ + index, input, part);
    transform(buffer_);
    for (i = part; i + 63 < length; i += 64) transform(input + i);
    index = 0;
  }
  if (length > i) std::memcpy(buffer_ + index, input + i, length - i);
}

void MD5::update(const char* input, uint32_t length) {
  update(reinterpret_cast<const unsigned char*>(input), length);
}

void MD5::update(std::FILE* file) {
  if (!file) return;
  unsigned char chunk[1024];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) update(chunk, uint32_t(n));
  std::fclose(file);
}

void MD5::update(std::istream& stream) {
  char chunk[1024];
  while (stream.good()) {
    stream.read(chunk, sizeof chunk);
    // The final read usually comes up short and sets the fail state, yet gcount still reports its
    // bytes, so they are digested before the loop ends.
    const std::streamsize n = stream.gcount();
    if (n > 0) update(chunk, uint32_t(n));
  }
}

// The cast selects the istream overload; without it this function would call itself endlessly.
void MD5::update(std::ifstream& stream) { update(static_cast<std::istream&>(stream)); }

void MD5::finalize() {
  if (finalized_) {
    std::cerr << "MD5::finalize:  Already finalized this digest!" << std::endl;
    return;
  }
  static const unsigned char kPadding[64] = {0x80};
  unsigned char bits[8];
  // The length is saved before padding because update counts the padding bytes too.
  encode(bits, count_, 2);
  const uint32_t index = (count_[0] >> 3) & 0x3f;
  // Padding runs to 56 mod 64, leaving 8 bytes for the length. With 3 bytes waiting, pad is 53 and
  // one block results; with 60, pad is also 60 and two blocks result. It is at least 1, so the
  // 0x80 marker always fits.
  const uint32_t pad = index < 56 ? 56 - index : 120 - index;
  update(kPadding, pad);
  update(bits, 8);
  encode(digest_, state_, 4);
  std::memset(buffer_, 0, sizeof buffer_);
  // Set last, since update rejects input once this flag is on and the padding goes through update.
  finalized_ = 1;
}

MD5::Digest MD5::raw_digest() const {
  Digest d{};
  if (!finalized_) {
    std::cerr << "MD5::raw_digest:  Can't get digest if you haven't finalized the digest!" << std::endl;
    return d;
  }
  std::memcpy(d.data(), digest_, 16);
  return d;
}

std::string MD5::hex_digest() const {
  if (!finalized_) {
    std::cerr << "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!" << std::endl;
    return std::string();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[2 * i] = kHex[digest_[i] >> 4];
    s[2 * i + 1] = kHex[digest_[i] & 0xf];
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const MD5& md5) { return os << md5.hex_digest(); }
