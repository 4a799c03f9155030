// The two decoders on arbitrary streams, for grids of small dimensions taken
// from the first bytes. Besides never crashing, never reading past the
// stream and never hanging, the run-length count must agree with the
// decoder, and a decoded predictive grid must encode and decode back to the
// same bits.
//
// Input: one byte codec (even: run-length, odd: predictive), three bytes of
// dimensions, then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Core/io/compression.h"
#include "Core/util/exception.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlx_fuzz::use_private_config_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const bool predictive = data[0] & 1;
  const int nx = data[1] % 80, ny = data[2] % 20, nz = data[3] % 10;
  const uint8_t* stream = data + 4;
  const size_t length = size - 4;
  vlx::FieldT<float> grid(nx, ny, nz);
  if (grid.padded_size()) std::memset(grid.data(), 0, 4 * grid.padded_size());
  if (!predictive) {
    size_t counted = 0, decoded = 0;
    bool count_failed = false, decode_failed = false;
    try {
      counted = vlx::rle_decoded_count(stream, length, grid.padded_size());
    } catch (const vlx::IOException&) {
      count_failed = true;
    }
    try {
      decoded = vlx::decompress_rle(stream, length, grid);
    } catch (const vlx::IOException&) {
      decode_failed = true;
    }
    if (count_failed != decode_failed || (!count_failed && counted != decoded)) std::abort();
    return 0;
  }
  if (grid.voxel_count() == 0) return 0;
  try {
    vlx::decompress_predictive(stream, length, grid);
  } catch (const vlx::IOException&) {
    return 0;
  }
  std::vector<uint8_t> again;
  const size_t n = vlx::compress_predictive(grid, again);
  vlx::FieldT<float> back(nx, ny, nz);
  vlx::decompress_predictive(again.data(), n, back);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      if (std::memcmp(grid.row(y, z), back.row(y, z), 4 * size_t(nx)) != 0) std::abort();
  return 0;
}
