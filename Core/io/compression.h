#pragma once
// Lossless codecs for float grids: run-length over 32-bit floats, and the
// predictive codec (3-D Lorenzo predictor, order-preserving integer map,
// adaptive quasi-static model, carry-less 32-bit range coder).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/math/field.h"

namespace vlx {

// Message of every decoder error ("Compressed voxel data is corrupt").
extern const char* const kCorruptVoxelData;

// Encodes the padded count (stride*ny*nz) of the grid, the row padding as
// +0.0 whatever it holds (so the stream depends on the voxels alone).
// `buffer` is grown to
// at least 4*count + 4 bytes (it never shrinks); answers the bytes written.
size_t compress_rle(const FieldT<float>& grid, std::vector<uint8_t>& buffer);
// The same stream into `out`, which has room for 4*count + 4 bytes (only
// the bytes written are touched).
size_t compress_rle(const FieldT<float>& grid, uint8_t* out);

// Decodes at most `max_count` values (at most the padded count) into the
// grid's buffer; stops without error when the input ends at a block
// boundary or the values are complete (input after them is ignored).
// Answers the number of values written. Damaged input raises
// IOException kCorruptVoxelData.
size_t decompress_rle(const uint8_t* bytes, size_t length, FieldT<float>& grid, size_t max_count);
size_t decompress_rle(const uint8_t* bytes, size_t length, FieldT<float>& grid);

// Number of values decompress_rle would decode from the stream into a grid
// of `limit` values (input after the last one ignored), found from the
// block counts alone; raises kCorruptVoxelData where the decoder would.
size_t rle_decoded_count(const uint8_t* bytes, size_t length, size_t limit);

// The most values a predictive stream of `length` bytes can hold (0 below
// the four bytes of the encoder's flush).
uint64_t predictive_max_values(size_t length);

// Walks a predictive stream as decompress_predictive does, without a grid:
// raises IOException kCorruptVoxelData where the stream ends or breaks
// before `count` values, so that no grid is allocated for data too short
// to hold it.
void check_predictive(const uint8_t* bytes, size_t length, uint64_t count);

// Encodes the nx*ny*nz voxels (padding skipped). `buffer` grows as needed
// and never shrinks; answers the bytes written.
size_t compress_predictive(const FieldT<float>& grid, std::vector<uint8_t>& buffer);

// Decodes the voxels into the grid's rows (its dimensions set by the
// caller; padding untouched). A stream that is damaged or ends early raises
// IOException kCorruptVoxelData.
void decompress_predictive(const uint8_t* bytes, size_t length, FieldT<float>& grid);

}  // namespace vlx
