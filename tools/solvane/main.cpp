// solvane: runs the built-in fire plume headless through the simulation
// pipeline into a cache folder, then reads the cache back, reports it and
// renders pictures of it.
//
//   solvane [--cache DIR] [--size N] [--frames N] [--threads N] [--resume]
//   solvane --cache DIR --upres FACTOR
#include <unistd.h>

#include <exception>
#include <iostream>
#include <string>

#include <boost/filesystem.hpp>

#if defined(__GLIBC__)  // (known once a library header is in)
#include <malloc.h>
#endif

#include "Core/util/exception.h"
#include "Core/util/string_util.h"
#include "tools/common/command_line.h"
#include "tools/solvane/job.h"

namespace {

const char* kHead =
    "usage: solvane [options]\n"
    "Simulates a fire plume (a sphere source of density, temperature and fuel in a\n"
    "closed box with an open top) and writes every frame into a cache folder, then\n"
    "reads the frames back and renders every eighth frame and the last to PNG.\n"
    "The box is 4 world units (metres) wide with its corner at the origin and y up;\n"
    "its voxels are 4 / N units. Ctrl-C stops the job after the frame in progress\n"
    "of the run or the read-back, or gives up the picture in progress, keeping\n"
    "what is stored, and prints the command that goes on (--resume); a second\n"
    "Ctrl-C ends it at once.\n"
    "Exit status: 0 done, 1 failed (the cause on the error stream), 2 refused\n"
    "(bad options, a folder in use, locked or of another run, nothing to resume),\n"
    "130 stopped by Ctrl-C.\n";

// The program's real path, so that a command printed for the user starts
// it from any folder; argv[0] made absolute when the system does not tell.
std::string program_path(const char* argv0) {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, size_t(n));
  const std::string name = argv0 ? argv0 : "solvane";
  if (name.find('/') == std::string::npos) return name;  // found on the PATH
  const boost::filesystem::path absolute = boost::filesystem::absolute(name);
  return absolute.string();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // Grids and encoded frames are megabytes each and come and go from many
  // threads: mapped on their own they go back to the system when freed.
  // (The default threshold grows with the blocks freed until such blocks
  // come from the threads' heaps, which keep what they once held.)
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  solvane::JobOptions options;
  vlx::tools::CommandLine cl("solvane", kHead);
  cl.text("cache", "DIR", "cache folder (default: solvane_cache)", options.cache);
  cl.integer("size", "N",
             "voxels along each side, 8 to 512 (default 96; with --resume or --upres: the size of the stored "
             "frames)",
             8, 512, options.size);
  cl.integer("frames", "N", "frames at 24 fps, 1 to 100000 (default 48)", solvane::kMinFrames, solvane::kMaxFrames,
             options.frames);
  cl.integer("threads", "N", "threads of the solver, 1 to 1024 (default: all cores)", 1, 1024, options.threads);
  cl.flag("resume",
          "go on after the newest stored frame of the cache, to the run's own length unless --frames is given (a "
          "complete run: its report and the pictures it lacks)",
          options.resume);
  cl.integer("upres", "FACTOR", "up-resolution of the stored frames by 2 to 8, into DIR_upres", 2, 8, options.upres);
  cl.flag("no-render", "render no pictures (default: every eighth frame and the last, into render/ in the cache folder)",
          options.render, false);
  try {
    if (!cl.parse(argc, argv, std::cout)) return 0;
    options.size_given = cl.given("size");
    options.frames_given = cl.given("frames");
    if (options.resume && options.upres) throw vlx::tools::UsageError("--resume and --upres do not go together");
  } catch (const vlx::tools::UsageError& e) {
    std::cerr << "solvane: " << vlx::escape_controls(e.what()) << "\n" << cl.help_hint(argc > 0 ? argv[0] : nullptr);
    return 2;
  }
  options.program = program_path(argc > 0 ? argv[0] : nullptr);
  try {
    return solvane::run_job(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "solvane: " << vlx::escape_controls(vlx::user_message(e)) << "\n";
    return 1;
  }
}
