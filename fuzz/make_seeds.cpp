// Writes the seed inputs of the fuzz targets with the system's own writers:
//   fuzz_seeds <folder>
// makes <folder>/container (frame files of every written codec, shape and
// value pattern), <folder>/codecs (encoded streams behind the codec target's
// four-byte head), <folder>/settings (saved settings files) and
// <folder>/scene_upgrade (the stored values of containers and emitter tags,
// scene_upgrade_seeds.cpp).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/compression.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/settings.h"
#include "fuzz_support.h"
#include "scene_upgrade_seeds.h"

namespace fs = boost::filesystem;
using namespace vlx;

namespace {

// Values with runs, smooth parts and special floats, padding included.
void fill(FieldT<float>& g, int pattern) {
  const float special[] = {0.0f, -0.0f, INFINITY, -INFINITY, NAN, 1e-40f, 3.5f};
  for (int z = 0; z < g.nz(); ++z)
    for (int y = 0; y < g.ny(); ++y) {
      float* r = g.row(y, z);
      for (int x = 0; x < g.stride(); ++x) {
        switch (pattern) {
          case 0: r[x] = 0.0f; break;
          case 1: r[x] = std::sin(0.3f * float(x)) + 0.1f * float(y + z); break;
          case 2: r[x] = special[(x + 3 * y + 5 * z) % 7]; break;
          default: r[x] = float((x / 4 + y) % 3); break;
        }
      }
    }
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || std::fclose(f) != 0) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

const double kVoxelToWorld[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 1, 2, 3};
const VectorT<int, 3> kShapes[] = {{{1, 1, 1}}, {{3, 2, 2}}, {{1, 7, 3}}, {{70, 2, 1}}, {{5, 0, 2}}};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
    return 2;
  }
  vlx_fuzz::use_private_config_folder();
  const fs::path out(argv[1]);
  for (const char* sub : {"container", "codecs", "settings"}) fs::create_directories(out / sub);

  // Frames of several channels, one file per codec and pattern.
  int n = 0;
  for (uint32_t codec : {kCodecRaw, kCodecRle, kCodecPredictive})
    for (int pattern = 0; pattern < 4; ++pattern) {
      SimulationCacheFrame frame((out / "container" / ("frame" + std::to_string(n++) + ".bcf")).string(), codec);
      const char* names[] = {"density", "temperature", "velocity.u", "fuel", "burn"};
      for (int c = 0; c < 5; ++c) {
        auto host = std::make_shared<FieldT<float>>(kShapes[c][0], kShapes[c][1], kShapes[c][2]);
        fill(*host, pattern);
        frame.add_channel(MField(host), names[c], {{c, 0, -c}}, kVoxelToWorld);
      }
      frame.sim_time = FrameTime{10000 + pattern, {3, 1000}, {30000, 1001}};
      frame.scene_frame = FrameTime{pattern - 2, {1, 2}, {24, 1}};
      frame.write();
    }
  // Records of the read-only legacy codecs, written from encoded bytes.
  {
    BinaryContainerFile f;
    f.create((out / "container" / "legacy.bcf").string());
    const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const VectorT<int, 3> dims{{3, 2, 2}};
    std::vector<float> rows(12);
    for (int i = 0; i < 12; ++i) rows[size_t(i)] = float(i % 5);
    f.addFloatGrid("raw", kCodecRawUnpadded, {}, {}, {{0, 0, 0}}, m, dims,
                   reinterpret_cast<const uint8_t*>(rows.data()), 4 * rows.size());
    // The 12 values as one literal block of the run-length stream.
    std::vector<uint8_t> rle(4 + 4 * rows.size());
    const int32_t count = int32_t(rows.size());
    std::memcpy(rle.data(), &count, 4);
    std::memcpy(rle.data() + 4, rows.data(), 4 * rows.size());
    f.addFloatGrid("rle", kCodecRleUnpadded, {}, {}, {{0, 0, 0}}, m, dims, rle.data(), rle.size());
    FieldT<float> grid(3, 2, 2);
    fill(grid, 1);
    std::vector<uint8_t> pred;
    const size_t pl = compress_predictive(grid, pred);
    f.addFloatGrid("predictive", kCodecPredictiveLegacy, {}, {}, {{0, 0, 0}}, m, dims, pred.data(), pl);
    f.close();
  }

  // Streams for the codec target: codec byte, nx, ny, nz, stream.
  n = 0;
  for (const auto& shape : kShapes)
    for (int pattern = 0; pattern < 4; ++pattern)
      for (int predictive = 0; predictive < 2; ++predictive) {
        FieldT<float> g(shape[0], shape[1], shape[2]);
        if (g.padded_size() == 0) continue;
        fill(g, pattern);
        std::vector<uint8_t> stream;
        const size_t len = predictive ? compress_predictive(g, stream) : compress_rle(g, stream);
        std::vector<uint8_t> seed = {uint8_t(predictive), uint8_t(shape[0]), uint8_t(shape[1]), uint8_t(shape[2])};
        seed.insert(seed.end(), stream.begin(), stream.begin() + long(len));
        write_bytes((out / "codecs" / ("stream" + std::to_string(n++))).string(), seed);
      }

  // Settings files as saving leaves them.
  {
    const std::string file = Settings::file_path();
    Settings s;
    s.set_time("last_update_check", boost::posix_time::time_from_string("2022-05-12 09:41:07"));
    s.save();
    fs::copy_file(file, out / "settings" / "update_check", fs::copy_options::overwrite_existing);
    s.set_int("n", 42);
    s.set_string("word", "text with \"quotes\" and \\u00e9");
    s.save();
    fs::copy_file(file, out / "settings" / "several", fs::copy_options::overwrite_existing);
    s.remove("last_update_check");
    s.save();
    fs::copy_file(file, out / "settings" / "removed", fs::copy_options::overwrite_existing);
  }

  write_scene_upgrade_seeds(out / "scene_upgrade");
  return 0;
}
