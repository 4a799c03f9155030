// Writes the seed inputs of the fuzz targets with the system's own writers:
//   fuzz_seeds <folder>
// makes <folder>/container (frame files of every written codec, shape and
// value pattern, frames whose channels lie at the ends of the range of
// voxel indices, and the readers' inputs found from outside, kept in
// tests/io/data), <folder>/codecs (encoded streams behind the codec target's
// four-byte head), <folder>/settings (saved settings files), <folder>/update
// (answers of the update server behind the target's first byte),
// <folder>/cache_list (cache-list texts separated by zero bytes) and
// <folder>/scene_upgrade (the stored values of containers and emitter tags,
// scene_upgrade_seeds.cpp).
#include <climits>
#include <cmath>
#include <cstdint>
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

// A copy made by reading and writing: the configuration folder and the
// seeds may lie on different file systems, across which the system's copy
// (Boost's copy_file) fails.
void copy_bytes(const std::string& from, const fs::path& to) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(from.c_str(), "rb");
  if (!f) {
    std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", from.c_str());
    std::exit(1);
  }
  uint8_t buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.insert(bytes.end(), buf, buf + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "fuzz_seeds: cannot read %s\n", from.c_str());
    std::exit(1);
  }
  write_bytes(to.string(), bytes);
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
  for (const char* sub : {"container", "codecs", "settings", "update", "cache_list"})
    fs::create_directories(out / sub);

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
  // Channels at the ends of the range of voxel indices, beside an ordinary
  // one: some end inside it, some one voxel before or past it.
  {
    const VectorT<int, 3> edges[][2] = {
        {{{INT32_MIN, 0, 0}}, {{1, 2, 2}}}, {{{0, INT32_MIN, 0}}, {{2, 1, 2}}}, {{{INT32_MAX, 0, 0}}, {{2, 1, 1}}},
        {{{0, 0, INT32_MIN}}, {{1, 1, 2}}}, {{{INT32_MAX, INT32_MAX, INT32_MAX}}, {{1, 1, 1}}}};
    const char* names[] = {"velocity.u", "velocity.v", "density", "velocity.w", "fuel"};
    for (int e = 0; e < 5; ++e) {
      SimulationCacheFrame frame((out / "container" / ("edge" + std::to_string(e) + ".bcf")).string(), kCodecRle);
      auto ordinary = std::make_shared<FieldT<float>>(3, 2, 2);
      fill(*ordinary, 1);
      frame.add_channel(MField(ordinary), "temperature", {{0, 0, 0}}, kVoxelToWorld);
      const VectorT<int, 3>& size = edges[e][1];
      auto edge = std::make_shared<FieldT<float>>(size[0], size[1], size[2]);
      fill(*edge, 2);
      frame.add_channel(MField(edge), names[e], edges[e][0], kVoxelToWorld);
      frame.write();
    }
  }
  // The readers' inputs found from outside, as they were found.
  {
    boost::system::error_code ec;
    for (fs::directory_iterator it(VLX_READER_INPUTS, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".bcf")
        copy_bytes(it->path().string(), out / "container" / ("found_" + it->path().filename().string()));
    if (ec) {
      std::fprintf(stderr, "fuzz_seeds: cannot list %s: %s\n", VLX_READER_INPUTS, ec.message().c_str());
      return 1;
    }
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
    copy_bytes(file, out / "settings" / "update_check");
    s.set_int("n", 42);
    s.set_string("word", "text with \"quotes\" and \\u00e9");
    s.save();
    copy_bytes(file, out / "settings" / "several");
    s.remove("last_update_check");
    s.save();
    copy_bytes(file, out / "settings" / "removed");
  }

  // Answers of the update server: an update with and without a name, an
  // address that is not https, no update, and lines the parser skips.
  {
    const char* answers[] = {
        "download_url=https://update.example/get?v=2.0\nversion_name=2.0\n",
        "download_url = https://update.example/\n",
        "download_url=http://update.example/\nversion_name=\xc3\xa9t\xc3\xa9\n",
        "version_name=2.0\n",
        "",
        "=x\nnoequals\n\n  a = b = c  \r\ndownload_url=\n",
    };
    n = 0;
    for (const char* answer : answers)
      for (uint8_t head : {uint8_t(1), uint8_t(0), uint8_t(14)}) {
        std::vector<uint8_t> seed = {head};
        seed.insert(seed.end(), answer, answer + std::strlen(answer));
        write_bytes((out / "update" / ("answer" + std::to_string(n++))).string(), seed);
      }
  }

  // Cache-list texts: base, name, alternate base, document folder, typed
  // base, chosen folder.
  {
    const std::vector<std::vector<std::string>> values = {
        {"caches", "Cache 001", "", "/p/scenes", "caches/", "/p/scenes/caches/Cache 004"},
        {"/data/Solvane Caches 001", "Cache 002", "/alt", "", "/data/x/../Solvane Caches 001", "sub/Cache 001"},
        {"", "", "", "", "", ""},
        {"./caches", "a/../b", "../alt", "scenes", "caches", "/other/place/Cache 001"},
        {"/", "..", ".", "/", "/a/b/../b", "/"},
        {"ca\"ch&es", "Cache \"1\"", "", "/p", "", "Cache 003"},
    };
    n = 0;
    for (const auto& texts : values) {
      std::vector<uint8_t> seed;
      for (size_t i = 0; i < texts.size(); ++i) {
        if (i) seed.push_back(0);
        seed.insert(seed.end(), texts[i].begin(), texts[i].end());
      }
      write_bytes((out / "cache_list" / ("value" + std::to_string(n++))).string(), seed);
    }
  }

  write_scene_upgrade_seeds(out / "scene_upgrade");
  return 0;
}
