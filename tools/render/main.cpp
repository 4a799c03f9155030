// render_tool: renders a cached fluid frame to PNG with a self-shadowing
// directional light, by single or multiple scattering.
//
//   render_tool --cache DIR --frame N --out FILE.png [--multiple] [options]
//   render_tool --file FRAME.bcf --out FILE.png [options]
//   render_tool --out FILE.png [options]      (renders a procedural plume)
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Core/io/simulation_cache.h"
#include "Core/util/parallel.h"
#include "tools/render/plume.h"
#include "tools/render/png_io.h"
#include "tools/render/render_scene.h"

namespace {

const char* kUsage =
    "usage: render_tool [--cache DIR --frame N | --file FRAME.bcf] --out FILE.png [options]\n"
    "Without --cache or --file a procedural plume is written as frame 0 of the cache\n"
    "directory --plume-dir (default: plume_cache beside the output) and rendered.\n"
    "options:\n"
    "  --multiple            multiple scattering (default: single scattering)\n"
    "  --size WxH            image size in pixels (default 640x480)\n"
    "  --grid N              cells per axis of the procedural plume (default 128)\n"
    "  --mode 1|2|3          illumination lookup: trilinear grid, cubic grid, direct\n"
    "  --resolution R        illumination grid points per voxel (default 1)\n"
    "  --sweeps N            most sweeps of multiple scattering (default 6)\n"
    "  --camera X,Y,Z --target X,Y,Z --fov DEG    the camera (world units)\n"
    "  --light X,Y,Z         direction toward the light\n"
    "  --extinction E        extinction factor: per 100 scene units at density 1 (default 10)\n"
    "  --albedo A            smoke colour at density 1 (default 0.9)\n"
    "  --no-fire             leave the temperature channel dark\n"
    "  --no-shadows          the light is not shadowed by the smoke\n"
    "  --fixed-steps         fixed instead of adaptive march steps\n"
    "  --threads N           render threads (default: all cores)\n";

struct UsageError {
  std::string message;
};

bool parse_vector(const std::string& text, vlx::Vec3d& out) {
  double v[3];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%lf,%lf,%lf%c", &v[0], &v[1], &v[2], &tail) != 3) return false;
  out = vlx::Vec3d{{v[0], v[1], v[2]}};
  return true;
}

long parse_integer(const std::string& option, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    throw UsageError{option + " expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi)};
  return v;
}

double parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) throw UsageError{option + " expects a number"};
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  std::string cache_dir, file, out, plume_dir;
  long frame_number = 0;
  bool frame_given = false;
  vlx::SceneSettings settings;
  vlx::PlumeShape plume;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
        return args[++i];
      };
      if (a == "--help" || a == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (a == "--cache") {
        cache_dir = value();
      } else if (a == "--frame") {
        frame_number = parse_integer(a, value(), -999999999L, 999999999L);
        frame_given = true;
      } else if (a == "--file") {
        file = value();
      } else if (a == "--out") {
        out = value();
      } else if (a == "--plume-dir") {
        plume_dir = value();
      } else if (a == "--multiple") {
        settings.multiple = true;
      } else if (a == "--size") {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(value().c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
          throw UsageError{"--size expects WxH, for example 640x480"};
        settings.width = w;
        settings.height = h;
      } else if (a == "--grid") {
        plume.size = int(parse_integer(a, value(), 4, 1024));
        plume.voxel_size = 200.0 / plume.size;
      } else if (a == "--mode") {
        settings.mode = int(parse_integer(a, value(), 1, 3));
      } else if (a == "--resolution") {
        settings.resolution = parse_number(a, value());
        if (!(settings.resolution > 0.0)) throw UsageError{"--resolution must be positive"};
      } else if (a == "--sweeps") {
        settings.sweeps = int(parse_integer(a, value(), 0, 1000));
      } else if (a == "--camera") {
        if (!parse_vector(value(), settings.camera)) throw UsageError{"--camera expects X,Y,Z"};
        settings.camera_given = true;
      } else if (a == "--target") {
        if (!parse_vector(value(), settings.target)) throw UsageError{"--target expects X,Y,Z"};
      } else if (a == "--fov") {
        settings.fov = parse_number(a, value());
        if (!(settings.fov > 0.0 && settings.fov < 180.0)) throw UsageError{"--fov must lie between 0 and 180"};
      } else if (a == "--light") {
        if (!parse_vector(value(), settings.toward_light) || vlx::length(settings.toward_light) == 0.0)
          throw UsageError{"--light expects a non-zero X,Y,Z"};
      } else if (a == "--extinction") {
        settings.extinction = parse_number(a, value());
      } else if (a == "--albedo") {
        settings.albedo = float(parse_number(a, value()));
      } else if (a == "--no-fire") {
        settings.fire = false;
      } else if (a == "--no-shadows") {
        settings.shadows = false;
      } else if (a == "--fixed-steps") {
        settings.adaptive_steps = false;
      } else if (a == "--threads") {
        vlx::set_parallel_max_threads(int(parse_integer(a, value(), 1, 1024)));
      } else {
        throw UsageError{"unknown option " + a};
      }
    }
    if (out.empty()) throw UsageError{"--out FILE.png is required"};
    if (!cache_dir.empty() && !file.empty()) throw UsageError{"give either --cache or --file, not both"};
    if (!cache_dir.empty() && !frame_given) throw UsageError{"--cache needs --frame N"};
    if (cache_dir.empty() && frame_given) throw UsageError{"--frame goes with --cache DIR"};
  } catch (const UsageError& e) {
    std::fprintf(stderr, "render_tool: %s\n%s", e.message.c_str(), kUsage);
    return 2;
  }

  try {
    std::string frame_path = file;
    if (!cache_dir.empty()) {
      vlx::SimulationCache cache;
      if (!cache.open(cache_dir)) {
        std::fprintf(stderr, "render_tool: %s is not a readable cache directory\n", cache_dir.c_str());
        return 1;
      }
      frame_path = cache.frame_path(int(frame_number));
    } else if (frame_path.empty()) {
      if (plume_dir.empty()) {
        const boost::filesystem::path parent = boost::filesystem::path(out).parent_path();
        plume_dir = (parent.empty() ? boost::filesystem::path("plume_cache") : parent / "plume_cache").string();
      }
      frame_path = vlx::write_plume_frame(plume_dir, 0, plume);
      std::printf("procedural plume (%d^3) written to %s\n", plume.size, frame_path.c_str());
    }

    const auto start = std::chrono::steady_clock::now();
    vlx::RenderScene scene(frame_path, settings);
    auto last = std::chrono::steady_clock::now();
    scene.illuminate([&](int done, int total, int pass, int passes) {
      const auto now = std::chrono::steady_clock::now();
      if (now - last > std::chrono::seconds(2) && total > 0) {
        std::printf("  illumination pass %d/%d: %d%%\n", pass, passes, int(100.0 * done / total));
        std::fflush(stdout);
        last = now;
      }
      return false;
    });
    const vlx::RGBA8Image image = scene.render();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string error;
    if (!vlx::write_png(out, image, error)) {
      std::fprintf(stderr, "render_tool: %s\n", error.c_str());
      return 1;
    }
    std::printf("wrote %s (%dx%d, %s scattering, %.2f s)\n", out.c_str(), image.width, image.height,
                settings.multiple ? "multiple" : "single", seconds);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_tool: %s\n", e.what());
    return 1;
  }
}
