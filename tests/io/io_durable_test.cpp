// The order in which a frame reaches the disk: its data is synced before it
// is renamed to the frame's name, and the folder is synced after the rename,
// so that a power cut leaves either the old state or the complete frame.
// Once synced, the file's pages leave the page cache (the frame cache holds
// the frame's bytes itself).
//
// This program replaces the C library's fsync, posix_fadvise and rename with recording
// forwarders (the executable's definitions come first in symbol lookup), so
// it holds these tests alone.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Core/io/simulation_cache_frame.h"
#include "io/io_test_util.h"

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

using namespace vlx;
using namespace iotest;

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
