// The usage texts of the main job and the render tool (--help): every line
// within the width, and each option's text wrapped at word boundaries as a
// whole, never broken where its next word would still have fit; after a
// mistake, the mistake and one line that points to --help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Core/util/string_util.h"

namespace {

constexpr size_t kWidth = 80;
// Boost's usage text fills a line to one column less than its width, so that
// a console exactly that wide does not wrap it on its own.
constexpr size_t kFilled = kWidth - 1;

std::string help_of(const std::string& program, int& status) {
  std::string out;
  status = -1;
  // The program's path quoted for the shell: a clone's path may hold spaces.
  if (FILE* p = popen((vlx::shell_quote(program) + " --help 2>&1").c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int s = pclose(p);
    status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

size_t trimmed_size(const std::string& l) {
  const size_t end = l.find_last_not_of(' ');
  return end == std::string::npos ? 0 : end + 1;
}

}  // namespace

TEST(ToolUsage, HelpLinesFitTheWidthAndOptionTextsWrapOnlyWhereTheNextWordDoesNotFit) {
  for (const std::string program : {SOLVANE_PROGRAM, RENDER_TOOL_PROGRAM}) {
    SCOPED_TRACE(program);
    int status = 0;
    const std::string help = help_of(program, status);
    EXPECT_EQ(status, 0) << help;
    const std::vector<std::string> lines = lines_of(help);
    size_t options = 0;
    while (options < lines.size() && lines[options] != "options:") ++options;
    ASSERT_LT(options, lines.size()) << help;
    // The column of the option texts: where their continuation lines begin.
    size_t column = 0;
    for (size_t i = options + 1; i < lines.size(); ++i)
      if (lines[i].rfind("   ", 0) == 0) column = lines[i].find_first_not_of(' ');
    ASSERT_GT(column, 0u) << "no option text takes two lines:\n" << help;
    int wrapped = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string& l = lines[i];
      EXPECT_LE(trimmed_size(l), kWidth) << l;
      if (i <= options || i + 1 >= lines.size()) continue;
      const std::string& next = lines[i + 1];
      // A line of an option's text followed by more of the same text: the
      // next line's first word would have made this one too long.
      if (next.find_first_not_of(' ') != column) continue;
      if (trimmed_size(l) <= column) continue;  // the option's name alone, its text below
      const size_t word_end = next.find(' ', column);
      const size_t word = (word_end == std::string::npos ? next.size() : word_end) - column;
      EXPECT_GT(trimmed_size(l) + 1 + word, kFilled) << "broken before it is full:\n" << l << "\n" << next;
      ++wrapped;
    }
    EXPECT_GT(wrapped, 0) << help;
  }
}

// A mistake on the command line is said in one line and followed by one
// line that points to --help, not by the usage, which would scroll the
// mistake away.
TEST(ToolUsage, AMistakeIsOneLineAndAPointerToHelp) {
  struct Case {
    std::string program, name, args, says;
  };
  const Case cases[] = {
      {SOLVANE_PROGRAM, "solvane", "--bogus", "unknown option '--bogus'"},
      {SOLVANE_PROGRAM, "solvane", "--size 4", "--size expects a whole number from 8 to 512, not '4'"},
      {RENDER_TOOL_PROGRAM, "render_tool", "--bogus", "unknown option '--bogus'"},
      {RENDER_TOOL_PROGRAM, "render_tool", "--frame 2", "--out FILE.png is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + c.args);
    std::string err;
    int status = -1;
    if (FILE* p = popen(("'" + c.program + "' " + c.args + " 2>&1 >/dev/null").c_str(), "r")) {
      char buf[512];
      while (size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
      const int s = pclose(p);
      status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    EXPECT_EQ(status, 2);
    // The pointer repeats the command as it was typed when the path needs
    // no quoting, else it names the tool (a clone's path may hold a space).
    const bool typed_as_is =
        c.program.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_./+-") ==
        std::string::npos;
    EXPECT_EQ(err, c.name + ": " + c.says + "\nTry '" + (typed_as_is ? c.program : c.name) + " --help' for the options.\n");
  }
}

// A name with control characters in a line of the render tool is shown in
// the main job's shell quoting, its control characters in the $'...' form,
// so that a terminal shows the name instead of acting on it.
TEST(ToolUsage, TheRenderToolShowsControlCharactersOfANameEscaped) {
  std::string err;
  if (FILE* p = popen(("'" + std::string(RENDER_TOOL_PROGRAM) +
                       "' --cache \"$(printf 'no\\rsuch\\033[2K')\" --frame 1 --out x.png 2>&1 >/dev/null")
                          .c_str(),
                      "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) err.append(buf, n);
    pclose(p);
  }
  EXPECT_NE(err.find("render_tool: cannot read the cache folder $'no\\rsuch\\033[2K': "), std::string::npos) << err;
  for (const char c : err) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) << err;
}
