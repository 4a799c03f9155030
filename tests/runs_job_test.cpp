// The main job as a program: killed or stopped with Ctrl-C and resumed,
// failing writes, two jobs on one cache, refused resumes and
// up-resolutions, damaged frames, a fresh run over an older one, errors
// that name their cause, the pictures, and the refusal of bad options.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "runs_job_support.h"
#include "tools/render/png_io.h"
#include "tools/solvane/job.h"
#include "tools/solvane/plume_scene.h"
#include "tools/solvane/run_progress.h"

namespace runstest {
namespace {

// Every frame file of the folder reads and decodes whole.
void expect_whole_frames(const std::string& dir) {
  for (const auto& [f, path] : frame_files(dir)) {
    std::string problem;
    EXPECT_TRUE(solvane::frame_is_whole(path, problem)) << "frame " << f << ": " << problem;
  }
}

TEST(MainJob, KilledRunResumesRightAfterTheNewestStoredFrameAndACompleteRunOnlyReports) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const std::vector<std::string> args = {"--size", "24", "--frames", "60", "--threads", "2", "--no-render", "--cache",
                                         dir};
  std::map<int, std::string> before;
  {
    Job job(args, tmp.file("first.txt"), tmp.file("first_err.txt"));
    ASSERT_TRUE(job.started());
    // Kill it once several frames are on disk.
    ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 4; })) << "the run ended before it was killed";
    job.signal(SIGKILL);
    job.finish();
    before = frame_files(dir);
  }
  ASSERT_GE(before.size(), 4u);
  EXPECT_FALSE(fs::exists(dir + "/LastSimState.bcf")) << "a killed run writes no resume state";
  std::map<int, std::string> bytes;
  for (const auto& [f, path] : before) bytes[f] = file_bytes(path);
  int newest = -1;
  while (before.count(newest + 1)) ++newest;

  const Result resumed = run_program(
      {"--size", "24", "--frames", "60", "--threads", "2", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Resuming from the stored frame " + std::to_string(newest) + "\n"), std::string::npos)
      << resumed.out;
  // The first frame it makes is the one after the newest stored frame.
  const std::vector<int> made = reported_frames(resumed.out);
  ASSERT_FALSE(made.empty()) << resumed.out;
  EXPECT_EQ(made.front(), newest + 1) << resumed.out;
  EXPECT_EQ(made.back(), 60);

  for (int f = 0; f <= 60; ++f) ASSERT_TRUE(frame_files(dir).count(f)) << "frame " << f;
  for (int f = 0; f <= newest; ++f) EXPECT_EQ(file_bytes(before.at(f)), bytes.at(f)) << "frame " << f;
  for (fs::directory_iterator it(dir), end; it != end; ++it)
    EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();

  // The run is complete: a resume only reports (no frames, no pictures).
  const std::map<std::string, std::string> complete = folder_contents(dir);
  const Result again = run_program({"--frames", "60", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("Nothing left to do"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("61 frames (0 to 60)"), std::string::npos) << again.out;
  EXPECT_TRUE(reported_frames(again.out).empty()) << again.out;
  EXPECT_EQ(again.out.find("rendered"), std::string::npos) << again.out;
  EXPECT_FALSE(fs::exists(dir + "/render"));
  std::map<std::string, std::string> after = folder_contents(dir);
  after.erase(dir + "/solvane.log");
  std::map<std::string, std::string> expected = complete;
  expected.erase(dir + "/solvane.log");
  EXPECT_TRUE(after == expected) << "a report changes no file of the cache";
}

TEST(MainJob, CtrlCStoresEveryReportedFrameAndTheResumeStateAndResumeCompletesTheRun) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  std::vector<int> reported;
  {
    Job job({"--size", "24", "--frames", "80", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
            tmp.file("err.txt"));
    ASSERT_TRUE(job.wait_for([&] { return reported_frames(job.out()).size() >= 3; }));
    job.signal(SIGINT);
    EXPECT_EQ(job.finish(), solvane::kJobStopped) << job.out() << job.err();
    const std::string out = job.out();
    reported = reported_frames(out);
    EXPECT_NE(out.find("Stopping after the frame in progress"), std::string::npos) << out;
    EXPECT_NE(out.find("--resume"), std::string::npos) << out;
    EXPECT_EQ(out.find("rendered"), std::string::npos) << "a stopped job renders nothing";
    // The progress lines: frame of the run's last, substeps, seconds, the
    // elapsed time and the time left.
    const boost::regex line(R"(frame \d+/80: \d+ substeps? in \d+\.\d\d s; \d+:\d\d elapsed, about \d+:\d\d left)");
    for (const std::string& l : lines_starting(out, "frame ")) EXPECT_TRUE(boost::regex_match(l, line)) << l;
  }
  ASSERT_FALSE(reported.empty());
  const std::map<int, std::string> stored = frame_files(dir);
  for (int f = 0; f <= reported.back(); ++f) EXPECT_TRUE(stored.count(f)) << "reported frame " << f << " is not on disk";
  expect_whole_frames(dir);
  ASSERT_TRUE(fs::exists(dir + "/LastSimState.bcf"));
  const int newest = stored.rbegin()->first;
  EXPECT_EQ(solvane::read_frame_index(dir + "/LastSimState.bcf")->scene_frame.frame, newest);

  const Result resumed = run_program({"--frames", "80", "--threads", "2", "--no-render", "--cache", dir, "--resume"},
                                     tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Continuing from LastSimState.bcf after frame " + std::to_string(newest)),
            std::string::npos)
      << resumed.out;
  for (int f = 0; f <= 80; ++f) EXPECT_TRUE(frame_files(dir).count(f)) << "frame " << f;
}

TEST(MainJob, AFailingWriteEndsTheJobWithItsCauseAndKeepsTheStoredFrames) {
  struct Case {
    const char* what;
    rlim_t file_limit;      // bytes a file may have (RLIM_INFINITY: no limit)
    bool remove_folder;     // the cache folder is removed once frames are stored
    const char* cause;      // what the error says
  };
  const Case cases[] = {
      {"frames larger than the disk allows", 300 * 1024, false, "File too large"},
      {"the cache folder removed during the run", RLIM_INFINITY, true, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string dir = tmp.file("plume");
    Job job({"--size", "24", "--frames", "200", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
            tmp.file("err.txt"), [&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{c.file_limit, c.file_limit};
              setrlimit(RLIMIT_FSIZE, &limit);
            });
    if (c.remove_folder) {
      ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 3; }));
      // The job may add a file while the folder is emptied: until it is gone.
      boost::system::error_code ec;
      for (int tries = 0; tries < 100 && fs::exists(dir); ++tries) fs::remove_all(dir, ec);
      ASSERT_FALSE(fs::exists(dir));
    }
    const int status = job.finish(90.0);
    ASSERT_NE(status, -2) << "the job did not end";
    EXPECT_EQ(status, solvane::kJobFailed) << job.out() << job.err();
    const std::string err = job.err();
    EXPECT_NE(err.find("solvane: the run failed: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_EQ(err.find(".cpp"), std::string::npos) << "no source location on screen: " << err;
    if (!c.remove_folder) {
      const std::map<int, std::string> stored = frame_files(dir);
      EXPECT_GE(stored.size(), 2u);
      expect_whole_frames(dir);
      for (int f : reported_frames(job.out())) EXPECT_TRUE(stored.count(f)) << "reported frame " << f;
    }
  }
}

TEST(MainJob, ABusyCacheIsRefusedUntilItsRunEndsAndALockedOneRefusesNewRuns) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  {
    Job first({"--size", "24", "--frames", "2000", "--threads", "1", "--no-render", "--cache", dir},
              tmp.file("first.txt"), tmp.file("first_err.txt"));
    ASSERT_TRUE(first.wait_for([&] { return frame_files(dir).size() >= 2; }));
    const Result second = run_program({"--size", "32", "--frames", "4", "--no-render", "--cache", dir}, tmp.path());
    EXPECT_EQ(second.status, solvane::kJobRefused);
    EXPECT_NE(second.err.find("solvane: the cache folder \"" + dir + "\" is in use by another run"), std::string::npos)
        << second.err;
    // The refused job wrote nothing: every frame is the first job's grid.
    for (const auto& [f, path] : frame_files(dir)) {
      const auto frame = solvane::read_frame_index(path);
      if (frame) {
        EXPECT_EQ(vlx::box_dims(frame->voxel_bounds())[0], 24) << "frame " << f;
      }
    }
    first.signal(SIGKILL);
    first.finish();
  }
  // The killed run left no lock behind.
  const Result next = run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path());
  EXPECT_EQ(next.status, 0) << next.err;

  // The user's lock keeps the frames from a new run.
  write_bytes(dir + "/CacheLock.lck", "");
  const std::map<std::string, std::string> locked = folder_contents(dir);
  const Result refused = run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path());
  EXPECT_EQ(refused.status, solvane::kJobRefused);
  EXPECT_NE(refused.err.find("is locked against new runs (CacheLock.lck)"), std::string::npos) << refused.err;
  EXPECT_TRUE(folder_contents(dir) == locked) << "a refused run changes nothing";
}

TEST(MainJob, RefusedResumeAndUpResolutionLeaveTheCacheAsItWas) {
  TempDir tmp;
  const std::string made = tmp.file("made"), empty = tmp.file("empty"), damaged = tmp.file("damaged");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "4", "--no-render", "--cache", made}, tmp.path()).status, 0);
  ASSERT_EQ(run_program({"--size", "16", "--frames", "4", "--no-render", "--cache", damaged}, tmp.path()).status, 0);
  ASSERT_TRUE(damage_frame_data(frame_files(damaged).at(2)));
  fs::create_directories(empty);
  struct Case {
    std::vector<std::string> args;
    std::string dir;
    std::string says;
  };
  const Case cases[] = {
      {{"--resume", "--size", "24", "--frames", "8"}, made,
       "holds frames of 16 x 16 x 16 voxels, not the 24 of --size 24: give --size 16"},
      {{"--upres", "2"}, empty, "nothing to up-resolve in \"" + empty + "\": frame 0 is missing"},
      {{"--upres", "2", "--size", "24"}, made, "holds frames of 16 x 16 x 16 voxels"},
      {{"--upres", "2"}, damaged, "cannot up-resolve \"" + damaged + "\": frame 2 is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::map<std::string, std::string> before = folder_contents(c.dir);
    std::vector<std::string> args = {"--no-render", "--cache", c.dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, solvane::kJobRefused) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(folder_contents(c.dir) == before) << "the cache changed";
    EXPECT_TRUE(frame_files(c.dir + "_upres").empty()) << "an up-resolution was written";
  }
}

TEST(MainJob, ADamagedNewestFrameIsPassedOverByResumeAndNamedByTheReport) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  {
    Job job({"--size", "16", "--frames", "60", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
            tmp.file("err.txt"));
    ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 5; }));
    job.signal(SIGKILL);
    job.finish();
  }
  std::map<int, std::string> stored = frame_files(dir);
  int newest = -1;
  while (stored.count(newest + 1)) ++newest;
  for (const auto& [f, path] : stored)
    if (f > newest) fs::remove(path);
  ASSERT_TRUE(damage_frame_data(stored.at(newest)));

  const Result resumed = run_program({"--frames", "12", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("Passing over the damaged frame " + std::to_string(newest)), std::string::npos)
      << resumed.out;
  EXPECT_NE(resumed.out.find("Resuming from the stored frame " + std::to_string(newest - 1)), std::string::npos)
      << resumed.out;
  expect_whole_frames(dir);

  // A damaged frame inside a complete run: the report names it and goes on.
  ASSERT_TRUE(damage_frame_data(frame_files(dir).at(3)));
  const Result report = run_program({"--frames", "12", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(report.status, solvane::kJobFailed);
  EXPECT_NE(report.out.find("  damaged    frame 3: the channel"), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("13 frames (0 to 12)"), std::string::npos) << report.out;
}

TEST(MainJob, AFreshRunReplacesEveryFrameAndPictureOfAnOlderLongerRun) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "17", "--cache", dir}, tmp.path()).status, 0);
  ASSERT_TRUE(fs::exists(dir + "/render/frame_0016.png"));
  const Result fresh = run_program({"--size", "16", "--frames", "5", "--cache", dir}, tmp.path());
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  std::set<int> frames;
  for (const auto& [f, path] : frame_files(dir)) frames.insert(f);
  EXPECT_EQ(frames, (std::set<int>{0, 1, 2, 3, 4, 5}));
  std::set<std::string> pictures;
  for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it) pictures.insert(it->path().filename().string());
  EXPECT_EQ(pictures, (std::set<std::string>{"frame_0000.png", "frame_0005.png"}));
  const Result again = run_program({"--frames", "5", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_NE(again.out.find("Nothing left to do"), std::string::npos) << again.out;
}

TEST(MainJob, ErrorsNameTheirCauseAndTheRunsLog) {
  TempDir tmp;
  write_bytes(tmp.file("file"), "not a folder");
  const Result blocked = run_program({"--frames", "2", "--cache", tmp.file("file") + "/cache"}, tmp.path());
  EXPECT_EQ(blocked.status, solvane::kJobRefused);
  EXPECT_NE(blocked.err.find("solvane: cannot make the cache folder \"" + tmp.file("file") + "/cache\": Not a directory"),
            std::string::npos)
      << blocked.err;

  const std::string dir = tmp.file("plume");
  const Result ok = run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path());
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The run's log lies in its folder, and the end says where everything is.
  EXPECT_NE(ok.out.find("log \"" + dir + "/solvane.log\""), std::string::npos) << ok.out;
  EXPECT_NE(file_bytes(dir + "/solvane.log").find("a new run in \"" + dir + "\""), std::string::npos);
  EXPECT_NE(ok.out.find("Cache \"" + dir + "\": "), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("B on disk"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("Done in "), std::string::npos) << ok.out;
  // The read-back is a summary, not a line per frame.
  EXPECT_NE(ok.out.find("Read back \"" + dir + "\": 4 frames (0 to 3)"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("  grid       16 x 16 x 16 voxels"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("  density    0 to "), std::string::npos) << ok.out;
  EXPECT_EQ(ok.out.find("  frame 1:"), std::string::npos) << ok.out;
}

TEST(MainJob, EndsByRenderingEveryEighthFrameAndTheLast) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const Result r = run_program({"--size", "16", "--frames", "9", "--threads", "2", "--cache", dir}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> made;
  for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it) made.insert(it->path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"frame_0000.png", "frame_0008.png", "frame_0009.png"}));
  for (const std::string& name : made) {
    vlx::RGBA8Image image;
    std::string error;
    ASSERT_TRUE(vlx::read_png(dir + "/render/" + name, image, error)) << error;
    EXPECT_NE(r.out.find("to \"" + dir + "/render/" + name + "\""), std::string::npos) << r.out;
  }

  const std::string quiet = tmp.file("quiet");
  const Result q = run_program({"--size", "16", "--frames", "2", "--no-render", "--cache", quiet}, tmp.path());
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_FALSE(fs::exists(quiet + "/render"));
}

// Every picture of a job is taken by one camera, framed on the density of
// all the frames pictured: a blob that stays put shows on the same pixels
// in each picture while another blob joins it, inside the picture.
TEST(MainJob, ThePicturesOfAJobShareOneCameraFramingTheDensityOfEveryFramePictured) {
  TempDir tmp;
  const std::string dir = tmp.file("blobs");
  const int n = 24;
  const double h = 4.0 / n;
  auto blobs = [&](bool second) {
    auto density = std::make_shared<vlx::FieldT<float>>(n, n, n);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          auto ball = [&](int cx, int cy) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - 12) * (z - 12);
            return float(std::max(0.0, 1.0 - r2 / 6.0));
          };
          // The second blob lies away from the light, off the first one's
          // shadow rays.
          (*density)(x, y, z) = ball(17, 6) + (second ? ball(5, 6) : 0.0f);
        }
    return density;
  };
  {
    fs::create_directories(dir);
    vlx::SimulationCache cache;
    ASSERT_TRUE(cache.open(dir));
    const double voxel_to_world[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
    for (const int f : {0, 8}) {
      vlx::SimulationCacheFrame frame(cache.frame_path(f), uint32_t(cache.get_codec()));
      frame.add_channel(vlx::MField(blobs(f == 8)), "density", vlx::Vec3i{{0, 0, 0}}, voxel_to_world);
      ASSERT_GT(frame.write(), 0);
    }
  }
  std::ostringstream out, err;
  ASSERT_TRUE(solvane::render_cache_frames(dir, 0, 8, out, err)) << err.str();
  vlx::RGBA8Image first, last;
  std::string error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0000.png", first, error)) << error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0008.png", last, error)) << error;
  ASSERT_EQ(first.pixels.size(), last.pixels.size());
  int lone = 0, moved = 0, joined = 0;
  for (size_t i = 0; i < first.pixels.size(); i += 4) {
    const uint8_t* a = &first.pixels[i];
    const uint8_t* b = &last.pixels[i];
    const bool shown_a = std::max({a[0], a[1], a[2]}) > 20, shown_b = std::max({b[0], b[1], b[2]}) > 20;
    if (shown_a) {
      ++lone;
      for (int c = 0; c < 3; ++c) moved += std::abs(int(a[c]) - int(b[c])) > 3;
    } else if (shown_b) {
      ++joined;
    }
  }
  ASSERT_GT(lone, 1000);
  EXPECT_EQ(moved, 0) << "the first blob moved between the pictures";
  EXPECT_GT(joined, lone / 2) << "the second blob is not in the last picture";
  // Framed on the two blobs, not on the whole box, they fill a good part of
  // the picture.
  EXPECT_GT(double(lone + joined) / double(first.width * first.height), 0.12);
}

// The job's last picture shows what the container's default shading does to
// the plume: framed so that it fills a good part of the picture, its smoke
// lit from the light's side (the right, +x) and darker on the other, fire
// brighter and warmer than the smoke, the fire's core graded instead of
// clipped flat, and the turbulence's curls breaking the left-right symmetry
// that a symmetric emitter in a symmetric box would otherwise keep.
TEST(MainJob, TheLastPictureFramesACurlingPlumeWithGradedFireUnderSmokeLitFromOneSide) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const Result r = run_program({"--size", "40", "--frames", "32", "--threads", "2", "--cache", dir}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  vlx::RGBA8Image image;
  std::string error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0032.png", image, error)) << error;
  // Pixels that show something, smoke (grey: its channels within a quarter
  // of the brightest) and fire (red well above blue).
  struct Sums {
    double brightness = 0.0, warmth = 0.0;
    int n = 0;
    void add(double l, double w) { brightness += l, warmth += w, ++n; }
    double mean_brightness() const { return brightness / std::max(n, 1); }
    double mean_warmth() const { return warmth / std::max(n, 1); }
  };
  const int w = image.width, h = image.height;
  auto pixel = [&](int x, int y) { return &image.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4]; };
  std::vector<double> luminances(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      luminances[size_t(y) * size_t(w) + size_t(x)] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  auto luminance = [&](int x, int y) { return luminances[size_t(y) * size_t(w) + size_t(x)]; };
  int shown = 0, x_lo = w, x_hi = -1, at_white = 0;
  double top = 0.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      at_white += p[0] == 255 || p[1] == 255 || p[2] == 255;
      top = std::max(top, luminance(x, y));
      if (std::max({p[0], p[1], p[2]}) <= 20) continue;
      ++shown;
      x_lo = std::min(x_lo, x);
      x_hi = std::max(x_hi, x);
    }
  // The camera frames the part of the box that the density reaches, not the
  // whole box (which left the plume a few per cent of the picture).
  const double cover = double(shown) / (double(w) * h);
  EXPECT_GT(cover, 0.12);
  EXPECT_LT(cover, 0.6);
  // No channel of any pixel reaches white: the brightest fire stays below
  // clipping.
  EXPECT_EQ(at_white, 0);

  const double middle = 0.5 * (x_lo + x_hi);
  Sums smoke, fire, lit_side, far_side;
  std::vector<double> fire_luminance;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      const double hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi <= 20) continue;
      const double l = (double(p[0]) + p[1] + p[2]) / 3.0, warm = double(p[0]) - p[2];
      if (hi - lo < 0.25 * hi) {
        smoke.add(l, warm);
        (x >= middle ? lit_side : far_side).add(l, warm);
      } else if (warm > 0.5 * hi) {
        fire.add(l, warm);
        fire_luminance.push_back(luminance(x, y));
      }
    }
  ASSERT_GT(smoke.n, 500);
  ASSERT_GT(fire.n, 500);
  ASSERT_GT(far_side.n, 100);
  EXPECT_GT(lit_side.mean_brightness(), 1.05 * far_side.mean_brightness());
  EXPECT_GT(fire.mean_brightness(), 1.2 * smoke.mean_brightness());
  EXPECT_GT(fire.mean_warmth(), 3.0 * smoke.mean_warmth());

  // The fire's core, its brightest tenth, keeps a spread of values (clipped,
  // it was one flat colour: a deviation well under one step).
  std::sort(fire_luminance.begin(), fire_luminance.end());
  const std::vector<double> core(fire_luminance.begin() + ptrdiff_t(0.9 * double(fire_luminance.size())),
                                 fire_luminance.end());
  double mean = 0.0, square = 0.0;
  for (const double l : core) mean += l / double(core.size());
  for (const double l : core) square += (l - mean) * (l - mean) / double(core.size());
  EXPECT_GT(std::sqrt(square), 1.5) << "the fire's core is flat around " << mean;

  // Left against right about the vertical line that matches them best (near
  // the middle, within a fifth of the width): the mean luminance difference
  // over the bright part of the picture or of its mirror image, where the
  // fire outshines the one-sided light on the smoke. A plume without
  // turbulence stays near 3 about its plane of symmetry.
  double least = 1e9;
  for (int twice_axis = int(0.6 * w); twice_axis <= int(1.4 * w); ++twice_axis) {
    double difference = 0.0;
    int bright = 0;
    for (int y = 0; y < h; ++y)
      for (int x = std::max(0, twice_axis - (w - 1)); x < std::min(w, twice_axis + 1); ++x) {
        const double l = luminance(x, y), m = luminance(twice_axis - x, y);
        if (std::max(l, m) < 0.8 * top) continue;
        difference += std::fabs(l - m);
        ++bright;
      }
    if (bright > 1000) least = std::min(least, difference / bright);
  }
  EXPECT_GT(least, 7.0) << "the plume is nearly mirror-symmetric";
}

TEST(MainJob, ResumePlanFollowsTheUnbrokenWholeStoredFrames) {
  TempDir tmp;
  auto one = [](int, int, int) { return 1.0f; };
  struct Case {
    const char* what;
    std::vector<int> frames;
    int state;            // scene frame of "LastSimState.bcf", -1 for none
    int damaged;          // a frame whose data is damaged, -1 for none (-2: the state; -3: frame 2 cut short)
    solvane::ResumePlan::Kind kind;
    int newest;
  };
  using P = solvane::ResumePlan;
  const Case cases[] = {
      {"no frames", {}, -1, -1, P::kFresh, -1},
      {"killed run", {0, 1, 2, 3}, -1, -1, P::kFromFrame, 3},
      {"stopped run", {0, 1, 2, 3}, 3, -1, P::kContinue, 3},
      {"state of an older run", {0, 1, 2, 3}, 1, -1, P::kFromFrame, 3},
      {"frames lost after the state", {0, 1, 2, 3}, 5, -1, P::kFromFrame, 3},
      {"a gap", {0, 1, 3, 4}, 4, -1, P::kFromFrame, 1},
      {"complete", {0, 1, 2, 3, 4, 5, 6}, 6, -1, P::kDone, 6},
      {"damaged newest frame", {0, 1, 2, 3}, 3, 3, P::kFromFrame, 2},
      {"damaged last frame of a complete run", {0, 1, 2, 3, 4, 5, 6}, -1, 6, P::kFromFrame, 5},
      {"damaged only frame", {0}, -1, 0, P::kFresh, -1},
      {"damaged state", {0, 1, 2, 3}, 3, -2, P::kFromFrame, 3},
      {"a frame cut inside its last record", {0, 1, 2, 3}, -1, -3, P::kFromFrame, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tmp.file("c" + std::to_string(n++));
    fs::create_directories(dir);
    const auto cache = cache_of(dir);
    // Run-length coded frames, whose data a damage can break.
    auto wave = [](int i, int j, int k) { return float((i * 7 + j * 3 + k) % 11) * 0.1f; };
    for (int f : c.frames)
      write_velocity_frame(cache->frame_path(f), cube(0, 15), 0.1, f, {one, one, one}, {{"density", wave}},
                           vlx::kCodecRle);
    if (c.state >= 0)
      write_velocity_frame(dir + "/LastSimState.bcf", cube(0, 15), 0.1, c.state, {one, one, one}, {{"density", wave}},
                           vlx::kCodecRle);
    if (c.damaged >= 0) {
      ASSERT_TRUE(damage_frame_data(cache->frame_path(c.damaged)));
    } else if (c.damaged == -2) {
      ASSERT_TRUE(damage_frame_data(dir + "/LastSimState.bcf"));
    } else if (c.damaged == -3) {
      const std::string bytes = file_bytes(cache->frame_path(2));
      write_bytes(cache->frame_path(2), bytes.substr(0, bytes.size() - 9));
    }
    const P plan = solvane::plan_resume(dir, 0, 6);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.newest, c.newest);
    if (c.damaged >= 0) {
      EXPECT_NE(plan.damaged.find("frame " + std::to_string(c.damaged)), std::string::npos) << plan.damaged;
    }
  }
}

// The estimate of the time left follows the cost of a substep and the
// growth of what the flow asks for: frames whose CFL demand grows by 0.06 a
// frame take 1 substep up to frame 16 and 4 from frame 49 on, each substep
// 0.2 s over 0.05 s a frame. The demand shows the growth from the first
// frames on, while the count still stands.
TEST(RunProgress, TheTimeLeftFollowsTheGrowingSubstepCount) {
  const int last = 60;
  auto demand = [](int f) { return 0.05 + 0.06 * f; };
  auto substeps = [&](int f) { return std::min(4, int(std::ceil(demand(f)))); };
  auto seconds = [&](int f) { return 0.05 + 0.2 * substeps(f); };
  for (int at : {4, 8, 12, 30, 50}) {
    SCOPED_TRACE("after frame " + std::to_string(at));
    solvane::RunProgress p(0, last, 4);
    double so_far = 0.0, truth = 0.0;
    for (int f = 1; f <= at; ++f) {
      p.frame_done(f, substeps(f), seconds(f), demand(f));
      so_far += seconds(f);
    }
    for (int f = at + 1; f <= last; ++f) truth += seconds(f);
    EXPECT_NEAR(p.seconds_left(), truth, 0.2 * truth);
    // The mean time per frame so far falls far short while frames still grow.
    if (at <= 12) {
      EXPECT_LT(so_far / at * (last - at), 0.5 * truth);
    }
  }
  // Steady frames: the estimate is the time per frame times the frames left.
  solvane::RunProgress steady(10, 20, 4);
  for (int f = 11; f <= 15; ++f) steady.frame_done(f, 2, 0.5, 1.7);
  EXPECT_NEAR(steady.seconds_left(), 2.5, 1e-9);
  EXPECT_EQ(steady.line(15, 12.4), "frame 15/20: 2 substeps in 0.50 s; 0:12 elapsed, about 0:03 left");
  steady.frame_done(20, 1, 0.25);
  EXPECT_EQ(steady.line(20, 3725.0), "frame 20/20: 1 substep in 0.25 s; 1:02:05 elapsed");
}

// The plume's channels follow the contract of the container's record:
// temperature and density lose a fraction, fuel an amount; fuel raises
// "burn" and "temperature" to a level and adds to "density" and
// "divergence".
TEST(PlumeScene, ChannelsFollowTheContainersChannelContract) {
  vlx::headless::HeadlessContainer c;
  solvane::configure_plume(c, solvane::PlumeSettings{16, 4});
  const auto& channels = c.settings.channel_parameters;
  struct Case {
    std::string channel;
    int dissipation_mode;  // 1 exponential, 0 linear
  };
  for (const Case& k : {Case{vlx::kTemperatureChannel, 1}, Case{vlx::kDensityChannel, 1}, Case{vlx::kFuelChannel, 0}}) {
    SCOPED_TRACE(k.channel);
    ASSERT_TRUE(channels.count(k.channel));
    EXPECT_EQ(channels.at(k.channel).dissipation_mode, k.dissipation_mode);
  }
  const auto& fuel = channels.at(vlx::kFuelChannel).couplings;
  struct Coupling {
    std::string target;
    bool additive;
  };
  for (const Coupling& k : {Coupling{vlx::kBurnChannel, false}, Coupling{vlx::kTemperatureChannel, false},
                            Coupling{vlx::kDensityChannel, true}, Coupling{vlx::kDivergenceChannel, true}}) {
    SCOPED_TRACE(k.target);
    ASSERT_TRUE(fuel.count(k.target));
    EXPECT_EQ(fuel.at(k.target).additive, k.additive);
    EXPECT_GE(fuel.at(k.target).amount, 0.0);
  }
  EXPECT_EQ(fuel.at(vlx::kBurnChannel).amount, 1.0);
}

TEST(MainJob, BadOptionsAreRefusedAndTouchNoCache) {
  TempDir tmp;
  const std::string dir = tmp.file("untouched");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--size", "12x"}, "--size expects a whole number from 8 to 512, not '12x'"},
      {{"--size", "4"}, "--size expects a whole number from 8 to 512"},
      {{"--frames", "0"}, "--frames expects a whole number"},
      {{"--threads", "-1"}, "--threads expects a whole number"},
      {{"--upres", "1"}, "--upres expects a whole number from 2 to 8"},
      {{"--resume", "--upres", "2"}, "--resume and --upres do not go together"},
      {{"--cache"}, "--cache expects a value"},
      {{"--colour", "red"}, "unknown option '--colour'"},
      {{"--size", "16", "--size", "24"}, "--size is given more than once"},
      {{"leftover"}, "unexpected argument 'leftover'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"--cache", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("solvane: " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir));
  }
  const Result help = run_program({"--help"}, tmp.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--resume"), std::string::npos);
  EXPECT_NE(help.out.find("4 world units"), std::string::npos);
}

}  // namespace
}  // namespace runstest
