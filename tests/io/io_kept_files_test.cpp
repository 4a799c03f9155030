// The files a cache keeps in a folder it holds: the frames, the resume
// state and the timing table are written relative to the folder's
// descriptor, so that whatever whoever may write into the folder plants in
// their place (a link, a pipe, a second name of an outside file) is replaced
// and never written through nor waited on, and a folder there refuses the
// write with the cause; a cache bound to a held folder keeps writing and
// reading its frames there while the folder's name is swapped to another
// folder; entries planted at the temporary names the writers make next are
// passed for later names and left as they are; and the stale temporary
// files of every kind that a killed writer leaves are removed, those of a
// running one kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/io/frame_files.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "io/io_test_util.h"
#include "support/planted_entries.h"

using namespace vlx;
using namespace iotest;
namespace fs = boost::filesystem;
using test_support::Planted;
using test_support::PlantedEntry;

namespace {

const double kIdentity12[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

MField field_of(int nx, int ny, int nz, float base) {
  auto host = std::make_shared<FieldT<float>>(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) (*host)(x, y, z) = base + float(x + 10 * y + 100 * z);
  return MField(host);
}

// Whether the frame file holds the density `expected`, read whole.
bool holds_density(SimulationCacheFrame& frame, MField expected) {
  try {
    if (!frame.read_index() || !frame.damage().empty()) return false;
    MField d = frame.field("density");
    return d.has_data() && same_voxel_bits(d.cpu(), expected.cpu());
  } catch (const std::exception&) {
    return false;
  }
}

// Runs `write` on a thread of its own; false when it has not ended after a
// while (it waits on a pipe), after freeing it by opening the pipe's other
// end, so that the test ends either way.
template <class F>
bool ends_without_waiting(F write, const std::string& pipe_path) {
  auto done = std::async(std::launch::async, write);
  if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
  const int fd = ::open(pipe_path.c_str(), O_RDWR | O_NONBLOCK);
  done.wait();
  if (fd >= 0) ::close(fd);
  return false;
}

struct KeptFile {
  const char* what;
  std::function<std::string(const SimulationCache&)> name;
  // Writes the file into the cache's folder; the error text, "" on success.
  std::function<std::string(SimulationCache&)> write;
  // Whether the file at `path` holds what write() wrote.
  std::function<bool(const std::string& path)> holds;
};

}  // namespace

// Every file a cache keeps, with every kind of entry planted in its place,
// into a bound cache and into one that opens its folder for each write.
TEST(IoKeptFiles, AnEntryPlantedInAKeptFilesPlaceIsReplacedNeverWrittenThroughAndAFolderRefused) {
  const MField density = field_of(4, 3, 2, 0.5f);
  const std::string table = "processor,frame\nCPUs,7\n";
  auto frame_write = [&](std::shared_ptr<SimulationCacheFrame> f) {
    f->add_channel(density, "density", {{0, 0, 0}}, kIdentity12);
    return error_of([&] { f->write(); });
  };
  const KeptFile files[] = {
      {"a frame", [](const SimulationCache& c) { return fs::path(c.frame_path(3)).filename().string(); },
       [&](SimulationCache& c) { return frame_write(c.frame_file(3, kCodecRle)); },
       [&](const std::string& p) {
         SimulationCacheFrame f(p, kCodecRle);
         return holds_density(f, density);
       }},
      {"the resume state", [](const SimulationCache&) { return std::string("LastSimState.bcf"); },
       [&](SimulationCache& c) { return frame_write(c.kept_frame_file("LastSimState.bcf", kCodecRle)); },
       [&](const std::string& p) {
         SimulationCacheFrame f(p, kCodecRle);
         return holds_density(f, density);
       }},
      {"the timing table", [](const SimulationCache&) { return std::string("SimulationTiming.csv"); },
       [&](SimulationCache& c) {
         const int e = c.write_kept_file("SimulationTiming.csv", table);
         return e ? std::string("Failed to write: ") + std::strerror(e) : std::string();
       },
       [&](const std::string& p) {
         const std::vector<uint8_t> b = read_file(p);
         return std::string(b.begin(), b.end()) == table;
       }},
  };
  TempDir dir;
  const std::string outside = dir.file("outside");
  fs::create_directories(outside);
  int n = 0;
  for (const bool bound : {true, false}) {
    for (const KeptFile& file : files) {
      for (const Planted kind : test_support::every_planted_entry()) {
        SCOPED_TRACE(std::string(file.what) + ", " + test_support::planted_name(kind) + (bound ? ", bound" : ""));
        const std::string folder = dir.file("cache" + std::to_string(n++));
        fs::create_directories(folder);
        auto cache = std::make_shared<SimulationCache>();
        ASSERT_TRUE(cache->open(folder));
        const std::string path = folder + "/" + file.name(*cache);
        const PlantedEntry planted(kind, path, outside);
        ASSERT_TRUE(planted.planted());
        if (bound) {
          const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(cache->bind_held_folder(fd), 0);
          ::close(fd);
        }
        std::string error;
        ASSERT_TRUE(ends_without_waiting([&] { error = file.write(*cache); }, path)) << "the write waited on the pipe";
        EXPECT_TRUE(planted.outside_untouched()) << "written through the planted entry";
        if (planted.is_folder()) {
          EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
          EXPECT_TRUE(planted.folder_left_empty());
        } else {
          EXPECT_EQ(error, "");
          EXPECT_TRUE(planted.replaced_by_a_file_of_its_own());
          EXPECT_TRUE(file.holds(path));
        }
        for (fs::directory_iterator it(folder), end; it != end; ++it)
          EXPECT_NE(it->path().extension(), ".tmp") << "a temporary file is left: " << it->path();
      }
    }
  }
}

// The cache lock is an entry of its name, whatever it is: one planted there
// locks the folder and is never written through; unlocking removes the
// entry itself.
TEST(IoKeptFiles, ALockPlantedAsALinkOrPipeLocksAndIsRemovedItself) {
  TempDir dir;
  const std::string outside = dir.file("outside");
  fs::create_directories(outside);
  int n = 0;
  for (const Planted kind : {Planted::kLinkToAnOutsideFile, Planted::kDanglingLink, Planted::kPipe}) {
    SCOPED_TRACE(test_support::planted_name(kind));
    const std::string folder = dir.file("cache" + std::to_string(n++));
    fs::create_directories(folder);
    SimulationCache cache;
    ASSERT_TRUE(cache.open(folder));
    const PlantedEntry planted(kind, folder + "/" + SimulationCache::kLockFileName, outside);
    ASSERT_TRUE(planted.planted());
    EXPECT_TRUE(cache.is_cache_locked());
    ASSERT_TRUE(ends_without_waiting([&] { cache.set_cache_lock(true); }, folder + "/" + SimulationCache::kLockFileName));
    EXPECT_TRUE(planted.outside_untouched());
    cache.set_cache_lock(false);
    EXPECT_FALSE(cache.is_cache_locked());
    EXPECT_TRUE(planted.outside_untouched());
  }
}

namespace {

size_t entries_in(const std::string& folder) {
  size_t n = 0;
  for (fs::directory_iterator it(folder), end; it != end; ++it) ++n;
  return n;
}

// A writer of a file under a temporary name in a folder.
struct TemporaryWriter {
  const char* what;
  std::string name;  // of the file, in the folder
  // Writes into the folder (given by its path and held); "" on success,
  // else the writer's error.
  std::function<std::string(const std::string& folder, const std::shared_ptr<const HeldFolder>& held)> write;
  // Whether the file at `path` holds what write() wrote; null for a writer
  // that keeps no file (the cache's write probe).
  std::function<bool(const std::string& path)> holds;
  // Whether the writer's failure names the entry it failed on (the log's
  // opening tells only the errno).
  bool names_the_entry;
};

}  // namespace

// Entries planted at the temporary names this process makes next, of every
// kind: every writer passes them for later names and writes its file, and
// leaves them and what they lead to as they were; with more names taken
// than it tries, its failure says so and names one of them.
TEST(IoKeptFiles, TemporaryNamesTakenByPlantedEntriesArePassedAndAllTakenNameTheEntryInTheWay) {
  const MField density = field_of(4, 3, 2, 0.5f);
  const std::string table = "processor,frame\nCPUs,7\n", line = "a line of the log\n";
  // A frame not stored is written again when it goes: let go at once.
  auto frame_write = [&](SimulationCacheFrame& f) {
    f.add_channel(density, "density", {{0, 0, 0}}, kIdentity12);
    const std::string error = error_of([&] { f.write(); });
    f.reset();
    return error;
  };
  auto holds_the_frame = [&](const std::string& p) {
    SimulationCacheFrame f(p, kCodecRle);
    return holds_density(f, density);
  };
  auto holds_text = [](const std::string& text) {
    return [text](const std::string& p) {
      const std::vector<uint8_t> b = read_file(p);
      return std::string(b.begin(), b.end()) == text;
    };
  };
  const TemporaryWriter writers[] = {
      {"a kept file", "SimulationTiming.csv",
       [&](const std::string&, const std::shared_ptr<const HeldFolder>& held) {
         std::string failed;
         const int e = write_kept_file(held->fd(), "SimulationTiming.csv", table, &failed);
         return e ? std::string(std::strerror(e)) + " at " + failed : std::string();
       },
       holds_text(table), true},
      {"the log, opened anew to append", "solvane.log",
       [&](const std::string&, const std::shared_ptr<const HeldFolder>& held) {
         const int fd = open_kept_file_to_append(held->fd(), "solvane.log", true);
         if (fd < 0) return std::string(std::strerror(errno));
         const bool written = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
         ::close(fd);
         return written ? std::string() : std::string("short write");
       },
       holds_text(line), false},
      {"a frame of a held folder", "frame.bcf",
       [&](const std::string&, const std::shared_ptr<const HeldFolder>& held) {
         SimulationCacheFrame f(held, "frame.bcf", kCodecRle);
         return frame_write(f);
       },
       holds_the_frame, true},
      {"a frame file by its path", "frame.bcf",
       [&](const std::string& folder, const std::shared_ptr<const HeldFolder>&) {
         SimulationCacheFrame f(folder + "/frame.bcf", kCodecRle);
         return frame_write(f);
       },
       holds_the_frame, true},
      {"the cache's write probe", "write_test",
       [&](const std::string& folder, const std::shared_ptr<const HeldFolder>&) {
         const size_t logged = log_size();
         SimulationCache cache;
         return cache.open(folder) ? std::string() : "refused; logged: " + log_since(logged);
       },
       nullptr, true},
  };
  TempDir dir;
  const std::string outside = dir.file("outside");
  fs::create_directories(outside);
  int n = 0;
  for (const TemporaryWriter& writer : writers) {
    for (const int taken : {8, kTemporaryNameTries + 16}) {
      const bool all_taken = taken > kTemporaryNameTries;
      SCOPED_TRACE(std::string(writer.what) + ", " + std::to_string(taken) + " names taken");
      const std::string folder = dir.file("folder" + std::to_string(n++));
      fs::create_directories(folder);
      int error = 0;
      const std::shared_ptr<const HeldFolder> held = HeldFolder::open(folder, error);
      ASSERT_TRUE(held) << std::strerror(error);
      const test_support::PlantedTemporaries planted(folder, writer.name, taken, outside);
      ASSERT_EQ(planted.not_planted(), "");
      std::string written;
      ASSERT_TRUE(ends_without_waiting([&] { written = writer.write(folder, held); }, planted.a_pipe()))
          << "the write waited on a planted pipe";
      EXPECT_EQ(planted.changed(), "") << "replaced, removed or written through";
      const bool kept = !all_taken && writer.holds;
      if (!all_taken) {
        EXPECT_EQ(written, "");
        if (writer.holds) {
          EXPECT_TRUE(writer.holds(folder + "/" + writer.name));
        }
      } else {
        EXPECT_NE(written.find("File exists"), std::string::npos) << written;
        if (writer.names_the_entry) {
          EXPECT_TRUE(planted.named_in(written)) << "no entry in the way named: " << written;
        }
      }
      // Nothing else is left: no temporary of the writer's own.
      EXPECT_EQ(entries_in(folder), planted.size() + (kept ? 1u : 0u));
      EXPECT_EQ(fs::exists(fs::symlink_status(folder + "/" + writer.name)), kept);
    }
  }
}

namespace {

// Exchanges two folders' names (one atomic rename) as fast as it can.
class FolderSwap {
 public:
  FolderSwap(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (running_.load(std::memory_order_relaxed))
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
    });
  }
  ~FolderSwap() { stop(); }
  long stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return swaps_;
  }

 private:
  std::string a_, b_;
  std::atomic<bool> running_{true};
  std::atomic<long> swaps_{0};
  std::thread thread_;
};

}  // namespace

// The cache's folder is exchanged with an empty sibling over and over while
// a bound cache writes and reads frames: every frame and temporary goes into
// the held folder, the sibling stays empty, and every frame reads back whole
// through the held folder (a frame written into the swapped-in folder, or a
// read that follows the name, would be missed or taken for damaged).
TEST(IoKeptFiles, ABoundCacheWritesAndReadsItsFramesInTheHeldFolderWhileItsNameIsSwapped) {
  constexpr int kFrames = 40;
  TempDir dir;
  const std::string folder = dir.file("cache"), sibling = dir.file("sibling");
  fs::create_directories(folder);
  fs::create_directories(sibling);
  auto cache = std::make_shared<SimulationCache>();
  ASSERT_TRUE(cache->open(folder));
  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(cache->bind_held_folder(held), 0);
  std::vector<MField> written;
  long swaps = 0;
  {
    FolderSwap swap(folder, sibling);
    for (int f = 0; f < kFrames; ++f) {
      written.push_back(field_of(5, 4, 3, float(f)));
      const auto frame = cache->frame_file(f, kCodecRle);
      frame->add_channel(written.back(), "density", {{0, 0, 0}}, kIdentity12);
      ASSERT_EQ(error_of([&] { frame->write(); }), "") << "frame " << f;
      // Read back at once, while the name goes on changing.
      const auto back = cache->frame_file(f, kCodecRle);
      EXPECT_TRUE(holds_density(*back, written.back())) << "frame " << f << " read back as damaged or missing";
    }
    swaps = swap.stop();
  }
  ASSERT_GT(swaps, 0) << "the folder was never exchanged";
  // Whichever name the held folder has now, the other one is empty.
  struct stat held_st {}, st {};
  ASSERT_EQ(::fstat(held, &held_st), 0);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  const bool held_at_name = st.st_ino == held_st.st_ino;
  const std::string other = held_at_name ? sibling : folder;
  EXPECT_EQ(entries_in(other), 0u) << "a frame or temporary went into the swapped-in folder";
  EXPECT_EQ(entries_in(held_at_name ? folder : sibling), size_t(kFrames));
  for (int f = 0; f < kFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_TRUE(holds_density(*cache->frame_file(f, kCodecRle), written[size_t(f)]));
  }
  // A swap that is noticed names the cause, and a frame the sequence
  // stores after it still goes into the held folder.
  if (held_at_name) {
    ASSERT_EQ(renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, sibling.c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_NE(error_of([&] { cache->check_bound_folder(); }).find("was replaced by another folder"), std::string::npos);
  {
    auto h = cache->sequence.put(kFrames);
    h.get<CacheFrameGuard>()->cache_frame->add_channel(written[0], "density", {{0, 0, 0}}, kIdentity12);
  }
  cache->sequence.flush();
  EXPECT_EQ(entries_in(folder), 0u);
  EXPECT_EQ(entries_in(sibling), size_t(kFrames + 1));
  cache->unbind_folder();
  ::close(held);
}

namespace {

// The temporary names a writer makes in a folder and in its picture folder:
// of a frame, the run length, the log, the timing table, the resume state,
// a picture, and the run length's of earlier versions.
std::vector<std::string> temporaries_of_this_process() {
  return {temporary_path(SimulationCache::prefix_for("x") + SimulationCache::frame_file_name(4)),
          temporary_path("RunLength.txt"),
          temporary_path("solvane.log"),
          temporary_path("SimulationTiming.csv"),
          temporary_path("LastSimState.bcf"),
          "render/" + temporary_path("frame_0000.png"),
          "RunLength.txt." + std::to_string(::getpid()) + ".tmp"};
}

// A child that makes its temporary files in `folder` (a picture's in
// `folder`/render), tells the names through a pipe and then waits to be
// killed. Answers its pid and the names.
pid_t writer_child(const std::string& folder, std::vector<std::string>& names) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    ::close(ready[0]);
    std::string text;
    for (const std::string& name : temporaries_of_this_process()) {
      const int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) _exit(1);
      (void)!::write(fd, "partial", 7);
      ::close(fd);
      text += name + "\n";
    }
    (void)!::write(ready[1], text.data(), text.size());
    ::close(ready[1]);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  std::string text;
  char buf[1024];
  for (ssize_t n; (n = ::read(ready[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
  ::close(ready[0]);
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    names.push_back(text.substr(at, nl - at));
  return pid;
}

}  // namespace

// A writer killed while it writes leaves its temporary files: the cleaner,
// given the held folder or its picture folder, removes those of every kind,
// and keeps those of a writer that still runs, the kept files themselves,
// and whatever is not a regular file.
TEST(IoKeptFiles, TheStaleTemporariesOfAKilledWriterOfEveryKindAreRemovedARunningOnesKept) {
  TempDir dir;
  const std::string folder = dir.file("cache");
  fs::create_directories(folder + "/render");
  for (const char* kept : {"RunLength.txt", "solvane.log", "SimulationTiming.csv", "LastSimState.bcf",
                           "render/frame_0000.png"})
    write_file(folder + "/" + kept, {1});
  std::vector<std::string> killed_names, running_names;
  const pid_t killed = writer_child(folder, killed_names);
  const pid_t running = writer_child(folder, running_names);
  ASSERT_GT(killed, 0);
  ASSERT_GT(running, 0);
  ASSERT_EQ(killed_names.size(), 7u);
  ASSERT_EQ(running_names.size(), 7u);
  ::kill(killed, SIGKILL);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  // A link named like a stale temporary is not the writer's file.
  const std::string stale_link = "notes.txt." + std::to_string(killed) + ".3.tmp";
  ASSERT_EQ(::symlink("RunLength.txt", (folder + "/" + stale_link).c_str()), 0);

  const int held = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int render = ::openat(held, "render", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(render, 0);
  EXPECT_EQ(remove_stale_temporaries(held) + remove_stale_temporaries(render), 7u);
  ::close(render);
  ::close(held);
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);

  for (const std::string& name : killed_names) EXPECT_FALSE(fs::exists(folder + "/" + name)) << name;
  for (const std::string& name : running_names) EXPECT_TRUE(fs::exists(folder + "/" + name)) << name;
  for (const char* kept : {"RunLength.txt", "solvane.log", "SimulationTiming.csv", "LastSimState.bcf",
                           "render/frame_0000.png"})
    EXPECT_TRUE(fs::is_regular_file(folder + "/" + kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(folder + "/" + stale_link));
}
