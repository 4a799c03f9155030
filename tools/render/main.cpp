// render_tool: renders a cached fluid frame to PNG with a self-shadowing
// directional light, by single or multiple scattering, shaded as a new
// fluid container shades it.
//
//   render_tool --cache DIR --frame N --out FILE.png [--multiple] [options]
//   render_tool --file FRAME.bcf --out FILE.png [options]
//   render_tool --out FILE.png [options]      (renders a procedural plume)
#include <boost/filesystem.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/held_folder.h"
#include "Core/util/exception.h"
#include "Core/util/string_util.h"
#include "Core/util/parallel.h"
#include "tools/common/cache_folder.h"
#include "tools/common/command_line.h"
#include "tools/render/plume.h"
#include "tools/render/png_io.h"
#include "tools/render/render_scene.h"

namespace {

// usage() writes the option list straight after this text, so it has to end with a newline.
const char* kHead =
    "usage: render_tool [--cache DIR --frame N | --file FRAME.bcf] --out FILE.png\n"
    "                   [options]\n"
    "Renders a cached frame as a new fluid container renders it: density as smoke,\n"
    "temperature as fire, lit by a self-shadowing directional light. Without --cache\n"
    "or --file a procedural plume is written as frame 0 of the cache folder\n"
    "--plume-dir (default: plume_cache beside the output) and rendered.\n"
    "World units are those of the frame's voxel size (the main job's box is 4 units\n"
    "wide, its corner at the origin, y up). Without --camera the camera looks at the\n"
    "centre of the box that the frame's density fills from the front (+z) and a\n"
    "little from above, from as close as shows the whole of it.\n";

// A name in a line of the tool: quoted for the shell as the main job
// quotes names, its control characters in the $'...' form, so that a
// terminal shows the name instead of acting on it.
std::string shown(const std::string& path) { return vlx::shell_quote(path); }

// The picture is PNG data whatever its name: the name says so.
bool names_png(const std::string& path) {
  // With fewer than four characters, size() - 4 would wrap around and substr would throw.
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  // tolower is undefined for negative values, which a plain char can hold for bytes beyond ASCII.
  // The lower-casing lets "A.PNG" pass.
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".png";
}

}  // namespace

// Runs in two stages with separate exit statuses. The first reads and checks the whole command
// line and ends with 2 on a mistake, before any frame is opened or written. The second finds or
// makes the frame, lights it, renders it and writes the picture, and ends with 1 on a failure.
int main(int argc, char** argv) {
  // Empty means not given: CommandLine::text refuses an empty value, so the tests below need no
  // call to given().
  std::string cache_dir, file, out, plume_dir, image_size;
  int frame_number = 0, threads = 0;
  // The -1 here and in interpolation lies outside the options' ranges and marks them as not given,
  // so the shading keeps its own defaults. Zero could not serve, since it is a valid value for all
  // four.
  double albedo = -1.0, smoke_scale = -1.0, fire_scale = -1.0;
  int interpolation = -1;
  bool no_fire = false;
  vlx::SceneSettings settings;
  vlx::PlumeShape plume;
  int grid = plume.size;
  vlx::tools::CommandLine cl("render_tool", kHead);
  cl.text("cache", "DIR", "cache folder to take the frame from (with --frame)", cache_dir);
  // Nine digits fit an int and also the ten-character number of a frame file: -999999999 fills it
  // exactly, and 999999999 becomes 0999999999.
  cl.integer("frame", "N", "frame number in the cache folder", -999999999L, 999999999L, frame_number);
  cl.text("file", "FRAME.bcf", "frame file to render", file);
  cl.text("out", "FILE.png", "the picture to write (a name ending in .png)", out);
  cl.text("plume-dir", "DIR", "cache folder of the procedural plume", plume_dir);
  cl.flag("multiple", "multiple scattering (default: single scattering)", settings.multiple);
  cl.text("size", "WxH", "image size in pixels, each 1 to 16384 (default 640x480)", image_size);
  cl.integer("grid", "N", "cells per axis of the procedural plume (default 128)", 4, 1024, grid);
  cl.integer("mode", "1|2|3", "illumination lookup: trilinear grid, cubic grid, direct (default 1)", 1, 3,
             settings.mode);
  cl.number("resolution", "R", "illumination grid points per voxel, 0.001 to 4 (default 1)", 0.001, 4.0,
            settings.resolution);
  cl.integer("sweeps", "N", "most sweeps of multiple scattering (default 6)", 0, 1000, settings.sweeps);
  cl.vector3("camera", "camera position (world units); give --target too", vlx::kSceneCoordinateLimit,
             settings.camera);
  cl.vector3("target", "the point the camera looks at (world units)", vlx::kSceneCoordinateLimit, settings.target);
  cl.number("fov", "DEG", "vertical field of view, 1 to 170 degrees (default 40)", 1.0, 170.0, settings.fov);
  cl.vector3("light", "direction toward the light (default 0.8,0.7,0.35)", vlx::kSceneCoordinateLimit,
             settings.toward_light);
  cl.number("extinction", "E",
            "extinction per 100 world units at shaded density 1 (default 100, as the final render gives a "
            "container's frame)",
            0.0, 1e6, settings.extinction);
  cl.number("albedo", "A", "grey smoke of this colour instead of the container's (0.5,0.47,0.44)", 0.0, 1.0,
            albedo);
  cl.number("smoke-scale", "S", "smoke density and colour scale (default 15)", 0.0, 1e6, smoke_scale);
  cl.number("fire-scale", "S", "fire density scale (default 2)", 0.0, 1e6, fire_scale);
  cl.integer("interpolation", "0|1|2", "channel lookup: trilinear, cubic B-spline (default), monotone cubic", 0, 2,
             interpolation);
  cl.flag("no-fire", "leave the temperature channel dark", no_fire);
  // This switch and the next store false, turning off a setting instead of turning one on.
  cl.flag("no-shadows", "the light is not shadowed by the smoke", settings.shadows, false);
  cl.flag("fixed-steps", "fixed instead of adaptive march steps", settings.adaptive_steps, false);
  cl.integer("threads", "N", "render threads, 1 to 1024 (default: all cores)", 1, 1024, threads);
  try {
    if (!cl.parse(argc, argv, std::cout)) return 0;
    if (!image_size.empty()) {
      int w = 0, h = 0;
      char tail = 0;
      // The %c is there to catch trailing text: "640x480" converts two items and passes,
      // "640x480p" converts three and "640" only one, so both are refused.
      if (std::sscanf(image_size.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > 16384 || h > 16384)
        throw vlx::tools::UsageError("--size expects WxH, for example 640x480, each from 1 to 16384");
      settings.width = w;
      settings.height = h;
    }
    if (out.empty()) throw vlx::tools::UsageError("--out FILE.png is required");
    if (!names_png(out)) throw vlx::tools::UsageError("--out expects a name ending in .png, not '" + out + "'");
    if (!cache_dir.empty() && !file.empty()) throw vlx::tools::UsageError("give either --cache or --file, not both");
    // Asks given() because frame_number is 0 both by default and for a requested frame 0.
    if (!cache_dir.empty() && !cl.given("frame")) throw vlx::tools::UsageError("--cache needs --frame N");
    if (cache_dir.empty() && cl.given("frame")) throw vlx::tools::UsageError("--frame goes with --cache DIR");
    // The two differ exactly when one of the pair is missing; both or neither is fine.
    if (cl.given("camera") != cl.given("target")) throw vlx::tools::UsageError("--camera and --target go together");
    settings.camera_given = cl.given("camera");
    // One number fills all three channels, so 0.3 gives the grey (0.3, 0.3, 0.3).
    if (albedo >= 0.0) settings.shading.smoke_colour = vlx::Vec3f{{float(albedo), float(albedo), float(albedo)}};
    if (smoke_scale >= 0.0) settings.shading.smoke_scale = float(smoke_scale);
    if (fire_scale >= 0.0) settings.shading.fire_scale = float(fire_scale);
    if (interpolation >= 0) settings.shading.interpolation = interpolation;
    if (no_fire) settings.shading.fire_channel.clear();
    // Comes after all options are copied into settings, because it judges them together. Its text
    // is raised as a UsageError to end with the same hint and status as other mistakes.
    const std::string problem = vlx::view_problem(settings);
    if (!problem.empty()) throw vlx::tools::UsageError(problem);
  } catch (const vlx::tools::UsageError& e) {
    // The message can quote what the user typed, so control characters are escaped before they
    // reach the terminal. argv[0] is read only when argc says there is one.
    std::cerr << "render_tool: " << vlx::escape_controls(e.what()) << "\n" << cl.help_hint(argc > 0 ? argv[0] : nullptr);
    return 2;
  }
  // Set before the scene is built; 0 means the option was not given and leaves the default in
  // place.
  if (threads > 0) vlx::set_parallel_max_threads(threads);
  plume.size = grid;
  // The box keeps its size whatever the grid: going from 128 to 256 cells halves the voxel and
  // refines the same plume.
  plume.voxel_size = vlx::kPlumeBoxSize / plume.size;

  try {
    std::string frame_path = file;
    // The frame of --cache, opened once relative to the folder opened once:
    // its channels all come from that one file.
    std::shared_ptr<vlx::SimulationCacheFrame> cached;
    if (!cache_dir.empty()) {
      int error = 0;
      const std::shared_ptr<const vlx::HeldFolder> folder = vlx::HeldFolder::open(cache_dir, error);
      vlx::SimulationCache cache;
      std::string problem = folder ? std::string() : std::strerror(error);
      // Skipped when the folder did not open, since there is no descriptor to bind. A result other
      // than 0 is an error number for strerror.
      if (folder && (error = cache.bind_held_folder(folder->fd())) != 0) problem = std::strerror(error);
      // An earlier problem short-circuits this test, so open_to_read neither runs nor replaces the
      // first reason.
      if (!problem.empty() || !cache.open_to_read(cache_dir, problem)) {
        std::cerr << "render_tool: cannot read the cache folder " << shown(cache_dir) << ": " << problem
                  << "\n";
        return 1;
      }
      // The cache supplies the name for the number; only its last part is kept, because open_once
      // takes it relative to the held folder.
      const std::string name = boost::filesystem::path(cache.frame_path(frame_number)).filename().string();
      cached = vlx::SimulationCacheFrame::open_once(folder, name, 0u, error);
      if (!cached) {
        // Listed only for the message: frames 0, 1, 2 and 5 read "it holds frames 0 to 2, 5".
        const auto held = vlx::tools::stored_frame_files(cache_dir);
        std::cerr << "render_tool: the cache folder " << shown(cache_dir) << " holds no frame " << frame_number
                  << "; " << (held.empty() ? std::string("it holds no frames") : "it holds frames " + vlx::tools::frame_list_text(held))
                  << "\n";
        return 1;
      }
    } else if (frame_path.empty()) {
      if (plume_dir.empty()) {
        // "out/a.png" gives "out/plume_cache". A bare "a.png" has an empty parent and gives
        // "plume_cache" in the working directory.
        const boost::filesystem::path parent = boost::filesystem::path(out).parent_path();
        plume_dir = (parent.empty() ? boost::filesystem::path("plume_cache") : parent / "plume_cache").string();
      }
      // The plume goes to disk first and is then rendered from its path, along the same route as a
      // frame given by --file.
      frame_path = vlx::write_plume_frame(plume_dir, 0, plume);
      std::printf("procedural plume (%d^3) written to %s\n", plume.size, shown(frame_path).c_str());
    }

    // The time reported at the end covers loading, illumination and rendering, but not opening the
    // cache folder, writing the plume or writing the PNG.
    const auto start = std::chrono::steady_clock::now();
    vlx::RenderScene scene = cached ? vlx::RenderScene(cached, settings) : vlx::RenderScene(frame_path, settings);
    auto last = std::chrono::steady_clock::now();
    scene.illuminate([&](int done, int total, int pass, int passes) {
      const auto now = std::chrono::steady_clock::now();
      // Prints a line only when more than two seconds have passed since the last one, or since the
      // scene was built, so short runs stay quiet. The test of total guards the division below; 30
      // of 120 prints 25%.
      if (now - last > std::chrono::seconds(2) && total > 0) {
        std::printf("  illumination pass %d/%d: %d%%\n", pass, passes, int(100.0 * done / total));
        // Output to a pipe or file is normally held in a buffer, where progress would show up
        // late.
        std::fflush(stdout);
        last = now;
      }
      return false;
    });
    const vlx::RGBA8Image image = scene.render();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string error;
    if (!vlx::write_png(out, image, error)) {
      std::cerr << "render_tool: " << vlx::escape_controls(error) << "\n";
      return 1;
    }
    std::printf("wrote %s (%dx%d, %s scattering, %.2f s)\n", shown(out).c_str(), image.width, image.height,
                settings.multiple ? "multiple" : "single", seconds);
    return 0;
  } catch (const std::exception& e) {
    // Failures thrown while loading, lighting or rendering end here with status 1, which a script
    // can tell from the 2 of a usage mistake.
    std::cerr << "render_tool: " << vlx::escape_controls(vlx::user_message(e)) << "\n";
    return 1;
  }
}
