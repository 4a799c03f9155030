// The settings file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Core/util/logger.h"
#include "Core/util/settings.h"

namespace fs = boost::filesystem;
using boost::posix_time::time_from_string;

namespace {

// Reads the raw bytes, whitespace included, so comparisons are exact. A file that cannot be opened
// gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& path, const std::string& text) {
  // The stream closes when the function returns, so the content is in place before a test
  // constructs a Settings object that reads it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}
std::string last_log_line() {
  std::ifstream in(vlx::log_file_path());
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last.substr(last.find("] ") + 2);
}
// Files in the settings folder other than the log and the settings.
std::vector<std::string> stray_files() {
  // Used to show that saving leaves no temporary file behind, whether it succeeds or fails.
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(vlx::app_data_dir())) {
    const std::string n = e.path().filename().string();
    if (n != "solvane.log" && n != "solvane.settings") out.push_back(n);
  }
  return out;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Dropping the shared instance can itself save, so it comes before the file is removed; the
    // other way round, old settings could reappear.
    vlx::Settings::instance().reset();
    path_ = vlx::Settings::file_path();
    fs::create_directories(fs::path(path_).parent_path());
    // remove_all also clears a folder at this path, which the failed-save test leaves behind.
    fs::remove_all(path_);
    // This line is the baseline: a test that still finds it last in the log knows that loading and
    // saving reported nothing.
    vlx::log_message("settings test start", vlx::LogLevel::Detail);
  }
  std::string path_;
};

}  // namespace

TEST_F(SettingsTest, NoFileThenSetTimeAndSave) {
  {
    vlx::Settings s;
    EXPECT_EQ(s.get_time("last_update_check"), nullptr);
    s.set_time("last_update_check", time_from_string("2022-05-12 09:41:07"));
    s.save();
    EXPECT_EQ(read_file(path_), R"({"last_update_check":"2022-05-12T09:41:07"})");
    s.save();  // twice: the same text
    EXPECT_EQ(read_file(path_), R"({"last_update_check":"2022-05-12T09:41:07"})");
    s.set_int("n", 3);
  }  // destruction saves
  EXPECT_EQ(read_file(path_), R"({"last_update_check":"2022-05-12T09:41:07","n":3})");
  EXPECT_TRUE(stray_files().empty());
  // A fresh object reads the file again, so the checks cover the round trip through the text and
  // not just values kept in memory.
  vlx::Settings again;
  ASSERT_NE(again.get_time("last_update_check"), nullptr);
  EXPECT_EQ(*again.get_time("last_update_check"), time_from_string("2022-05-12 09:41:07"));
  EXPECT_EQ(last_log_line(), "settings test start");  // nothing logged
}

TEST_F(SettingsTest, BadFilesAreReportedEmptyAndKept) {
  struct Case {
    const char* content;
  };
  // The first three are valid JSON but not objects; the others are cut off, not JSON at all, or
  // empty. All of them count as parse errors.
  const Case cases[] = {{"[]"}, {"42"}, {"\"text\""}, {"{\"a\":1"}, {"not json"}, {""}};
  for (const Case& c : cases) {
    write_file(path_, c.content);
    {
      vlx::Settings s;
      EXPECT_EQ(s.get_int("a", -1), -1) << c.content;
      const std::string line = last_log_line();
      // rfind with start position 0 can only match at the beginning, so this is a prefix test that
      // leaves the parser's own wording open.
      EXPECT_EQ(line.rfind("Parse error in " + path_ + ": ", 0), 0u) << c.content << " -> " << line;
    }
    EXPECT_EQ(read_file(path_), c.content) << "a file that did not load is not overwritten";
  }
  {
    vlx::Settings s;  // still the last bad file
    // The failed load left an empty document. A change makes the destructor save, and only then is
    // the bad content replaced.
    s.set_string("k", "v");
  }
  EXPECT_EQ(read_file(path_), R"({"k":"v"})");
}

TEST_F(SettingsTest, ByteOrderMarkIsSkipped) {
  // A hex escape takes in every hex digit that follows; the brace is not one, so the third byte
  // ends where intended.
  write_file(path_, "\xEF\xBB\xBF{\"a\":5}");
  {
    vlx::Settings s;
    EXPECT_EQ(s.get_int("a", -1), 5);
    EXPECT_EQ(last_log_line(), "settings test start");
    s.set_int("b", 6);
  }
  EXPECT_EQ(read_file(path_), R"({"a":5,"b":6})");  // written back without the mark
}

// Files nested far deeper than any stack allows must neither overflow it
// while loading nor when the document is written back.
TEST_F(SettingsTest, DeeplyNestedFilesAreRefusedWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  for (const std::string* text : {&arrays, &objects}) {
    write_file(path_, *text);
    {
      vlx::Settings s;
      EXPECT_EQ(s.get_int("a", -1), -1);
      EXPECT_EQ(last_log_line(), "Parse error in " + path_ + ": The document is nested deeper than 1000 levels.");
    }
    EXPECT_EQ(read_file(path_), *text);  // kept as it was
    {
      vlx::Settings s;
      s.set_int("n", 1);
    }
    EXPECT_EQ(read_file(path_), R"({"n":1})");
  }
  // Nesting within the limit loads and saves as before.
  std::string fine;
  for (int i = 0; i < 999; ++i) fine += "{\"a\":";
  fine += "1" + std::string(999, '}');
  write_file(path_, fine);
  // The loop above left a parse error as the last log line. The new marker lets the next check
  // show that this load added none.
  vlx::log_message("nesting within the limit", vlx::LogLevel::Detail);
  {
    vlx::Settings s;
    EXPECT_EQ(last_log_line(), "nesting within the limit");
    s.set_int("n", 2);
  }
  // The new member goes into the outermost object, so the expected text is the old one without its
  // final brace, followed by the member and a brace.
  EXPECT_EQ(read_file(path_), fine.substr(0, fine.size() - 1) + R"(,"n":2})");
}

TEST_F(SettingsTest, ExplicitSaveReplacesABadFile) {
  write_file(path_, "{broken");
  vlx::Settings s;
  // An explicit save writes even though nothing was changed, unlike destruction, which leaves a
  // file that failed to load alone.
  s.save();
  EXPECT_EQ(read_file(path_), "{}");
}

TEST_F(SettingsTest, GettersWithWrongTypesGiveDefaults) {
  write_file(path_, R"({"half":2.5,"word":"yes","big":3000000000,"n":7,"t":"2022-05-12T09:41:07",)"
                    R"("y":"yesterday","num":12,"frac":"2022-05-12T09:41:07.250000","odd":"&42422-15-pit07"})");
  vlx::Settings s;
  struct Case {
    const char* key;
    int expect;
  };
  // Values are not converted: 2.5 is not rounded and 3000000000, above the int maximum of
  // 2147483647, is not wrapped. Both give the default, just like a missing key.
  const Case ints[] = {{"half", -1}, {"word", -1}, {"big", -1}, {"n", 7}, {"missing", -1}};
  for (const Case& c : ints) EXPECT_EQ(s.get_int(c.key, -1), c.expect) << c.key;
  EXPECT_EQ(s.get_string("word", "d"), "yes");
  EXPECT_EQ(s.get_string("n", "d"), "d");
  EXPECT_EQ(s.get_time("y"), nullptr);
  EXPECT_EQ(s.get_time("num"), nullptr);
  EXPECT_EQ(s.get_time("odd"), nullptr);
  // get_time returns a null pointer for a missing or unusable value, so the assertion has to stop
  // the test before the dereference.
  ASSERT_NE(s.get_time("t"), nullptr);
  EXPECT_EQ(*s.get_time("t"), time_from_string("2022-05-12 09:41:07"));
  ASSERT_NE(s.get_time("frac"), nullptr);
  EXPECT_EQ(*s.get_time("frac"), time_from_string("2022-05-12 09:41:07.25"));
  // Setting a key replaces a value of another type; the type check applies to reading only.
  s.set_int("half", 4);
  s.set_int("word", 5);
  EXPECT_EQ(s.get_int("half", -1), 4);
  EXPECT_EQ(s.get_int("word", -1), 5);
}

TEST_F(SettingsTest, RemoveMovesLastMemberIntoPlace) {
  vlx::Settings s;
  s.set_int("a", 1);
  s.set_int("b", 2);
  s.set_int("c", 3);
  // The gap left by the first member is filled with the last, so a, b, c becomes c, b. Member
  // order is therefore not stable across removals, and removing an unknown key does nothing.
  s.remove("a");
  s.remove("nothing");
  s.save();
  EXPECT_EQ(read_file(path_), R"({"c":3,"b":2})");
}

TEST_F(SettingsTest, FailedSaveRaisesAndLeavesNoTemporaryFile) {
  fs::create_directories(path_);  // a folder where the file belongs
  {
    vlx::Settings s;
    s.set_int("a", 1);
    try {
      s.save();
      ADD_FAILURE() << "save did not raise";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to write settintgs to " + path_);
    }
  }  // destruction logs the same failure
  // The failed save leaves the change pending, so destruction tries again. It logs the error
  // because an exception leaving a destructor would end the process.
  EXPECT_EQ(last_log_line(), "Exception during Settings::save(): Failed to write settintgs to " + path_);
  EXPECT_TRUE(stray_files().empty());
}

namespace {
// A write that fails part-way (the file size limit stands in for a full
// disk) must leave the previous file whole.
int failed_write_keeps_old_file() {
  const std::string path = vlx::Settings::file_path();
  fs::create_directories(fs::path(path).parent_path());
  const std::string old = R"({"last_update_check":"2022-05-12T09:41:07"})";
  write_file(path, old);
  vlx::Settings s;
  s.set_string("big", std::string(100000, 'x'));
  // By default SIGXFSZ kills the process. Ignored, it lets the oversized write return an error
  // that save() can turn into an exception.
  signal(SIGXFSZ, SIG_IGN);
  // 4096 bytes is well below the 100000 characters to be saved. The hard limit drops too and an
  // ordinary process cannot raise it again, so this function belongs in a child process.
  struct rlimit lim = {4096, 4096};
  setrlimit(RLIMIT_FSIZE, &lim);
  bool raised = false;
  try {
    s.save();
  } catch (const std::runtime_error&) {
    raised = true;
  }
  const bool ok = raised && read_file(path) == old && stray_files().empty();
  if (!ok) std::cerr << "raised " << raised << " content " << read_file(path).substr(0, 80) << "\n";
  return ok ? 0 : 1;
}
}  // namespace

TEST_F(SettingsTest, InterruptedWriteKeepsPreviousFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(failed_write_keeps_old_file()), ::testing::ExitedWithCode(0), "");
}

TEST_F(SettingsTest, InstanceIsSharedAndReloadedAfterReset) {
  std::shared_ptr<vlx::Settings> a = vlx::Settings::instance();
  EXPECT_EQ(a, vlx::Settings::instance());
  a->set_int("x", 9);
  a.reset();
  // Both references have to go before the file is read, because the save happens when the last
  // owner releases the object.
  vlx::Settings::instance().reset();  // last copy: saved
  EXPECT_EQ(read_file(path_), R"({"x":9})");
  // With the shared object gone, instance() builds a new one that loads the value from disk.
  EXPECT_EQ(vlx::Settings::instance()->get_int("x", 0), 9);
  vlx::Settings::instance().reset();
}

TEST(HomeDir, IsTheUsersHome) {
  const char* home = std::getenv("HOME");
  if (!home) GTEST_SKIP() << "HOME not set";
  EXPECT_EQ(vlx::home_dir(), fs::path(home).string());
}
