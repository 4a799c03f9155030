#pragma once
// The command line of the tools, on Boost.Program_options: long options
// with typed, range-checked values, switches, and the usage text. Every
// mistake is a UsageError whose text names the option and what it expects
// ("--size expects a whole number from 8 to 512, not '4'"), so that both
// tools refuse bad input alike.
//
//   vlx::tools::CommandLine cl("solvane", "usage: solvane [options]\n...");
//   cl.integer("size", "N", "voxels along the longest side", 8, 512, size);
//   cl.flag("resume", "go on after the newest stored frame", resume);
//   if (!cl.parse(argc, argv, std::cout)) return 0;   // --help was printed
//   (a UsageError e: print "solvane: " + e.what() and cl.help_hint(argv[0]))
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/math/vector.h"

namespace vlx::tools {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CommandLine {
 public:
  // `program` heads the error lines; `head` is printed above the options
  // by --help.
  CommandLine(std::string program, std::string head);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  // A switch without a value; sets `target` to `value` when given.
  void flag(const char* name, const char* help, bool& target, bool value = true);
  // A whole number within [lo, hi].
  void integer(const char* name, const char* value_name, const char* help, long lo, long hi, int& target);
  // A finite number within [lo, hi].
  void number(const char* name, const char* value_name, const char* help, double lo, double hi, double& target);
  // Free text; an empty value is refused.
  void text(const char* name, const char* value_name, const char* help, std::string& target);
  // "X,Y,Z" of finite numbers, each of magnitude at most `limit`.
  void vector3(const char* name, const char* help, double limit, Vec3d& target);
  // A value read by `convert`, which raises UsageError (or returns the
  // expectation text, "" when the value is good).
  void custom(const char* name, const char* value_name, const char* help,
              std::function<std::string(const std::string&)> convert);

  // Reads the arguments. False when --help was given: the usage was
  // written to `help_out` and the program should end with status 0.
  // Raises UsageError for an unknown option, a missing or bad value, an
  // option given twice or a stray argument.
  bool parse(int argc, const char* const* argv, std::ostream& help_out);

  // Whether an option was on the command line.
  bool given(const std::string& name) const;
  // The usage: head and the options with their help.
  std::string usage() const;
  // The line that follows the text of a mistake, in place of the usage
  // (which would scroll the mistake away): "Try 'solvane --help' for the
  // options.", the program as it was started (`argv0`) when that reads
  // plainly, else by its name.
  std::string help_hint(const char* argv0) const;
  const std::string& program() const { return program_; }

 private:
  struct Impl;
  std::string program_;
  std::string head_;
  std::unique_ptr<Impl> impl_;
};

// Reads "X,Y,Z" (no other characters); false when it is not three numbers.
bool parse_vector3(const std::string& text, Vec3d& out);

}  // namespace vlx::tools
