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

// Encodes the padded count (stride*ny*nz) of the grid. `buffer` is grown to
// at least 4*count + 4 bytes (it never shrinks); answers the bytes written.
size_t compress_rle(const FieldT<float>& grid, std::vector<uint8_t>& buffer);

// Decodes at most `max_count` values (at most the padded count) into the
// grid's buffer; stops without error when the input ends at a block
// boundary. Answers the number of values written. Damaged input raises
// IOException kCorruptVoxelData.
size_t decompress_rle(const uint8_t* bytes, size_t length, FieldT<float>& grid, size_t max_count);
size_t decompress_rle(const uint8_t* bytes, size_t length, FieldT<float>& grid);

// Number of values a run-length stream holds, found from its block counts
// alone (saturating at SIZE_MAX); a malformed stream raises kCorruptVoxelData.
size_t rle_stream_count(const uint8_t* bytes, size_t length);

// A lower bound of the bytes of any predictive stream of `voxels` values
// (every coded symbol costs more than 1/16384 of a byte).
size_t predictive_min_length(uint64_t voxels);

// Encodes the nx*ny*nz voxels (padding skipped). `buffer` grows as needed
// and never shrinks; answers the bytes written.
size_t compress_predictive(const FieldT<float>& grid, std::vector<uint8_t>& buffer);

// Decodes the voxels into the grid's rows (its dimensions set by the
// caller; padding untouched). A stream that is damaged or ends early raises
// IOException kCorruptVoxelData.
void decompress_predictive(const uint8_t* bytes, size_t length, FieldT<float>& grid);

}  // namespace vlx
