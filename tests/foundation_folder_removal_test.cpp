// The removal of a folder tree from descriptors: the whole tree goes and
// links inside it go as links; a link, a file or a name that is no folder
// at the top is refused; a removal raced against a link swap, of a
// subfolder or of the folder itself, never removes a file outside the tree;
// a tree deeper than the process may hold descriptors goes whole, however
// often its walk turns back deep inside it, with no path built on every
// step; a failure deep in a chain names the entry by its full path; and a
// mount point inside the tree is left with what is on it.
#include <fcntl.h>
#include <grp.h>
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
#include <functional>
#include <string>
#include <vector>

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

// The name of each level of a chain: 25 characters a level with its
// separator, so that a chain of a few hundred makes a path far beyond
// PATH_MAX.
const std::string kLevel(24, 'd');

// Makes the folder `top` and a chain of `depth` folders kLevel below it,
// with a file "frame.bcf" in each but the deepest (2 * depth + 1 entries);
// empty when made, else what failed (with the cause).
std::string make_chain(const std::string& top, int depth) {
  auto failed = [](const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; };
  if (mkdir(top.c_str(), 0755) != 0) return failed("making the top folder");
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth; ++i) {
    if (fd < 0) return failed("opening a level");
    const int file = mkdirat(fd, kLevel.c_str(), 0755) != 0
                         ? -1
                         : openat(fd, "frame.bcf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) {
      const std::string why = failed("making a level");
      close(fd);
      return why;
    }
    close(file);
    const int next = openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  if (fd < 0) return failed("opening a level");
  close(fd);
  return std::string();
}

// Makes the folder `top` and a comb below it: a chain of `depth` folders
// kLevel, where each folder of the chain (the top included) also holds a
// file "frame.bcf" and a branch "side", a chain of `branch` empty folders.
// At every folder of the chain the walk comes back, through folders it had
// to close, from the chain or from the branch below it, and goes down the
// other. Empty when made, else what failed (with the cause); `entries`
// counts what was made, the top included.
std::string make_comb(const std::string& top, int depth, int branch, uintmax_t& entries) {
  auto failed = [](const char* what) { return std::string(what) + " (" + std::strerror(errno) + ")"; };
  // Makes the folder `name` in `parent` and answers it open (-1 on failure).
  auto folder_in = [&](int parent, const std::string& name) {
    if (mkdirat(parent, name.c_str(), 0755) != 0) return -1;
    ++entries;
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  };
  entries = 0;
  if (mkdir(top.c_str(), 0755) != 0) return failed("making the top folder");
  ++entries;
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; fd >= 0; ++i) {
    const int file = openat(fd, "frame.bcf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (file < 0) break;
    close(file);
    ++entries;
    int level = folder_in(fd, "side");
    for (int j = 1; j < branch && level >= 0; ++j) {
      const int next = folder_in(level, kLevel);
      close(level);
      level = next;
    }
    if (level < 0) break;
    close(level);
    const int next = i < depth ? folder_in(fd, kLevel) : -2;
    close(fd);
    if (next == -2) return std::string();
    fd = next;
  }
  const std::string why = failed("making a level");
  if (fd >= 0) close(fd);
  return why;
}

// Makes a tree at `top` with `make` (what failed, or empty, and the entries
// made), with no more than `descriptors` descriptors, and removes it; the
// exit code of the child that runs it (0 when it all went).
int remove_deep_tree(const std::string& top, const std::function<std::string(uintmax_t&)>& make,
                     rlim_t descriptors) {
  const rlimit limit{descriptors, descriptors};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    std::fprintf(stderr, "FAILED: lowering the descriptor limit (%s)\n", std::strerror(errno));
    return 1;
  }
  uintmax_t entries = 0;
  const std::string made = make(entries);
  if (!made.empty()) {
    std::fprintf(stderr, "FAILED: %s\n", made.c_str());
    return 1;
  }
  boost::system::error_code ec;
  const uintmax_t removed = vlx::remove_folder_tree(top, ec);
  struct stat st;
  const bool gone = lstat(top.c_str(), &st) != 0 && errno == ENOENT;
  if (ec) std::fprintf(stderr, "FAILED: the removal: %s\n", ec.message().c_str());
  if (removed != entries) std::fprintf(stderr, "FAILED: %ju entries of %ju removed\n", removed, entries);
  if (!gone) std::fprintf(stderr, "FAILED: the top folder is still there\n");
  return !ec && removed == entries && gone ? 0 : 1;
}

}  // namespace

// A chain of folders far deeper than the descriptors the process may hold
// (and than the longest path the system resolves), one file in each: the
// removal holds a bounded number of them open and removes it all. Run in a
// child whose descriptor limit is lowered.
TEST_F(FolderRemovalTest, ATreeDeeperThanTheDescriptorLimitIsRemovedWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string top = (tmp / "deep").string();
  auto chain = [&](uintmax_t& entries) {
    entries = 2 * 600 + 1;
    return make_chain(top, 600);
  };
  EXPECT_EXIT(_exit(remove_deep_tree(top, chain, 64)), ::testing::ExitedWithCode(0), "");
}

// A tree that the walk goes down, back up through folders it closed, and
// down again, over and over, far deeper than the descriptors the process
// may hold: the folders it keeps open stay the deepest ones of its way
// down, as many as it keeps at most, wherever it turns, and the tree goes
// whole. Run in a child whose descriptor limit is lowered.
TEST_F(FolderRemovalTest, ATreeWhoseWalkTurnsBackDeepInsideItIsRemovedWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string top = (tmp / "comb").string();
  auto comb = [&](uintmax_t& entries) { return make_comb(top, 80, 20, entries); };
  EXPECT_EXIT(_exit(remove_deep_tree(top, comb, 64)), ::testing::ExitedWithCode(0), "");
}

// A chain 2 000 folders deep goes whole, and the paths the removal builds
// on the way take no more steps than the chain has levels (none, when
// nothing fails: a path is built only to name an entry in a failure). A
// path of the deepest level built on every step would take some 2 million,
// the removal's time growing with the square of the depth.
TEST_F(FolderRemovalTest, ADeepChainIsRemovedWithoutAPathBuiltOnEveryStep) {
  constexpr int kDepth = 2000;
  const std::string top = (tmp / "deep").string();
  const std::string made = make_chain(top, kDepth);
  ASSERT_EQ(made, "");
  const uintmax_t before = vlx::folder_removal_path_levels();
  boost::system::error_code ec;
  EXPECT_EQ(vlx::remove_folder_tree(top, ec), uintmax_t(2 * kDepth + 1));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(present(top));
  EXPECT_LE(vlx::folder_removal_path_levels() - before, uintmax_t(kDepth));
}

namespace {

// Reads all the child writes into `fd` until it closes it.
std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  return text;
}

// What `body` says when run in a child of its own (a forked process, whose
// change of account or mounts ends with it), and how that child ended.
struct ChildReport {
  std::string text;
  int status = -1;  // as waitpid gives it; -1 when no child ran
  bool ended_well() const { return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

ChildReport report_of_child(const std::function<std::string()>& body) {
  ChildReport report;
  int out[2];
  if (pipe(out) != 0) {
    report.text = std::string("no pipe: ") + std::strerror(errno);
    return report;
  }
  const pid_t child = fork();
  if (child < 0) {
    report.text = std::string("no child: ") + std::strerror(errno);
    close(out[0]);
    close(out[1]);
    return report;
  }
  if (child == 0) {
    close(out[0]);
    const std::string text = body();
    for (size_t at = 0; at < text.size();) {
      const ssize_t n = write(out[1], text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += size_t(n);
    }
    _exit(0);
  }
  close(out[1]);
  report.text = read_all(out[0]);
  close(out[0]);
  int status = 0;
  if (waitpid(child, &status, 0) == child) report.status = status;
  return report;
}

// The text after "<key> " on the line of `report` that starts so.
std::string line_of(const std::string& report, const std::string& key) {
  const std::string lines = "\n" + report, start = "\n" + key + " ";
  size_t at = lines.find(start);
  if (at == std::string::npos) return std::string();
  at += start.size();
  return lines.substr(at, lines.find('\n', at) - at);
}

// How a folder deep in a chain stops its removal, for an account that is
// not root (uid 65534 when the test runs as root, whom no mode stops).
enum class Stuck {
  // It may not be written: its first entry cannot be removed (EACCES).
  kUnwritable,
  // It is a sticky folder of another account, and so is the next level:
  // that level is emptied, then cannot be removed itself (EPERM).
  kStickyOfAnotherAccount,
};

// Run in a child: makes a chain of `depth` folders at `top` and stops it at
// level `stuck` as `how` says, as uid 65534 when root (which stays the saved
// id: the folder is given to another account as root); removes the chain
// and tells the error, the path the thrown failure names and
// whether the chain went once the folder was set right again.
std::string remove_a_chain_stuck_at(const std::string& top, int depth, int stuck, Stuck how) {
  const bool root = geteuid() == 0;
  auto as_uid_65534 = [&] { return !root || (setegid(65534) == 0 && seteuid(65534) == 0); };
  auto as_root = [&] { return !root || (seteuid(0) == 0 && setegid(0) == 0); };
  if (how == Stuck::kStickyOfAnotherAccount && !root) {
    return "skip: only root gives a folder to another account";
  }
  if (root && (setgroups(0, nullptr) != 0 || !as_uid_65534())) {
    return std::string("skip: cannot run as uid 65534 (") + std::strerror(errno) + ")";
  }
  const std::string made = make_chain(top, depth);
  if (!made.empty()) {
    return "skip: this account cannot make a chain of folders in the test's folder: " + made;
  }
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < stuck && fd >= 0; ++i) {
    const int next = openat(fd, kLevel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = next;
  }
  bool set = fd >= 0;
  if (set && how == Stuck::kUnwritable) {
    set = fchmod(fd, 0555) == 0;
  } else if (set) {
    set = as_root() && fchmod(fd, 01777) == 0 && fchown(fd, 65533, 65533) == 0 &&
          fchownat(fd, kLevel.c_str(), 65533, 65533, AT_SYMLINK_NOFOLLOW) == 0 &&
          fchmodat(fd, kLevel.c_str(), 01777, 0) == 0 && as_uid_65534();
  }
  if (!set) {
    return std::string("skip: cannot set the folder that stops the removal (") + std::strerror(errno) + ")";
  }
  if (how == Stuck::kUnwritable) {
    const int probe = openat(fd, "probe", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (probe >= 0) {
      close(probe);
      unlinkat(fd, "probe", 0);
      return "skip: a folder's mode does not stop this account from writing into it";
    }
  }
  boost::system::error_code ec;
  vlx::remove_folder_tree(top, ec);
  std::string text = "value " + std::to_string(ec.value()) + "\n";
  try {
    vlx::remove_folder_tree(top);
    text += "thrown nothing\n";
  } catch (const fs::filesystem_error& e) {
    text += "thrown " + e.path1().string() + "\n";
  }
  const bool undone = as_root() && fchmod(fd, 0755) == 0;
  close(fd);
  vlx::remove_folder_tree(top, ec);
  text += std::string("cleared ") + (undone && !ec && !present(top) ? "yes" : "no") + "\n";
  return text;
}

}  // namespace

// A folder deep in a chain that stops the removal, at an entry of its own
// or at a folder below it emptied first: the failure names the entry it was
// on by its full path, far longer than the system resolves, built from the
// levels the walk came down. Each case runs in a child (as uid 65534 when
// the test runs as root).
TEST_F(FolderRemovalTest, AFailureDeepInAChainNamesTheFailingEntryByItsFullPath) {
  constexpr int kDepth = 1000, kStuck = 700;
  std::string stuck_path;
  for (int i = 0; i < kStuck; ++i) stuck_path += "/" + kLevel;
  struct Case {
    const char* what;
    Stuck how;
    int error;
    // The entries of the stuck folder the failure may name: the walk fails
    // on whichever it takes first.
    std::vector<std::string> named;
  };
  const Case cases[] = {
      {"a folder that may not be written", Stuck::kUnwritable, EACCES, {"frame.bcf", kLevel}},
      {"a sticky folder of another account", Stuck::kStickyOfAnotherAccount, EPERM, {kLevel}},
  };
  const bool root = geteuid() == 0;
  std::string skipped;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path base = tmp / ("chain" + std::to_string(n++));
    fs::create_directories(base);
    if (root) {
      ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0) << std::strerror(errno);
    }
    const std::string top = (base / "deep").string();
    const ChildReport child = report_of_child([&] { return remove_a_chain_stuck_at(top, kDepth, kStuck, c.how); });
    const std::string& report = child.text;
    ASSERT_TRUE(child.ended_well()) << report.substr(0, 200);
    if (report.rfind("skip: ", 0) == 0) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.what + ": " + report.substr(6);
      continue;
    }
    EXPECT_EQ(line_of(report, "value"), std::to_string(c.error)) << report.substr(0, 200);
    const std::string thrown = line_of(report, "thrown");
    bool named = false;
    for (const std::string& entry : c.named) named = named || thrown == top + stuck_path + "/" + entry;
    EXPECT_TRUE(named) << "named " << thrown.size() << " characters: ..."
                       << thrown.substr(thrown.size() > 80 ? thrown.size() - 80 : 0);
    EXPECT_EQ(line_of(report, "cleared"), "yes") << report.substr(0, 200);
  }
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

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
  const ChildReport child = report_of_child([&] {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("skip: no mount namespace of its own (") + std::strerror(errno) + ")";
    if (mount("none", (cache / "tmpfs").c_str(), "tmpfs", 0, "size=1m") != 0 ||
        mount(outside.c_str(), (cache / "held" / "bind").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string("skip: cannot mount (") + std::strerror(errno) + ")";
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
    return text;
  });
  const std::string& report = child.text;
  ASSERT_TRUE(child.ended_well()) << report;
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
