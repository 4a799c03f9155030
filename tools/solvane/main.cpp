// solvane: runs the built-in fire plume headless through the simulation
// pipeline into a cache folder, then reads the cache back and reports it.
//
//   solvane [--cache DIR] [--size N] [--frames N] [--threads N] [--resume]
//   solvane --cache DIR --upres FACTOR
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/solvane/job.h"

namespace {

const char* kUsage =
    "usage: solvane [options]\n"
    "Simulates a fire plume (a sphere source of density, temperature and fuel in a\n"
    "closed box with an open top) and writes every frame into a cache folder.\n"
    "options:\n"
    "  --cache DIR      cache folder (default: solvane_cache)\n"
    "  --size N         voxels along the longest side, 8 to 512 (default 96)\n"
    "  --frames N       frames at 24 fps, 1 to 100000 (default 48)\n"
    "  --threads N      threads of the solver, 1 to 1024 (default: all cores)\n"
    "  --resume         go on after the newest stored frame of the cache\n"
    "  --upres FACTOR   up-resolution of the existing cache by 2 to 8, into DIR_upres\n"
    "  --help           this text\n";

struct UsageError {
  std::string message;
};

int parse_integer(const std::string& option, const std::string& text, long lo, long hi) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < lo || v > hi)
    throw UsageError{option + " expects a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                     ", not '" + text + "'"};
  return int(v);
}

}  // namespace

int main(int argc, char** argv) {
  solvane::JobOptions options;
  try {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      auto value = [&]() -> const std::string& {
        if (i + 1 >= args.size()) throw UsageError{a + " expects a value"};
        return args[++i];
      };
      if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
      } else if (a == "--cache") {
        options.cache = value();
        if (options.cache.empty()) throw UsageError{"--cache expects a folder"};
      } else if (a == "--size") {
        options.size = parse_integer(a, value(), 8, 512);
      } else if (a == "--frames") {
        options.frames = parse_integer(a, value(), 1, 100000);
      } else if (a == "--threads") {
        options.threads = parse_integer(a, value(), 1, 1024);
      } else if (a == "--resume") {
        options.resume = true;
      } else if (a == "--upres") {
        options.upres = parse_integer(a, value(), 2, 8);
      } else {
        throw UsageError{"unknown option '" + a + "'"};
      }
    }
    if (options.resume && options.upres) throw UsageError{"--resume and --upres do not go together"};
  } catch (const UsageError& e) {
    std::cerr << "solvane: " << e.message << "\n" << kUsage;
    return 2;
  }
  try {
    return solvane::run_job(options, std::cout, std::cerr);
  } catch (const std::exception& e) {
    std::cerr << "solvane: " << e.what() << "\n";
    return 1;
  }
}
