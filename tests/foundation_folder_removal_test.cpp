// The removal of a folder tree from descriptors: the whole tree goes and
// links inside it go as links; a link, a file or a name that is no folder
// at the top is refused; a removal raced against a link swap, of a
// subfolder or of the folder itself, never removes a file outside the tree;
// a tree deeper than the process may hold descriptors goes whole; and a
// mount point inside the tree is left with what is on it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstring>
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

namespace {

// Makes a chain of `depth` folders with a file in each at `top`, with no
// more than `descriptors` descriptors, and removes it; the exit code of the
// child that runs it (0 when it all went).
int remove_deep_tree(const std::string& top, int depth, rlim_t descriptors) {
  auto failed = [](const char* what) {
    std::fprintf(stderr, "FAILED: %s (%s)\n", what, std::strerror(errno));
    return 1;
  };
  const rlimit limit{descriptors, descriptors};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return failed("lowering the descriptor limit");
  if (mkdir(top.c_str(), 0755) != 0) return failed("making the top folder");
  const std::string level(24, 'd');  // 25 characters a level: a path far beyond PATH_MAX
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < depth; ++i) {
    if (fd < 0) return failed("opening a level");
    if (mkdirat(fd, level.c_str(), 0755) != 0) return failed("making a level");
    const int file = openat(fd, "frame.bcf", O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (file < 0) return failed("making a file");
    close(file);
    const int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(fd);
  boost::system::error_code ec;
  const uintmax_t removed = vlx::remove_folder_tree(top, ec);
  struct stat st;
  const bool gone = lstat(top.c_str(), &st) != 0 && errno == ENOENT;
  if (ec) std::fprintf(stderr, "FAILED: the removal: %s\n", ec.message().c_str());
  if (removed != uintmax_t(2 * depth + 1)) std::fprintf(stderr, "FAILED: %ju entries removed\n", removed);
  if (!gone) std::fprintf(stderr, "FAILED: the top folder is still there\n");
  return !ec && removed == uintmax_t(2 * depth + 1) && gone ? 0 : 1;
}

}  // namespace

// A chain of folders far deeper than the descriptors the process may hold
// (and than the longest path the system resolves), one file in each: the
// removal holds a bounded number of them open and removes it all. Run in a
// child whose descriptor limit is lowered.
TEST_F(FolderRemovalTest, ATreeDeeperThanTheDescriptorLimitIsRemovedWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string top = (tmp / "deep").string();
  EXPECT_EXIT(_exit(remove_deep_tree(top, 600, 64)), ::testing::ExitedWithCode(0), "");
}

namespace {

// Reads all the child writes into `fd` until it closes it.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  return text;
}

}  // namespace

// A tmpfs and a bind mount of an outside folder (of the same file system)
// inside the tree: both are left with everything on them, and so are the
// folders that hold them; the rest of the tree goes, and the failure names
// the mount point. Mounts need root and a mount namespace of their own: the
// removal runs in a child that makes one (its mounts end with it).
TEST_F(FolderRemovalTest, AMountPointInTheTreeIsLeftWithWhatIsOnIt) {
  const fs::path cache = tmp / "cache";
  write_file(cache / "a.bcf");
  write_file(cache / "sub" / "b.bcf");
  write_file(cache / "tmpfs" / "hidden.bcf");  // under the tmpfs once it is mounted
  write_file(cache / "held" / "c.bcf");
  fs::create_directories(cache / "held" / "bind");
  write_file(outside / "frame.bcf");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    auto say = [&](const std::string& text) {
      const ssize_t n = write(out[1], text.data(), text.size());
      (void)n;
    };
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      say(std::string("skip: no mount namespace of its own (") + std::strerror(errno) + ")");
      _exit(0);
    }
    if (mount("none", (cache / "tmpfs").c_str(), "tmpfs", 0, "size=1m") != 0 ||
        mount(outside.c_str(), (cache / "held" / "bind").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      say(std::string("skip: cannot mount (") + std::strerror(errno) + ")");
      _exit(0);
    }
    write_file(cache / "tmpfs" / "on tmpfs.bcf");
    boost::system::error_code ec;
    vlx::remove_folder_tree(cache.string(), ec);
    std::string text = "category " + std::string(ec.category().name()) + "\nvalue " + std::to_string(ec.value()) +
                       "\nmessage " + ec.message() + "\n";
    try {
      vlx::remove_folder_tree(cache.string());
    } catch (const fs::filesystem_error& e) {
      text += "what " + std::string(e.what()) + "\n";
    }
    text += std::string("on tmpfs ") + (fs::exists(cache / "tmpfs" / "on tmpfs.bcf") ? "kept" : "removed") + "\n";
    text += std::string("bound ") + (fs::exists(cache / "held" / "bind" / "keep") ? "kept" : "removed") + "\n";
    say(text);
    _exit(0);
  }
  close(out[1]);
  const std::string report = read_all(out[0]);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
  if (report.rfind("skip: ", 0) == 0) GTEST_SKIP() << report.substr(6);

  EXPECT_NE(report.find("category folder removal\nvalue " + std::to_string(vlx::kMountPointLeft) + "\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("message another file system is mounted there"), std::string::npos) << report;
  // The thrown failure names the first mount point the walk met.
  const bool named = report.find("\"" + (cache / "tmpfs").string() + "\"") != std::string::npos ||
                     report.find("\"" + (cache / "held" / "bind").string() + "\"") != std::string::npos;
  EXPECT_TRUE(named) << report;
  EXPECT_NE(report.find("on tmpfs kept"), std::string::npos) << report;
  EXPECT_NE(report.find("bound kept"), std::string::npos) << report;
  // The outside folder is whole; of the tree, only the mount points and the
  // folders that hold them are left.
  EXPECT_TRUE(fs::is_regular_file(outside / "keep"));
  EXPECT_TRUE(fs::is_regular_file(outside / "frame.bcf"));
  EXPECT_FALSE(present(cache / "a.bcf"));
  EXPECT_FALSE(present(cache / "sub"));
  EXPECT_FALSE(present(cache / "held" / "c.bcf"));
  EXPECT_TRUE(fs::is_directory(cache / "held" / "bind"));
  EXPECT_TRUE(fs::is_directory(cache / "tmpfs"));
  EXPECT_TRUE(fs::is_regular_file(cache / "tmpfs" / "hidden.bcf")) << "the folder under the mount was entered";
}

}  // namespace
