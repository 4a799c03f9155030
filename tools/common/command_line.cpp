/*
 * Turns declared options into checked values in the caller's variables. A declaring call enters
 * its option in Boost's description and stores a closure for it; parse lets Boost split the
 * arguments, then runs the closures of the options that were given. Options are therefore declared
 * before parse, and the target variables have to live until it returns. Boost's parsing errors and
 * refused values both reach the caller as UsageError.
 */
#include "tools/common/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <boost/program_options.hpp>

namespace po = boost::program_options;

namespace vlx::tools {
namespace {

std::string option_text(const std::string& name) { return "--" + name; }

// A number with nothing after it; false for text that is not one.
bool read_long(const std::string& text, long& out) {
  // strtol reads empty text as 0 and leaves the end at the terminator, which would pass the last
  // test.
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol reports a number beyond long through errno and never clears it, so a stale value would
  // refuse a good number. "12x" fails on the end pointer instead, which stops at the x.
  errno = 0;
  out = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

// Overflow and words such as "inf" or "nan" count as read here; number and vector3 refuse them
// with isfinite.
bool read_double(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// Stream formatting drops trailing zeros: a bound of 0.001 reads "0.001" in a message, where
// std::to_string gives "0.001000".
std::string shortest(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

}  // namespace

bool parse_vector3(const std::string& text, Vec3d& out) {
  // For "1,-2,3" a is 1 and b is 4. Without a first comma b becomes npos too, so the next test
  // covers none and one comma, and its second half refuses a third.
  const size_t a = text.find(','), b = a == std::string::npos ? a : text.find(',', a + 1);
  if (b == std::string::npos || text.find(',', b + 1) != std::string::npos) return false;
  double v[3] = {0.0, 0.0, 0.0};
  if (!read_double(text.substr(0, a), v[0]) || !read_double(text.substr(a + 1, b - a - 1), v[1]) ||
      !read_double(text.substr(b + 1), v[2]))
    return false;
  // Written only once all three parts are read, so a failure leaves out as it was.
  out = Vec3d{{v[0], v[1], v[2]}};
  return true;
}

// Both lists keep the order of declaration, which is the order parse runs them in.
struct CommandLine::Impl {
  po::options_description options{"options", 80, 40};
  // Converters of the options that take a value, by name.
  std::vector<std::pair<std::string, std::function<void(const std::string&)>>> converters;
  std::vector<std::pair<std::string, std::function<void()>>> switches;
  po::variables_map given;
};

CommandLine::CommandLine(std::string program, std::string head)
    : program_(std::move(program)), head_(std::move(head)), impl_(std::make_unique<Impl>()) {
  impl_->options.add_options()("help,h", "this text");
}

// Defined here because unique_ptr can only delete Impl where its definition is known.
CommandLine::~CommandLine() = default;

void CommandLine::flag(const char* name, const char* help, bool& target, bool value) {
  impl_->options.add_options()(name, help);
  bool* t = &target;
  impl_->switches.emplace_back(name, [t, value] { *t = value; });
}

// The typed value options all pass through here. The name serves both as Boost's declaration and
// as the key parse looks up, so it has to be the plain long name: with a short form added, as in
// "size,s", the lookup would find nothing and the value would be dropped.
void CommandLine::custom(const char* name, const char* value_name, const char* help,
                         std::function<std::string(const std::string&)> convert) {
  impl_->options.add_options()(name, po::value<std::string>()->value_name(value_name), help);
  const std::string option = option_text(name);
  impl_->converters.emplace_back(name, [option, convert](const std::string& v) {
    const std::string expected = convert(v);
    if (!expected.empty()) throw UsageError(option + " expects " + expected + ", not '" + v + "'");
  });
}

void CommandLine::integer(const char* name, const char* value_name, const char* help, long lo, long hi, int& target) {
  int* t = &target;
  custom(name, value_name, help, [lo, hi, t](const std::string& v) {
    long n = 0;
    // The bounds are compared as long, before the narrowing to int, which loses nothing as long as
    // lo and hi themselves fit an int.
    if (!read_long(v, n) || n < lo || n > hi)
      return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    *t = int(n);
    return std::string();
  });
}

void CommandLine::number(const char* name, const char* value_name, const char* help, double lo, double hi,
                         double& target) {
  double* t = &target;
  custom(name, value_name, help, [lo, hi, t](const std::string& v) {
    double x = 0.0;
    // NaN compares false with both bounds, so the range tests alone would let it through.
    if (!read_double(v, x) || !std::isfinite(x) || x < lo || x > hi)
      return "a number from " + shortest(lo) + " to " + shortest(hi);
    *t = x;
    return std::string();
  });
}

void CommandLine::text(const char* name, const char* value_name, const char* help, std::string& target) {
  std::string* t = &target;
  custom(name, value_name, help, [t](const std::string& v) {
    if (v.empty()) return std::string("a value");
    *t = v;
    return std::string();
  });
}

void CommandLine::vector3(const char* name, const char* help, double limit, Vec3d& target) {
  Vec3d* t = &target;
  custom(name, "X,Y,Z", help, [limit, t](const std::string& v) {
    Vec3d x;
    if (!parse_vector3(v, x)) return std::string("X,Y,Z");
    for (int a = 0; a < 3; ++a)
      if (!std::isfinite(x[a]) || std::fabs(x[a]) > limit)
        return "X,Y,Z of finite numbers from -" + shortest(limit) + " to " + shortest(limit);
    *t = x;
    return std::string();
  });
}

bool CommandLine::parse(int argc, const char* const* argv, std::ostream& help_out) {
  po::options_description all;
  all.add(impl_->options);
  // Anything that is no option is collected here and refused below.
  all.add_options()("stray-argument", po::value<std::vector<std::string>>());
  po::positional_options_description positional;
  // The -1 sets no limit on their number, so Boost accepts stray words and the refusal below can
  // name the first.
  positional.add("stray-argument", -1);
  // Long options only (no abbreviations), values after a space or '=';
  // a value may begin with '-' (a negative number).
  const int style = po::command_line_style::allow_long | po::command_line_style::long_allow_adjacent |
                    po::command_line_style::long_allow_next | po::command_line_style::allow_short |
                    po::command_line_style::allow_dash_for_short | po::command_line_style::short_allow_next;
  po::variables_map& vm = impl_->given;
  // store keeps values that are already in the map, so results of an earlier parse would win over
  // the new ones.
  vm.clear();
  try {
    po::store(po::command_line_parser(argc, argv).options(all).positional(positional).style(style).run(), vm);
  } catch (const po::unknown_option& e) {
    throw UsageError("unknown option '" + e.get_option_name() + "'");
  } catch (const po::invalid_command_line_syntax& e) {
    if (e.kind() == po::invalid_syntax::missing_parameter)
      throw UsageError(e.get_option_name() + " expects a value");
    throw UsageError(std::string("cannot read the option ") + e.get_option_name());
  } catch (const po::multiple_occurrences& e) {
    throw UsageError(e.get_option_name() + " is given more than once");
  } catch (const po::error& e) {
    throw UsageError(e.what());
  }
  // Tested before stray arguments and values, so "--help --size 4" still prints the usage. An
  // unknown option has already raised above.
  if (vm.count("help")) {
    help_out << usage();
    return false;
  }
  if (vm.count("stray-argument"))
    throw UsageError("unexpected argument '" + vm["stray-argument"].as<std::vector<std::string>>().front() + "'");
  // Targets are written one at a time, switches first; a refused value leaves those before it
  // changed.
  for (const auto& [name, set] : impl_->switches)
    if (vm.count(name)) set();
  for (const auto& [name, convert] : impl_->converters)
    if (vm.count(name)) convert(vm[name].as<std::string>());
  return true;
}

bool CommandLine::given(const std::string& name) const { return impl_->given.count(name) > 0; }

std::string CommandLine::usage() const {
  std::ostringstream os;
  os << head_ << impl_->options;
  return os.str();
}

std::string CommandLine::help_hint(const char* argv0) const {
  std::string program = argv0 ? argv0 : "";
  // "./render_tool" passes, while a path with a space or a quote, an empty one or a null argv0
  // falls back to program_.
  const bool plain = !program.empty() && program.find_first_not_of(
                                             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+-") ==
                                             std::string::npos;
  if (!plain) program = program_;
  return "Try '" + program + " --help' for the options.\n";
}

}  // namespace vlx::tools
