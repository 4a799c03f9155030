#pragma once
// MD5 message digest (RFC 1321) over bytes fed in pieces.
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iosfwd>
#include <istream>
#include <string>

class MD5 {
 public:
  using Digest = std::array<unsigned char, 16>;

  MD5();
  // Digest a whole source and finalize. The FILE* form closes the file.
  explicit MD5(std::FILE* file);
  explicit MD5(std::istream& stream);
  explicit MD5(std::ifstream& stream);

  void update(const unsigned char* bytes, uint32_t length);
  void update(const char* bytes, uint32_t length);
  // Reads the file to its end and closes it.
  void update(std::FILE* file);
  // Reads while the stream is good; leaves it at its end.
  void update(std::istream& stream);
  void update(std::ifstream& stream);

  void finalize();
  bool finalized() const { return finalized_ != 0; }

  // Empty (all zero bytes) when not finalized; check finalized().
  Digest raw_digest() const;
  // 32 lower-case hex digits; the empty text when not finalized.
  std::string hex_digest() const;

 private:
  void transform(const unsigned char block[64]);

  uint32_t state_[4];
  uint32_t count_[2];
  unsigned char buffer_[64];
  unsigned char digest_[16];
  unsigned char finalized_;
};

std::ostream& operator<<(std::ostream& os, const MD5& md5);
