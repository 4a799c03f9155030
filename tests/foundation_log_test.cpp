// The logger on a real file. Checks that need a process whose logger has not
// written yet run in a re-executed child (a death test of the threadsafe style).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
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
#include "support/planted_entries.h"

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
    // Every write of the log fails while no file may grow (the log is
    // never written through a link, so no full device can stand in).
    rlimit saved {};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) return report(false, path, "getrlimit");
    const auto saved_signal = signal(SIGXFSZ, SIG_IGN);
    rlimit none = saved;
    none.rlim_cur = 0;
    if (setrlimit(RLIMIT_FSIZE, &none) != 0) return report(false, path, "setrlimit");
    vlx::log_message("written while no file may grow", vlx::LogLevel::Detail);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, saved_signal);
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

// The log's file with an entry planted in its place before the first line
// of a fresh log (`append` false) or of one appended to: a new log file
// takes the place of all but a folder, whatever the entry led to keeps its
// bytes, and nothing waits on a pipe (the child's alarm ends it otherwise).
int log_into_a_planted_entry(test_support::Planted kind, bool append) {
  alarm(20);
  const std::string folder = vlx::app_data_dir() + "/planted-" + std::to_string(getpid());
  const std::string outside = folder + "-outside";
  boost::filesystem::create_directories(folder);
  boost::filesystem::create_directories(outside);
  const std::string path = folder + "/solvane.log";
  const test_support::PlantedEntry planted(kind, path, outside);
  if (!planted.planted()) return report(false, path, "planting");
  vlx::set_log_file(path, append);
  vlx::log_message("a line of the run", vlx::LogLevel::Info);
  vlx::log_message("and another", vlx::LogLevel::Info);
  if (!planted.outside_untouched()) return report(false, path, "written through the planted entry");
  if (planted.is_folder()) return report(planted.folder_left_empty(), path, "the folder in the log's place");
  const std::vector<std::string> l = read_lines(path);
  const bool ok = planted.replaced_by_a_file_of_its_own() && l.size() == 3 && std::regex_match(l[0], kHeader) &&
                  stamped(l[1], "a line of the run") && stamped(l[2], "and another");
  return report(ok, path, "the log in the planted entry's place");
}

// The log in a held folder is written there whatever its path leads to
// later: the folder moved away and another put under its name.
int log_into_a_held_folder() {
  const std::string folder = vlx::app_data_dir() + "/held-" + std::to_string(getpid());
  boost::filesystem::create_directories(folder);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || !vlx::set_log_file_in_folder(fd, "solvane.log", folder + "/solvane.log", false))
    return report(false, folder, "holding the folder");
  close(fd);
  if (vlx::log_file_path() != folder + "/solvane.log") return report(false, folder, "the log's path");
  vlx::log_message("before the move", vlx::LogLevel::Info);
  boost::filesystem::rename(folder, folder + "-moved");
  boost::filesystem::create_directories(folder);
  vlx::log_message("after the move", vlx::LogLevel::Info);
  const std::vector<std::string> l = read_lines(folder + "-moved/solvane.log");
  const bool ok = l.size() == 3 && stamped(l[1], "before the move") && stamped(l[2], "after the move") &&
                  boost::filesystem::is_empty(folder);
  return report(ok, folder + "-moved/solvane.log", "the log of a held folder");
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

TEST(LoggerFileTest, AnEntryPlantedInTheLogsPlaceIsReplacedNeverWrittenThroughAndAFolderLeft) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const test_support::Planted kind : test_support::every_planted_entry())
    for (const bool append : {false, true}) {
      SCOPED_TRACE(std::string(test_support::planted_name(kind)) + (append ? ", appended to" : ", a fresh log"));
      EXPECT_EXIT(_exit(log_into_a_planted_entry(kind, append)), ::testing::ExitedWithCode(0), "");
    }
}

TEST(LoggerFileTest, TheLogOfAHeldFolderStaysInItWhenItsNameLeadsElsewhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(log_into_a_held_folder()), ::testing::ExitedWithCode(0), "");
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
