// The timing table: the per-frame stage timings of a run as a
// comma-separated file in the run's cache directory, one row per frame.
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/simulation_cache.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

// The table's columns after the six fixed ones ("obj" is left out).
const char* const kColumns[12] = {"src", "sol", "res", "beg", "cad", "cna", "vad", "vna", "prj", "sav", "tot", "out"};

}  // namespace

void SimulationPipelineManager::write_timing_csv() {
  if (frame_timings.empty()) return;
  const std::string dir = params.cache ? params.cache->get_directory() : std::string();
  const std::string path = (boost::filesystem::path(dir) / kTimingTableFileName).string();
  if (!params.cache) {
    log_message("Failed to write to " + quote_path(path) + ": no cache directory", LogLevel::Error);
    return;
  }
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "Solvane v1.0le Build 1484 May 12 2022 C4D" << std::endl;
  out << "processor,frame,steps,grid_width,grid_height,grid_depth";
  for (const char* key : kColumns) out << "," << key;
  out << std::endl;
  for (const auto& record : frame_timings) {
    const VectorT<int, 3> d = box_dims(record->box);
    out << record->processor << "," << record->frame << "," << record->steps << "," << d[0] << "," << d[1] << ","
        << d[2];
    // A key the record lacks is written as 0 and added to it.
    for (const char* key : kColumns) out << "," << record->timings[key];
    out << std::endl;
  }
  // Kept in the run's folder, written whole and never through a link.
  if (const int error = params.cache->write_kept_file(kTimingTableFileName, out.str()))
    log_message("Failed to write to " + quote_path(path) + ": " + std::strerror(error), LogLevel::Error);
}

}  // namespace vlx
