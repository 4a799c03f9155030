// A folder derived from another, made and opened inside its parent's
// descriptor: made when missing and opened when there; a link (to a folder
// or to nowhere), a file or a pipe at its name refused with its cause,
// never followed, never waited on; a name of more than one element refused;
// and a link swapped in the moment the folder is made never answered.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "Core/util/derived_folder.h"
#include "support/link_swap_race.h"

namespace {

namespace fs = boost::filesystem;

struct DerivedFolderTest : ::testing::Test {
  void SetUp() override {
    tmp = fs::temp_directory_path() / fs::unique_path("solvane-derived-%%%%%%");
    fs::create_directories(tmp / "parent");
    fs::create_directories(tmp / "outside");
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove_all(tmp, ec);
  }
  // Whether the descriptor is the folder at `p` (not through a link).
  static bool is_folder(int fd, const fs::path& p) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(p.c_str(), &b) == 0 && S_ISDIR(b.st_mode) && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  }
  fs::path tmp;
};

TEST_F(DerivedFolderTest, IsMadeWhenMissingAndOpenedWhenThere) {
  int error = -1;
  bool created = false;
  const int made = vlx::open_derived_folder((tmp / "parent").string(), "Cache 001_upres", error, &created);
  ASSERT_GE(made, 0) << std::strerror(error);
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(created);
  EXPECT_TRUE(is_folder(made, tmp / "parent" / "Cache 001_upres"));
  ::close(made);

  const int parent = ::open((tmp / "parent").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  const int again = vlx::open_derived_folder(parent, "Cache 001_upres", error, &created);
  ASSERT_GE(again, 0) << std::strerror(error);
  EXPECT_FALSE(created);
  EXPECT_TRUE(is_folder(again, tmp / "parent" / "Cache 001_upres"));
  ::close(again);
  ::close(parent);
}

TEST_F(DerivedFolderTest, WhatIsNoFolderOfItsOwnIsRefusedWithItsCause) {
  const fs::path parent = tmp / "parent";
  fs::create_directory_symlink(tmp / "outside", parent / "link to a folder");
  fs::create_symlink(tmp / "outside" / "missing", parent / "link to nowhere");
  std::ofstream((parent / "file").string()) << "x";
  ASSERT_EQ(::mkfifo((parent / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    int error;
    const char* cause;
  } cases[] = {{"link to a folder", ELOOP, "it is a link, not a folder"},
               {"link to nowhere", ELOOP, "it is a link, not a folder"},
               {"file", ENOTDIR, "it is not a folder"},
               {"pipe", ENOTDIR, "it is not a folder"},
               {"", EINVAL, nullptr},
               {".", EINVAL, nullptr},
               {"..", EINVAL, nullptr},
               {"a/b", EINVAL, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int error = 0;
    bool created = true;
    EXPECT_EQ(vlx::open_derived_folder(parent.string(), c.name, error, &created), -1);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_FALSE(created);
    if (c.cause) {
      EXPECT_EQ(vlx::derived_folder_problem(error), c.cause);
    }
  }
  // Nothing was made where a link leads, nor below the parent.
  EXPECT_TRUE(fs::is_empty(tmp / "outside"));
  EXPECT_FALSE(fs::exists(parent / "a"));
  EXPECT_TRUE(fs::is_symlink(parent / "link to a folder"));
  EXPECT_EQ(vlx::derived_folder_problem(EACCES), std::strerror(EACCES));
  // A parent that is not there.
  int error = 0;
  EXPECT_EQ(vlx::open_derived_folder((tmp / "missing").string(), "x", error), -1);
  EXPECT_EQ(error, ENOENT);
}

// A thread exchanging the name with a link to an outside folder the moment
// the folder is made: the answer is the folder made or the refusal of the
// link, never the outside folder.
TEST_F(DerivedFolderTest, ALinkSwappedInAsTheFolderIsMadeIsNeverAnswered) {
  constexpr int kTrials = 200;
  const fs::path parent = tmp / "parent", outside = tmp / "outside";
  struct stat out {};
  ASSERT_EQ(::stat(outside.c_str(), &out), 0);
  test_support::MadeFolderRace race;
  long swaps = 0;
  int refused = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    fs::remove_all(parent);
    fs::create_directories(parent);
    fs::create_directory_symlink(outside, parent / "link");
    race.start(parent / "derived", parent / "link");
    int error = 0;
    const int fd = vlx::open_derived_folder(parent.string(), "derived", error);
    race.stop();
    ASSERT_EQ(race.error(), 0) << "the file system cannot exchange two names: " << std::strerror(race.error());
    swaps += race.swaps();
    if (fd < 0) {
      // The link refused; its cause is told by what stands at the name
      // afterwards, which the thread may have swapped back meanwhile.
      EXPECT_TRUE(error == ELOOP || error == ENOTDIR) << "trial " << trial << ": " << std::strerror(error);
      ++refused;
      continue;
    }
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_FALSE(st.st_dev == out.st_dev && st.st_ino == out.st_ino) << "trial " << trial << ": the outside folder";
    ::close(fd);
  }
  EXPECT_GT(swaps, 0);
  EXPECT_TRUE(fs::is_empty(outside));
  RecordProperty("refused", refused);
}

}  // namespace
