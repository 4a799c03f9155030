// The removal of a folder tree from descriptors: the whole tree goes and
// links inside it go as links; a link, a file or a name that is no folder
// at the top is refused; and a removal raced against a link swap, of a
// subfolder or of the folder itself, never removes a file outside the tree.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>

#include "Core/util/folder_removal.h"
#include "support/link_swap_race.h"

namespace {

namespace fs = boost::filesystem;
using test_support::LinkSwapRace;

void write_file(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p.string()) << "data";
}

bool present(const fs::path& p) {
  boost::system::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

struct FolderRemovalTest : ::testing::Test {
  void SetUp() override {
    tmp = fs::temp_directory_path() / fs::unique_path("solvane-removal-%%%%%%");
    fs::create_directories(tmp);
    outside = tmp / "outside";
    write_file(outside / "keep");
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove_all(tmp, ec);
  }
  fs::path tmp, outside;
};

TEST_F(FolderRemovalTest, RemovesTheWholeTreeAndTheLinksInsideItAsLinks) {
  const fs::path cache = tmp / "cache";
  write_file(cache / "a.bcf");
  write_file(cache / "sub" / "b.bcf");
  write_file(cache / "sub" / "deep" / "c.bcf");
  fs::create_directories(cache / "empty");
  fs::create_directory_symlink(outside, cache / "folder link");
  fs::create_symlink(outside / "keep", cache / "sub" / "file link");
  fs::create_symlink(tmp / "missing", cache / "dangling");

  boost::system::error_code ec;
  // The folder and its nine entries, the folder given with a trailing
  // separator.
  EXPECT_EQ(vlx::remove_folder_tree(cache.string() + "/", ec), 10u);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(present(cache));
  EXPECT_TRUE(fs::is_regular_file(outside / "keep"));
  // Nothing there: nothing to do.
  EXPECT_EQ(vlx::remove_folder_tree(cache.string(), ec), 0u);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(vlx::remove_folder_tree((tmp / "no" / "such").string(), ec), 0u);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(FolderRemovalTest, RefusesWhatIsNoFolderAndLeavesItInPlace) {
  fs::create_directory_symlink(outside, tmp / "link");
  write_file(tmp / "file");
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {(tmp / "link").string(), ENOTDIR},  // a link is not followed
      {(tmp / "file").string(), ENOTDIR},
      {"", EINVAL},
      {"/", EINVAL},
      {(tmp / ".").string(), EINVAL},
      {(tmp / "outside" / "..").string(), EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.path + "\"");
    boost::system::error_code ec;
    EXPECT_EQ(vlx::remove_folder_tree(c.path, ec), 0u);
    EXPECT_EQ(ec.value(), c.error) << ec.message();
  }
  EXPECT_TRUE(fs::is_symlink(tmp / "link"));
  EXPECT_TRUE(fs::is_regular_file(tmp / "file"));
  EXPECT_TRUE(fs::is_regular_file(outside / "keep"));
  try {
    vlx::remove_folder_tree((tmp / "link").string());
    ADD_FAILURE() << "a link was removed";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.path1(), tmp / "link");
    EXPECT_EQ(e.code().value(), ENOTDIR);
  }
}

TEST_F(FolderRemovalTest, ALinkSwappedInWhileTheRemovalRunsIsNeverFollowed) {
  constexpr int kTrials = 100;
  LinkSwapRace race(tmp / "full");
  const fs::path base = tmp / "base";
  const fs::path cache = base / "cache";
  for (const bool top : {false, true}) {
    SCOPED_TRACE(top ? "the folder itself swapped" : "a subfolder swapped");
    int removed = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      fs::remove_all(base);
      write_file(cache / "frame.bcf");
      const fs::path folder = top ? cache : cache / "sub";
      const fs::path link = top ? base / "cache link" : cache / "sub link";
      race.plant(folder, link);
      race.start(folder, link);
      boost::system::error_code ec;
      vlx::remove_folder_tree(cache.string(), ec);
      race.stop();
      ASSERT_EQ(race.outside_files(), LinkSwapRace::kOutsideFiles) << "trial " << trial;
      if (!top) {
        // Below the top every swap is removed as what it is when it goes.
        EXPECT_FALSE(ec) << ec.message();
        EXPECT_FALSE(present(cache));
      }
      // At the top the link may stand where the folder was: refused.
      if (!present(cache)) ++removed;
    }
    // The race was run, not lost at once: the folder went at least once.
    EXPECT_GT(removed, 0);
  }
}

}  // namespace
