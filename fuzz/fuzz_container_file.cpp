// The container-file reader on arbitrary bytes: the header walk, every
// record's data check, the decoding of the records that fit the budget, and
// the cached frame's index and channel loads on top of them. Damaged input
// must end in false or an IOException, never in a crash, a hang or an
// allocation out of proportion to the input.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "Core/io/binary_container_file.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"
#include "fuzz_support.h"

namespace {

uint64_t padded_count(const vlx::GridRecordHeader& h) {
  for (int i = 0; i < 3; ++i)
    if (h.size[i] < 0) return 0;
  return uint64_t(vlx::FieldT<float>::wide_stride_for(h.size[0])) * uint64_t(h.size[1]) * uint64_t(h.size[2]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlx_fuzz::use_private_config_folder();
  vlx::set_parallel_max_threads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vlx_fuzz::InputFile input;
  const std::string& path = input.hold(data, size);

  // The record layer: headers first, then each record's data on its own.
  std::vector<std::pair<int64_t, vlx::GridRecordHeader>> records;
  {
    vlx::BinaryContainerFile index;
    if (!index.openInput(path)) return 0;
    vlx::GridRecordHeader h;
    while (index.readFloatGrid(h)) records.emplace_back(index.tell(), h);
  }
  std::map<std::string, uint64_t> sizes;  // by name: the last record wins
  for (const auto& [offset, header] : records) {
    sizes[header.name] = padded_count(header);
    vlx::BinaryContainerFile file;
    if (!file.openInput(path)) continue;
    try {
      file.read_record_data(offset, header);
      if (padded_count(header) > vlx_fuzz::kDecodeBudget) continue;
      vlx::FieldT<float> grid;
      file.decode_record(header, grid);
      if (!(grid.dims() == header.size)) std::abort();  // a decoded grid has its record's size
    } catch (const vlx::IOException&) {
    }
  }

  // The cached frame: index, then the channels that fit the budget.
  vlx::SimulationCacheFrame frame(path, vlx::kCodecRle);
  try {
    if (frame.read_index()) {
      for (const std::string& name : frame.channel_names()) {
        if (sizes[name] > vlx_fuzz::kDecodeBudget) continue;
        try {
          frame.field(name);
        } catch (const vlx::Exception&) {
        }
      }
      frame.voxel_bounds();
      frame.voxel_size();
      frame.time();
    }
  } catch (const vlx::IOException&) {
  }
  return 0;
}
