// The main job where what holds depends on one step of its own: a Ctrl-C
// that comes while a picture is drawn, a cache of an older version whose
// frames reach beyond the default end, the up-resolution of a moved cache
// that may only be read, a run that does not start, the reasons a frame's
// index gives, and the writes of a held folder whose every temporary name
// is taken.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/string_util.h"
#include "runs_job_support.h"
#include "support/planted_entries.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job.h"
#include "tools/solvane/job_folders.h"
#include "tools/solvane/stored_frames.h"

namespace runstest {
namespace {

// Whether a text holds a control character other than a line break.
bool holds_control_character(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n') || u == 0x7f;
  });
}

// Holds every open of one file until `before` has run for it, given the
// opening thread: a fanotify permission mark on the file, answered on a
// thread of its own. An opener waits in its open until the answer, so
// what `before` does is done before the opener reads a byte. Needs the
// right to watch the file system (CAP_SYS_ADMIN); armed() tells whether
// the mark holds.
class OpenGate {
 public:
  OpenGate(const std::string& file, std::function<void(pid_t thread)> before) : before_(std::move(before)) {
    fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_REPORT_TID | FAN_CLOEXEC | FAN_NONBLOCK,
                        O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd_ < 0) {
      why_ = std::string("fanotify_init: ") + std::strerror(errno);
      return;
    }
    if (fanotify_mark(fd_, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD, file.c_str()) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) {
      why_ = std::string("fanotify_mark: ") + std::strerror(errno);
      ::close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { answer(); });
  }
  ~OpenGate() {
    if (thread_.joinable()) {
      const char end = 0;
      [[maybe_unused]] const ssize_t told = ::write(stop_[1], &end, 1);
      thread_.join();
    }
    // Closing the group lets every open still held go on.
    if (fd_ >= 0) ::close(fd_);
    for (const int p : stop_)
      if (p >= 0) ::close(p);
  }
  OpenGate(const OpenGate&) = delete;
  OpenGate& operator=(const OpenGate&) = delete;

  bool armed() const { return fd_ >= 0; }
  const std::string& why_not() const { return why_; }

 private:
  void answer() {
    alignas(fanotify_event_metadata) char events[4096];
    for (;;) {
      pollfd watched[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
      if (watched[1].revents) return;
      const ssize_t got = ::read(fd_, events, sizeof events);
      if (got <= 0) continue;
      auto* event = reinterpret_cast<fanotify_event_metadata*>(events);
      for (ssize_t left = got; FAN_EVENT_OK(event, left); event = FAN_EVENT_NEXT(event, left)) {
        if (event->vers != FANOTIFY_METADATA_VERSION) return;
        if (event->mask & FAN_OPEN_PERM) {
          before_(event->pid);
          // An answer that does not get through leaves the opener held
          // until the group is closed.
          const fanotify_response allow{event->fd, FAN_ALLOW};
          [[maybe_unused]] const ssize_t answered = ::write(fd_, &allow, sizeof allow);
        }
        if (event->fd >= 0) ::close(event->fd);
      }
    }
  }

  std::function<void(pid_t)> before_;
  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::string why_;
  std::thread thread_;
};

// A Ctrl-C that comes while a picture is drawn cuts that picture short,
// in the middle of the pictures and in the last: the picture is not
// written, no later one is made, and the job stops with the command that
// goes on. The Ctrl-C comes as the picture's frame is opened for its
// drawing, to the thread that opens it (held in its open meanwhile, it
// takes the signal as the open returns), so that the stop's poll before
// the picture has passed: only the rays, which watch the flag a Ctrl-C
// raises, can see it. A picture that did not watch the flag would be
// drawn whole and written.
TEST(MainJob, ACtrlCWhileAPictureIsDrawnCutsThatPictureShortAndNoOther) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_NO_FATAL_FAILURE(make_stored_run(dir, tmp.path(), 16, 16));
  ASSERT_EQ(solvane::picture_frames(0, 16), (std::vector<int>{0, 8, 16}));
  struct Case {
    int cut;             // the picture the Ctrl-C comes in
    const char* after;   // the line of the picture before it
    std::vector<int> made;
  };
  const Case cases[] = {{8, "rendered frame 0 ", {0}}, {16, "rendered frame 8 ", {0, 8}}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("a Ctrl-C in the picture of frame " + std::to_string(c.cut));
    boost::system::error_code ec;
    fs::remove_all(dir + "/render", ec);
    // Before the picture's own turn the frame is read for the read-back and
    // the camera, all before the first picture's line: the open after the
    // line of the picture before it is the picture's.
    std::atomic<Job*> running{nullptr};
    std::atomic<bool> sent{false};
    OpenGate gate(frame_files(dir).at(c.cut), [&](pid_t thread) {
      Job* job = running.load();
      if (!job || sent || job->out().find(c.after) == std::string::npos) return;
      // The signal goes to the opening thread, which takes it (and raises
      // the flag) as its open returns, before anything else it does.
      if (::tgkill(job->pid(), thread, SIGINT) == 0) sent = true;
    });
    if (!gate.armed()) GTEST_SKIP() << "the opens of a file cannot be held here (" << gate.why_not() << ")";
    ++n;
    Job job({"--threads", "2", "--cache", dir, "--resume"}, tmp.file("out" + std::to_string(n) + ".txt"),
            tmp.file("err" + std::to_string(n) + ".txt"));
    running = &job;
    const int status = job.finish(120.0);
    running = nullptr;
    ASSERT_TRUE(sent.load()) << "the picture's frame was not opened after " << c.after << "\n" << job.out();
    EXPECT_EQ(status, solvane::kJobStopped) << job.out() << job.err();
    EXPECT_NE(job.out().find("Stopped during the pictures"), std::string::npos) << job.out();
    EXPECT_NE(job.out().find("To go on:\n  "), std::string::npos) << job.out();
    for (const int f : {0, 8, 16}) {
      const bool made = std::count(c.made.begin(), c.made.end(), f) != 0;
      EXPECT_EQ(fs::exists(dir + "/render/" + solvane::picture_name(f)), made) << f << "\n" << job.out();
      EXPECT_EQ(job.out().find("rendered frame " + std::to_string(f) + " ") != std::string::npos, made) << job.out();
    }
    for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it)
      EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();
  }
}

// A cache of an older version keeps no run length; one whose frames reach
// beyond the default end of a run is a run that long: its resume ends at
// its newest frame, reads back and draws its pictures, and neither drops
// nor makes again a frame past the default end.
TEST(MainJob, AResumeOfAnOlderCacheWhoseFramesReachBeyondTheDefaultEndEndsAtItsNewestFrame) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_NO_FATAL_FAILURE(make_stored_run(dir, tmp.path(), 8, 56));
  ASSERT_TRUE(fs::remove(dir + "/RunLength.txt"));
  std::map<int, std::string> before;
  for (const auto& [f, path] : frame_files(dir)) before[f] = file_bytes(path);
  ASSERT_EQ(before.size(), 57u);

  const Result r = run_program({"--threads", "2", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("solvane: No run length is stored in '" + dir +
                       "' (a cache of an older version): the run ends at its newest stored frame, 56"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.out.find("All frames are stored in '" + dir + "' (frames 0 to 56); reading them back and drawing the 8 missing pictures"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read back '" + dir + "': 57 frames (0 to 56)"), std::string::npos) << r.out;
  EXPECT_TRUE(fs::exists(dir + "/render/" + solvane::picture_name(56))) << r.out;
  std::map<int, std::string> after;
  for (const auto& [f, path] : frame_files(dir)) after[f] = file_bytes(path);
  EXPECT_TRUE(after == before) << "frames were dropped or made again";
}

// An up-resolution of a cache that may only be read, and that was moved
// since its run (its frames keep the prefix of the folder they were made
// in): the source takes no file, and its frames are still found by the
// prefix they have. The reference is the up-resolution of a copy of the
// cache that may be written (whose frames keep that prefix too): every
// refined frame is the same bytes. A source whose frames were not found
// would still give frames, refined from nothing.
TEST(MainJob, AnUpResolutionOfAMovedCacheThatMayOnlyBeReadFindsItsFrames) {
  TempDir tmp;
  const std::string made = tmp.file("made here"), copy = tmp.file("copy"), parent = tmp.file("project"),
                    dir = parent + "/src";
  ASSERT_EQ(run_program({"--size", "8", "--frames", "3", "--threads", "2", "--no-render", "--cache", made},
                        tmp.path())
                .status,
            0);
  fs::create_directories(copy);
  for (const auto& [f, path] : frame_files(made)) fs::copy_file(path, copy + "/" + fs::path(path).filename().string());
  fs::create_directories(parent);
  fs::rename(made, dir);
  const std::vector<std::string> upres = {"--no-render", "--threads", "2", "--upres", "2", "--cache"};
  auto refine = [&](const std::string& source, bool read_only) {
    std::vector<std::string> args = upres;
    args.push_back(source);
    return read_only ? run_with_folder_read_only(args, source, tmp.path(), "upres") : run_program(args, tmp.path());
  };
  const Result reference = refine(copy, false);
  ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
  const std::map<std::string, std::string> before = folder_contents(dir);
  const Result r = refine(dir, true);
  if (r.status == kNoReadOnlyFolder) GTEST_SKIP() << "no folder can be made read-only for the job here";
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::map<int, std::string> expected = frame_files(copy + "_upres"), refined = frame_files(dir + "_upres");
  ASSERT_EQ(expected.size(), 4u) << reference.out;
  ASSERT_EQ(refined.size(), expected.size()) << r.out;
  for (const auto& [f, path] : refined)
    EXPECT_TRUE(file_bytes(path) == file_bytes(expected.at(f))) << "frame " << f << " is not the source's refined";
  EXPECT_TRUE(folder_contents(dir) == before) << "the source changed";
}

// A run that does not start says why on one line, whatever its cause
// holds: here the cache's own check that its folder takes a file, whose
// cause runs over two lines, fails, for every name of its check's file is
// taken (by entries planted, before the program starts, at the names it
// makes of "write_test" with its process id).
TEST(MainJob, ARunThatDoesNotStartSaysWhyOnOneLine) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  fs::create_directories(dir);
  Job job({"--size", "8", "--frames", "2", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
          tmp.file("err.txt"), [&] {
            const std::string pid = std::to_string(::getpid());
            for (int n = 0; n < 1024; ++n) {
              const std::string name = dir + "/write_test." + pid + "." + std::to_string(n) + ".tmp";
              const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
              if (fd < 0) _exit(126);
              ::close(fd);
            }
          });
  const int status = job.finish(120.0);
  const std::string err = job.err();
  EXPECT_EQ(status, solvane::kJobFailed) << job.out() << err;
  const std::vector<std::string> said = lines_starting(err, "solvane: the run did not start: ");
  ASSERT_EQ(said.size(), 1u) << err;
  EXPECT_NE(said[0].find("not writable"), std::string::npos) << said[0];
  EXPECT_NE(said[0].find(dir), std::string::npos) << said[0];
  EXPECT_EQ(lines_starting(err, "solvane: ").size(), size_t(std::count(err.begin(), err.end(), '\n'))) << err;
  EXPECT_FALSE(holds_control_character(err)) << err;
  EXPECT_TRUE(frame_files(dir).empty());
}

// The reason a frame's index gives for its damage quotes the file's path,
// and so the folder's name: it comes with its control characters escaped,
// read by path or relative to the held folder, and names no place in the
// program's source.
TEST(StoredFrames, TheReasonAFramesIndexIsDamagedHoldsNoControlCharacter) {
  TempDir tmp;
  const std::string dir = tmp.file("plume\033]0;owned\a\033[2K");
  fs::create_directories(dir);
  const std::string name = vlx::SimulationCache::prefix_for(dir) + vlx::SimulationCache::frame_file_name(3);
  const std::string path = dir + "/" + name;
  {
    vlx::SimulationCacheFrame frame(path, vlx::kCodecRle);
    const double transform[12] = {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25, 0, 0, 0};
    for (const char* channel : {"density", "smoke"})
      frame.add_channel(field_of(vlx::box_dims(cube(0, 3)), [](int i, int j, int k) { return float(i + j + k); }),
                        channel, cube(0, 3).min, transform);
    frame.sim_time = frame_at(3);
    frame.scene_frame = frame_at(3);
    ASSERT_GT(frame.write(), 0);
  }
  // The second record's name gets a length beyond the file's end: the
  // first record still reads, and the index tells the damage.
  std::string bytes = file_bytes(path);
  const std::string second = std::string("\x05\0\0\0", 4) + "smoke";
  const size_t at = bytes.find(second);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 4, std::string("\x00\x00\x00\x7f", 4));
  write_bytes(path, bytes);

  int error = 0;
  const std::shared_ptr<const vlx::HeldFolder> held = vlx::HeldFolder::open(dir, error);
  ASSERT_TRUE(held) << std::strerror(error);
  for (const bool relative : {false, true}) {
    SCOPED_TRACE(relative ? "read relative to the held folder" : "read by path");
    std::string why;
    const auto index = relative ? solvane::read_frame_index(held, name, &why) : solvane::read_frame_index(path, &why);
    EXPECT_FALSE(index);
    EXPECT_TRUE(vlx::starts_with(why, "damaged: ")) << why;
    EXPECT_NE(why.find(vlx::escape_controls(dir)), std::string::npos) << vlx::escape_controls(why);
    EXPECT_FALSE(holds_control_character(why)) << vlx::escape_controls(why);
    EXPECT_FALSE(boost::regex_search(why, boost::regex(R"(\.(cpp|h):\d+)"))) << "a place in the source: " << why;
  }
}

// The writes of a held folder pass names taken by entries planted at their
// temporary names, and when every name they try is taken the refusal
// names the entry in the way: the run length's write and the check that
// the folder takes a frame's file.
TEST(HeldFolderWrites, EveryTemporaryNameTakenNamesTheEntryInTheWay) {
  TempDir tmp;
  const std::string outside = tmp.file("outside");
  fs::create_directories(outside);
  const std::string frame_name = std::string(32, '0') + vlx::SimulationCache::frame_file_name(0);
  struct Writer {
    const char* what;
    std::string name;  // the name its temporaries are made of
    std::function<std::string(const solvane::FolderLock&, const std::string&)> write;  // "" or why not
  };
  const Writer writers[] = {
      {"the run length", solvane::kRunLengthFileName,
       [](const solvane::FolderLock& folder, const std::string&) {
         std::string why;
         return folder.write(solvane::kRunLengthFileName, "frames=4\n", why) ? std::string() : why;
       }},
      {"the write check", frame_name,
       [](const solvane::FolderLock& folder, const std::string& dir) { return solvane::frame_write_trouble(folder, dir); }},
  };
  int n = 0;
  for (const Writer& writer : writers) {
    for (const int taken : {8, vlx::kTemporaryNameTries + 16}) {
      SCOPED_TRACE(std::string(writer.what) + " with " + std::to_string(taken) + " names taken");
      const std::string dir = tmp.file("folder" + std::to_string(n++));
      fs::create_directories(dir);
      solvane::FolderLock folder;
      ASSERT_TRUE(folder.acquire(dir, solvane::FolderLock::kExclusive)) << folder.error();
      const test_support::PlantedTemporaries planted(dir, writer.name, taken, outside);
      ASSERT_EQ(planted.not_planted(), "");
      const std::string why = writer.write(folder, dir);
      EXPECT_EQ(planted.changed(), "") << "replaced, removed or written through";
      if (taken < vlx::kTemporaryNameTries) {
        EXPECT_EQ(why, "");
        continue;
      }
      EXPECT_TRUE(vlx::starts_with(why, std::strerror(EEXIST))) << why;
      EXPECT_TRUE(boost::regex_search(why, boost::regex(": '[^']+' is in the way$"))) << why;
      EXPECT_TRUE(planted.named_in(why)) << "no entry in the way named: " << why;
    }
  }
}

}  // namespace
}  // namespace runstest
