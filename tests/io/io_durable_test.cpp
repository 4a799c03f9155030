// The order in which a frame reaches the disk: its data is synced before it
// is renamed to the frame's name, and the folder is synced after the rename,
// so that a power cut leaves either the old state or the complete frame.
// Once synced, the file's pages leave the page cache (the frame cache holds
// the frame's bytes itself). Only a new name or a regular file is replaced
// so: a link is written through to its target, a device or pipe in place.
//
// A frame of a held folder goes the same way, relative to the folder's
// descriptor (renameat).
//
// This program replaces the C library's fsync, posix_fadvise, rename and
// renameat with recording forwarders (the executable's definitions come
// first in symbol lookup), so it holds these tests alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Core/io/simulation_cache_frame.h"
#include "io/io_test_util.h"
#include "support/file_kinds.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_events;  // "sync <path>", "rename <from> <to>"
int g_fail_sync_errno = 0;          // when set, fsync fails with it

std::string fd_path(int fd) {
  char buf[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string("?");
}

void record(const std::string& event) {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.push_back(event);
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fsync"));
  record("sync " + fd_path(fd));
  if (g_fail_sync_errno) {
    errno = g_fail_sync_errno;
    return -1;
  }
  return real(fd);
}

extern "C" int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
  using Fn = int (*)(int, off_t, off_t, int);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "posix_fadvise"));
  if (advice == POSIX_FADV_DONTNEED && offset == 0 && length == 0) record("release " + fd_path(fd));
  return real(fd, offset, length, advice);
}

extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "rename"));
  record(std::string("rename ") + from + " " + to);
  return real(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  using Fn = int (*)(int, const char*, int, const char*);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "renameat"));
  record("rename " + fd_path(from_dir) + "/" + from + " " + fd_path(to_dir) + "/" + to);
  return real(from_dir, from, to_dir, to);
}

using namespace vlx;
using namespace iotest;
using test_support::kind_of;
using test_support::link_text;

namespace {

std::vector<std::string> events() {
  std::lock_guard<std::mutex> l(g_mutex);
  return g_events;
}

void clear_events() {
  std::lock_guard<std::mutex> l(g_mutex);
  g_events.clear();
}

MField small_field() {
  auto host = std::make_shared<FieldT<float>>(3, 2, 2);
  for (size_t i = 0; i < host->padded_size(); ++i) host->data()[i] = float(i);
  return MField(host);
}

const double kIdentity12[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

}  // namespace

TEST(IoDurableWrite, DataSyncedAndReleasedBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const std::string folder = boost::filesystem::canonical(dir.path()).string();
  const std::string path = folder + "/frame.bcf";
  SimulationCacheFrame frame(path, 4);
  frame.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
  clear_events();
  ASSERT_GT(frame.write(), 12);
  const std::vector<std::string> e = events();
  ASSERT_EQ(e.size(), 4u) << ::testing::PrintToString(e);
  const std::string temp = e[2].substr(std::string("rename ").size(), e[2].find(' ', 7) - 7);
  EXPECT_EQ(temp.rfind(path + ".", 0), 0u) << temp;
  EXPECT_EQ(e[0], "sync " + temp);
  EXPECT_EQ(e[1], "release " + temp);
  EXPECT_EQ(e[2], "rename " + temp + " " + path);
  EXPECT_EQ(e[3], "sync " + folder);
}

TEST(IoDurableWrite, AFrameOfAHeldFolderIsSyncedRenamedAndTheFolderSyncedThroughItsDescriptor) {
  TempDir dir;
  const std::string folder = boost::filesystem::canonical(dir.path()).string();
  int error = 0;
  const std::shared_ptr<HeldFolder> held = HeldFolder::open(folder, error);
  ASSERT_TRUE(held) << error;
  SimulationCacheFrame frame(held, "frame.bcf", 4);
  frame.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
  clear_events();
  ASSERT_GT(frame.write(), 12);
  const std::vector<std::string> e = events();
  ASSERT_EQ(e.size(), 4u) << ::testing::PrintToString(e);
  const std::string path = folder + "/frame.bcf";
  const std::string temp = e[2].substr(std::string("rename ").size(), e[2].find(' ', 7) - 7);
  EXPECT_EQ(temp.rfind(path + "." + std::to_string(getpid()) + ".", 0), 0u) << temp;
  EXPECT_EQ(e[0], "sync " + temp);
  EXPECT_EQ(e[1], "release " + temp);
  EXPECT_EQ(e[2], "rename " + temp + " " + path);
  EXPECT_EQ(e[3], "sync " + folder);

  // A failed sync leaves the frame unstored and nothing in the folder.
  SimulationCacheFrame failing(held, "failing.bcf", 4);
  failing.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
  g_fail_sync_errno = EIO;
  const std::string failure = error_of([&] { failing.write(); });
  g_fail_sync_errno = 0;
  EXPECT_NE(failure.find("Failed to write \"" + folder + "/failing.bcf." + std::to_string(getpid()) + "."),
            std::string::npos)
      << failure;
  EXPECT_NE(failure.find(": Input/output error"), std::string::npos) << failure;
  EXPECT_FALSE(failing.is_stored());
  failing.reset();
  size_t entries = 0;
  for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) ++entries;
  EXPECT_EQ(entries, 1u) << "only the frame written before";
}

TEST(IoDurableWrite, FailedSyncLeavesTheFrameUnstoredAndNoFileBehind) {
  TempDir dir;
  const std::string path = dir.file("frame.bcf");
  SimulationCacheFrame frame(path, 4);
  frame.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
  g_fail_sync_errno = EIO;
  std::string error;
  try {
    frame.write();
  } catch (const std::exception& ex) {
    error = ex.what();
  }
  g_fail_sync_errno = 0;
  EXPECT_NE(error.find("Failed to write \"" + path + "."), std::string::npos) << error;
  EXPECT_NE(error.find(": Input/output error"), std::string::npos) << error;
  EXPECT_FALSE(frame.is_stored());
  EXPECT_FALSE(boost::filesystem::exists(path));
  EXPECT_TRUE(boost::filesystem::is_empty(dir.path()));
  frame.reset();
}

namespace {

// The kind of the entry at `path` itself (a link is not followed).
bool renamed_onto(const std::vector<std::string>& e, const std::string& target) {
  for (const std::string& x : e)
    if (x.rfind("rename ", 0) == 0 && x.size() > target.size() &&
        x.compare(x.size() - target.size() - 1, std::string::npos, " " + target) == 0)
      return true;
  return false;
}

}  // namespace

// Every kind of entry a frame's name may hold: what the entry is after the
// write, where the frame's bytes arrive, and whether a temporary file was
// renamed into place.
TEST(IoDurableWrite, ANewNameOrRegularFileIsReplacedALinkWrittenThroughADeviceOrPipeInPlace) {
  TempDir dir;
  const std::string folder = boost::filesystem::canonical(dir.path()).string();
  // The bytes of the frame as a plain new file gets them.
  const std::string reference = folder + "/reference.bcf";
  {
    SimulationCacheFrame frame(reference, 4);
    frame.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
    ASSERT_GT(frame.write(), 12);
  }
  const std::vector<uint8_t> bytes = read_file(reference);
  boost::filesystem::create_directory(folder + "/store");

  struct stat dev_null;
  const bool have_null = stat("/dev/null", &dev_null) == 0 && S_ISCHR(dev_null.st_mode);
  struct Case {
    std::string name;
    std::function<std::string(const std::string&)> make;  // the entry at the path; answers where the bytes go
    std::string kind_after;
    bool renamed;
  };
  const Case cases[] = {
      {"a new name", [](const std::string& p) { return p; }, "file", true},
      {"a regular file",
       [](const std::string& p) {
         write_file(p, {1, 2, 3});
         return p;
       },
       "file", true},
      {"a link to a regular file",
       [&](const std::string& p) {
         write_file(folder + "/store/kept.bcf", {1, 2, 3});
         EXPECT_EQ(symlink("store/kept.bcf", p.c_str()), 0);
         return folder + "/store/kept.bcf";
       },
       "link", true},
      {"a link that leads nowhere yet",
       [&](const std::string& p) {
         EXPECT_EQ(symlink("store/made.bcf", p.c_str()), 0);
         return folder + "/store/made.bcf";
       },
       "link", true},
      {"a pipe",
       [](const std::string& p) {
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "pipe", false},
      {"a character device",
       [](const std::string& p) {
         EXPECT_EQ(symlink("/dev/null", p.c_str()), 0);
         return std::string("/dev/null");
       },
       "link", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name == "a character device" && !have_null) {
      std::cout << "skipped " << c.name << ": /dev/null is not a character device on this machine\n";
      continue;
    }
    const std::string path = folder + "/frame" + std::to_string(n++) + ".bcf";
    const std::string target = c.make(path);
    const std::string link = kind_of(path) == "link" ? link_text(path) : "";
    // A pipe's data is taken by a reader on the other end, open before the
    // write (so the writer's open does not wait) and waiting for data for
    // a while (a writer that replaced the pipe never sends any).
    std::vector<uint8_t> piped;
    std::thread reader;
    if (kind_of(path) == "pipe") {
      const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      reader = std::thread([fd, &piped] {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20000) == 1) {
          fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
          uint8_t buf[4096];
          for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) piped.insert(piped.end(), buf, buf + k);
        }
        close(fd);
      });
    }
    clear_events();
    std::string error;
    {
      SimulationCacheFrame frame(path, 4);
      frame.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
      error = error_of([&] { frame.write(); });
      EXPECT_TRUE(frame.is_stored());
    }
    if (reader.joinable()) reader.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(kind_of(path), c.kind_after);
    if (!link.empty()) {
      EXPECT_EQ(link_text(path), link) << "the link itself stays as it was";
    }
    if (c.name == "a pipe") {
      EXPECT_EQ(piped, bytes);
    } else if (target != "/dev/null") {
      EXPECT_EQ(read_file(target), bytes);
    } else {
      EXPECT_EQ(kind_of("/dev/null"), "character device");
    }
    EXPECT_EQ(renamed_onto(events(), target), c.renamed) << ::testing::PrintToString(events());
  }
  // Nothing was left beside the frames: no temporary file, no replaced link.
  for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it)
    EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();
  for (boost::filesystem::directory_iterator it(folder + "/store"), end; it != end; ++it)
    EXPECT_EQ(it->path().extension().string(), ".bcf") << it->path();

  // A folder in the frame's place is refused and stays a folder.
  const std::string taken = folder + "/taken.bcf";
  boost::filesystem::create_directory(taken);
  SimulationCacheFrame frame(taken, 4);
  frame.add_channel(small_field(), "density", {{0, 0, 0}}, kIdentity12);
  const std::string error = error_of([&] { frame.write(); });
  EXPECT_NE(error.find("Failed to write \"" + taken + "\": Is a directory"), std::string::npos) << error;
  EXPECT_EQ(kind_of(taken), "folder");
  EXPECT_TRUE(boost::filesystem::is_empty(taken));
  frame.reset();
}
