// The logger on a real file. Checks that need a process whose logger has not
// written yet run in a re-executed child (a death test of the threadsafe style).
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Core/util/logger.h"
#include "support/failing_write.h"

namespace {

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

const std::regex kHeader(R"(^\d{4}-(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)-\d{2} \d{2}:\d{2}:\d{2}$)");
const std::regex kStamp(R"(^\[\d+:\d{2}:\d{2}\.\d{3}\] )");

bool stamped(const std::string& line, const std::string& text) {
  return std::regex_search(line, kStamp) && line.substr(line.find("] ") + 2) == text;
}

// Prints the file and a reason to stderr, and gives the child's exit code.
int report(bool ok, const std::string& path, const char* what) {
  if (!ok) {
    std::cerr << "FAILED: " << what << "\n";
    for (const std::string& l : read_lines(path)) std::cerr << "| " << l << "\n";
  }
  return ok ? 0 : 1;
}

int first_messages_of_a_process() {
  const std::string path = vlx::log_file_path();
  write_file(path, "line of the previous process\n");
  vlx::log_message("hello", vlx::LogLevel::Info);
  vlx::log_message("", vlx::LogLevel::Detail);
  vlx::log_message("first\nsecond", vlx::LogLevel::Warning);
  vlx::log_message("level seven", static_cast<vlx::LogLevel>(7));
  const std::vector<std::string> l = read_lines(path);
  const bool ok = l.size() == 6 && std::regex_match(l[0], kHeader) && stamped(l[1], "hello") && stamped(l[2], "") &&
                  stamped(l[3], "first") && l[4] == "second" && stamped(l[5], "level seven") &&
                  l[1].compare(0, 6, "[0:00:") == 0;
  return report(ok, path, "first messages");
}

int stream_error_then_recovery() {
  const std::string path = vlx::log_file_path();
  {
    // The log's file becomes one on which every write fails: the full
    // device behind a link, or the file itself while no file may grow.
    test_support::FailingWrite full(path);
    if (full.is_device() && symlink(full.path().c_str(), path.c_str()) != 0) return report(false, path, "symlink");
    vlx::log_message("written into a full disk", vlx::LogLevel::Detail);
  }
  // Space again: a regular file with what earlier messages had written.
  unlink(path.c_str());
  write_file(path, "earlier lines\n");
  vlx::log_message("after the error", vlx::LogLevel::Detail);
  vlx::log_message("and once more", vlx::LogLevel::Detail);
  const std::vector<std::string> l = read_lines(path);
  const bool ok = l.size() == 4 && l[0] == "earlier lines" && std::regex_match(l[1], kHeader) &&
                  stamped(l[2], "after the error") && stamped(l[3], "and once more");
  return report(ok, path, "recovery after a stream error");
}

// Set in the child that checks logging after static destruction.
bool g_log_in_fini = false;
std::string* g_fini_path = nullptr;

}  // namespace

// Runs after every static destructor of the process, the logger's included.
__attribute__((destructor)) static void log_after_static_destruction() {
  if (!g_log_in_fini) return;
  vlx::log_message("from a late destructor", vlx::LogLevel::Error);
  const std::vector<std::string> l = read_lines(*g_fini_path);
  // No regex here: this unit's static patterns are already destroyed.
  auto ends_with = [](const std::string& line, const std::string& tail) {
    return line.size() > tail.size() && line[0] == '[' && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  };
  const bool ok = l.size() == 3 && ends_with(l[1], "] early") && ends_with(l[2], "] from a late destructor");
  _exit(report(ok, *g_fini_path, "late logging") == 0 ? 42 : 43);
}

TEST(LoggerFileTest, HeaderLineFormatAndTruncation) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(first_messages_of_a_process()), ::testing::ExitedWithCode(0), "");
}

TEST(LoggerFileTest, StreamErrorLosesNoLaterLinesAndReopenAppends) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(stream_error_then_recovery()), ::testing::ExitedWithCode(0), "");
}

TEST(LoggerFileTest, LoggingAfterStaticDestructionIsSafe) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_fini_path = new std::string(vlx::log_file_path());
        vlx::log_message("early", vlx::LogLevel::Detail);
        g_log_in_fini = true;
        std::exit(0);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST(LoggerTest, ErrorLinesEchoToConsoleOnceSwitchedOn) {
  std::vector<std::string> printed;
  vlx::set_log_host_console([&](const std::string& s) { printed.push_back(s); });
  vlx::log_message("before start", vlx::LogLevel::Error);
  vlx::set_log_host_echo(true);
  vlx::log_message("disk gone", vlx::LogLevel::Error);
  vlx::log_message("just a warning", vlx::LogLevel::Warning);
  vlx::log_message("odd level", static_cast<vlx::LogLevel>(4));
  vlx::set_log_host_echo(false);
  vlx::set_log_host_console(nullptr);
  EXPECT_EQ(printed, std::vector<std::string>{"SLV ERROR: disk gone"});
  const std::vector<std::string> l = read_lines(vlx::log_file_path());
  ASSERT_GE(l.size(), 4u);
  EXPECT_TRUE(stamped(l[l.size() - 3], "disk gone"));  // the file line has no prefix
}

TEST(LoggerTest, ConcurrentLinesStayWhole) {
  constexpr int kLines = 300;
  static int run = 0;  // tells repeated runs in one process apart
  const std::string tag = "run" + std::to_string(++run) + " thread ";
  auto writer = [&](char id) {
    for (int i = 0; i < kLines; ++i) vlx::log_message(tag + id + " line " + std::to_string(i), vlx::LogLevel::Detail);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  int seen_a = 0, seen_b = 0;
  const std::regex whole(R"(^\[\d+:\d{2}:\d{2}\.\d{3}\] )" + tag + R"(([ab]) line (\d+)$)");
  for (const std::string& l : read_lines(vlx::log_file_path())) {
    std::smatch m;
    if (l.find(tag) == std::string::npos) continue;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    (m[1] == "a" ? seen_a : seen_b) += 1;
  }
  EXPECT_EQ(seen_a, kLines);
  EXPECT_EQ(seen_b, kLines);
}

TEST(LoggerTest, ScopesIndentPerThread) {
  {
    vlx::LogScope outer("outer", "x", 1);
    {
      vlx::LogScope mid("mid", "y", 2);
      { vlx::LogScope inner("inner", "z", 3); }
    }
    std::thread([] { vlx::LogScope other("other", "t", 9); }).join();
  }
  const std::vector<std::string> l = read_lines(vlx::log_file_path());
  ASSERT_GE(l.size(), 8u);
  const std::vector<std::string> expect = {"BEGIN outer x 1",      "    BEGIN mid y 2", "        BEGIN inner z 3",
                                           "        END inner z 3", "    END mid y 2",   "BEGIN other t 9",
                                           "END other t 9",        "END outer x 1"};
  for (size_t i = 0; i < expect.size(); ++i) EXPECT_TRUE(stamped(l[l.size() - 8 + i], expect[i])) << l[l.size() - 8 + i];
}

TEST(LoggerTest, PathsFollowTheConfigurationFolder) {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  ASSERT_NE(xdg, nullptr);
  EXPECT_EQ(vlx::app_data_dir(), std::string(xdg) + "/korvel");
  EXPECT_EQ(vlx::log_file_path(), std::string(xdg) + "/korvel/solvane.log");
  EXPECT_TRUE(boost::filesystem::is_directory(vlx::app_data_dir()));
}
