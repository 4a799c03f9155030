// The render tool end to end: a frame written through the frame cache is
// rendered to PNG by the tool, read back with libpng and compared with a
// brute-force integral of the same scene; without a camera the picture frames
// the frame's density.
#include <fcntl.h>
#include <stdio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/rendering/renderer.h"
#include "Core/util/string_util.h"
#include "rendering/rendering_support.h"
#include "support/file_copy.h"
#include "support/file_kinds.h"
#include "support/planted_entries.h"
#include "tools/render/png_io.h"
#include "tools/render/render_scene.h"

using namespace vlx;
using namespace rtest;
using test_support::kind_of;
using test_support::link_text;
namespace fs = boost::filesystem;

namespace {

struct ToolRun {
  int status;
  std::string output;
};

// `as` goes before the tool's path (another account, an environment);
// `tool` is the program run (the built one unless given).
ToolRun run_tool(const std::string& args, const std::string& as = "", const std::string& tool = RENDER_TOOL_PATH) {
  // A bound on the time, so that a tool that hangs fails the test.
  const std::string command = "timeout -k 5 120 " + as + shell_quote(tool) + " " + args + " 2>&1";
  ToolRun r{-1, ""};
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return r;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What is at `path` itself (a link is not followed).
// Frames of a small blob (8^3 voxels of 0.5 units) in a cache folder.
void write_blob_frames(const std::string& dir, std::initializer_list<int> frames) {
  auto density = std::make_shared<FieldT<float>>(8, 8, 8);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x)
        (*density)(x, y, z) =
            float(std::max(0.0, 1.0 - ((x - 3.5) * (x - 3.5) + (y - 3.5) * (y - 3.5) + (z - 3.5) * (z - 3.5)) / 12.0));
  fs::create_directories(dir);
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir));
  for (int f : frames) {
    SimulationCacheFrame frame(cache.frame_path(f), uint32_t(cache.get_codec()));
    const double voxel_to_world[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0};
    frame.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    ASSERT_GT(frame.write(), 0);
  }
}

class ToolDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (fs::path(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "/tmp") /
           fs::unique_path("render-%%%%%%"))
              .string();
    fs::create_directories(dir);
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

}  // namespace

TEST_F(ToolDir, RendersACachedFrameAsTheBruteForceIntegral) {
  // A lopsided blob of 16^3 voxels of 2 scene units, frame 3 of a cache.
  const int n = 16;
  const double h = 2.0;
  auto density = std::make_shared<FieldT<float>>(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r2 = (x - 7.5) * (x - 7.5) + (y - 7.0) * (y - 7.0) * 1.5 + (z - 7.5) * (z - 7.5);
        (*density)(x, y, z) = float(std::max(0.0, 1.0 - r2 / 40.0) * (0.7 + 0.02 * y));
      }
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir));
  {
    SimulationCacheFrame frame(cache.frame_path(3), uint32_t(cache.get_codec()));
    const double voxel_to_world[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
    frame.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    ASSERT_GT(frame.write(), 0);
  }

  const std::string png = dir + "/out.png";
  const double extinction = 30.0, albedo = 0.8;  // extinction per 100 scene units
  const ToolRun r = run_tool("--cache " + dir + " --frame 3 --out " + png +
                             " --size 48x36 --camera 15,15,90 --target 15,15,15 --fov 40 --light -1,0.3,0"
                             " --extinction 30 --albedo 0.8 --smoke-scale 1 --interpolation 0 --mode 3 --no-fire");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("wrote '" + png + "' ("), std::string::npos) << r.output;
  RGBA8Image image;
  std::string error;
  ASSERT_TRUE(read_png(png, image, error)) << error;
  ASSERT_EQ(image.width, 48);
  ASSERT_EQ(image.height, 36);

  // The camera as the ray caster builds it (right-handed: image x along +x
  // when looking along -z, rows downward).
  const Vec3d eye{{15, 15, 90}};
  const Vec3d d{{0, 0, -1}}, right{{1, 0, 0}}, down{{0, -1, 0}};
  const double pixel = 2.0 * std::tan(20.0 * 3.141592653589793 / 180.0) / 36.0;
  const Vec3d toward_light = Vec3d{{-1, 0.3, 0}} / length(Vec3d{{-1, 0.3, 0}});
  int compared = 0;
  double lit_side = 0.0, far_side = 0.0;
  for (int i = 0; i < 36; ++i)
    for (int j = 0; j < 48; ++j) {
      const uint8_t* p = &image.pixels[size_t(i * 48 + j) * 4];
      ASSERT_EQ(p[3], 255);
      ASSERT_EQ(p[0], p[2]);  // grey smoke under a white light
      (j < 24 ? lit_side : far_side) += p[0];
      if ((i * 48 + j) % 7 != 0) continue;  // a sample of the pixels
      Vec3d dir = d + right * ((j + 0.5 - 24) * pixel) + down * ((i + 0.5 - 18) * pixel);
      dir = dir / length(dir);
      const double L = reference_radiance(*density, h, extinction * 0.01, 1.0, albedo, eye, dir, toward_light, 1500);
      // Within the error of the tool's half-voxel steps (a few per cent),
      // through the tool's compression of highlights.
      const float shown = compress_highlights(float(L), SceneSettings{}.highlight_knee);
      EXPECT_NEAR(int(p[1]), int(encode_srgb8(shown)), 8) << "pixel " << j << ", " << i;
      compared += L > 0.05;
    }
  EXPECT_GT(compared, 15);
  EXPECT_GT(lit_side, 1.3 * far_side);  // the side away from the light is darker
}

// Without --camera the camera frames the density, not the whole box: a
// small blob in a corner of a large box fills the middle of the picture.
TEST_F(ToolDir, WithoutACameraThePictureFramesTheFramesDensity) {
  const int n = 32;
  auto density = std::make_shared<FieldT<float>>(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r2 = (x - 6) * (x - 6) + (y - 7) * (y - 7) + (z - 5) * (z - 5);
        (*density)(x, y, z) = float(std::max(0.0, 1.0 - r2 / 9.0));
      }
  const std::string frame_path = dir + "/blob.bcf";
  {
    SimulationCacheFrame frame(frame_path, 4u);
    const double voxel_to_world[12] = {0.125, 0, 0, 0, 0.125, 0, 0, 0, 0.125, 0, 0, 0};
    frame.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    ASSERT_GT(frame.write(), 0);
  }
  const std::string png = dir + "/blob.png";
  const ToolRun r = run_tool("--file " + frame_path + " --out " + png + " --size 64x48");
  ASSERT_EQ(r.status, 0) << r.output;
  RGBA8Image image;
  std::string error;
  ASSERT_TRUE(read_png(png, image, error)) << error;
  int shown = 0;
  double cx = 0.0, cy = 0.0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const uint8_t* p = &image.pixels[size_t(y * image.width + x) * 4];
      if (std::max({p[0], p[1], p[2]}) <= 20) continue;
      ++shown;
      cx += x + 0.5;
      cy += y + 0.5;
    }
  ASSERT_GT(shown, 0);
  // Framing the whole box left the blob about one per cent of the picture,
  // near its lower left corner.
  EXPECT_GT(double(shown) / (image.width * image.height), 0.15);
  EXPECT_NEAR(cx / shown, 0.5 * image.width, 0.1 * image.width);
  EXPECT_NEAR(cy / shown, 0.5 * image.height, 0.1 * image.height);
}

TEST_F(ToolDir, WritesAProceduralPlumeWhenGivenNoFrame) {
  const std::string png = dir + "/plume.png";
  const ToolRun r = run_tool("--out " + png + " --grid 24 --size 32x24 --multiple --sweeps 1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("multiple scattering"), std::string::npos);
  RGBA8Image image;
  std::string error;
  ASSERT_TRUE(read_png(png, image, error)) << error;
  int bright = 0;
  for (size_t i = 0; i < image.pixels.size(); i += 4) bright += image.pixels[i] > 40;
  EXPECT_GT(bright, 20);
  EXPECT_TRUE(fs::exists(dir + "/plume_cache"));
}

// A picture that cannot be written whole (here: files may not grow past
// 4 KB, as on a full disk) leaves no file under its name, and the error
// names the file and the cause.
TEST_F(ToolDir, AFailedPictureLeavesNoFileAndNamesIt) {
  RGBA8Image noise;
  noise.width = noise.height = 128;
  noise.pixels.resize(128 * 128 * 4);
  uint32_t state = 12345u;
  for (uint8_t& b : noise.pixels) b = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  const std::string png = dir + "/noise.png";
  int pipe_fd[2];
  ASSERT_EQ(pipe(pipe_fd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    const bool ok = write_png(png, noise, error);
    (void)!write(pipe_fd[1], error.data(), error.size());
    _exit(ok ? 0 : 1);
  }
  close(pipe_fd[1]);
  std::string error;
  char buf[256];
  for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) error.append(buf, size_t(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(error, "cannot write '" + png + "': File too large");
  EXPECT_FALSE(fs::exists(png));
  for (fs::directory_iterator it(dir), end; it != end; ++it) ADD_FAILURE() << "left behind: " << it->path();
  // Without the limit the same picture is written and reads back.
  std::string ok_error;
  ASSERT_TRUE(write_png(png, noise, ok_error)) << ok_error;
  RGBA8Image back;
  ASSERT_TRUE(read_png(png, back, ok_error)) << ok_error;
  EXPECT_EQ(back.pixels, noise.pixels);
}

// Entries of every kind planted at the temporary names this process makes
// next: both picture writers, into a held folder and to a path, pass them
// for later names and write the picture, leaving them and what they lead to
// as they were; with more names taken than a writer tries, the failure
// names an entry in the way.
TEST_F(ToolDir, PicturesPassTemporaryNamesTakenByPlantedEntriesAndAllTakenNameTheEntryInTheWay) {
  RGBA8Image image;
  image.width = 6;
  image.height = 4;
  for (int i = 0; i < image.width * image.height * 4; ++i) image.pixels.push_back(uint8_t(i * 7));
  struct Writer {
    const char* what;
    std::function<bool(const std::string& folder, int folder_fd, std::string& error)> write;
  };
  const Writer writers[] = {
      {"a picture of a held folder",
       [&](const std::string& folder, int fd, std::string& error) {
         return write_png_in(fd, "picture.png", shell_quote(folder + "/picture.png"), image, error);
       }},
      {"a picture at a path",
       [&](const std::string& folder, int, std::string& error) {
         return write_png(folder + "/picture.png", image, error);
       }},
  };
  const std::string outside = dir + "/outside";
  fs::create_directories(outside);
  int n = 0;
  for (const Writer& writer : writers) {
    for (const int taken : {8, kTemporaryNameTries + 16}) {
      const bool all_taken = taken > kTemporaryNameTries;
      SCOPED_TRACE(std::string(writer.what) + ", " + std::to_string(taken) + " names taken");
      const std::string folder = dir + "/pictures" + std::to_string(n++);
      fs::create_directories(folder);
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      const test_support::PlantedTemporaries planted(folder, "picture.png", taken, outside);
      ASSERT_EQ(planted.not_planted(), "");
      std::string error;
      const bool written = writer.write(folder, fd, error);
      ::close(fd);
      EXPECT_EQ(planted.changed(), "") << "replaced, removed or written through";
      size_t entries = 0;
      for (fs::directory_iterator it(folder), end; it != end; ++it) ++entries;
      if (!all_taken) {
        EXPECT_TRUE(written) << error;
        RGBA8Image back;
        std::string read_error;
        EXPECT_TRUE(read_png(folder + "/picture.png", back, read_error)) << read_error;
        EXPECT_EQ(back.pixels, image.pixels);
        EXPECT_EQ(entries, planted.size() + 1) << "a temporary of the writer's own is left";
      } else {
        EXPECT_FALSE(written);
        EXPECT_NE(error.find("File exists"), std::string::npos) << error;
        EXPECT_TRUE(planted.named_in(error)) << "no entry in the way named: " << error;
        EXPECT_EQ(entries, planted.size()) << "a picture or a temporary of the writer's own is left";
      }
    }
  }
}

TEST_F(ToolDir, ReportsBadUseDegenerateViewsAndMissingFrames) {
  // A cache holding frames 2 and 3 of a small blob.
  auto density = std::make_shared<FieldT<float>>(8, 8, 8);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) (*density)(x, y, z) = float(std::max(0.0, 1.0 - ((x - 3.5) * (x - 3.5) + (y - 3.5) * (y - 3.5) + (z - 3.5) * (z - 3.5)) / 12.0));
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir));
  for (int f : {2, 3}) {
    SimulationCacheFrame frame(cache.frame_path(f), uint32_t(cache.get_codec()));
    const double voxel_to_world[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0};
    frame.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    ASSERT_GT(frame.write(), 0);
  }
  const std::string png = dir + "/x.png";
  const std::string frame3 = "--out " + png + " --size 24x18 --cache " + dir + " --frame 3 ";
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"--frame 2", 2, "--out FILE.png is required"},
      {"--out x.png --size 0x5", 2, "--size expects WxH"},
      {"--out x.png --cache " + dir, 2, "--cache needs --frame N"},
      {"--out x.png --light 0,0,0", 2, "the light needs a direction"},
      {"--out x.png --bogus", 2, "unknown option '--bogus'"},
      {frame3 + "--camera 2,2,2 --target 2,2,2", 2, "the camera is at its target"},
      {frame3 + "--camera nan,0,0 --target 2,2,2", 2, "--camera expects X,Y,Z of finite numbers"},
      {frame3 + "--camera 1e300,0,0 --target 2,2,2", 2, "--camera expects X,Y,Z of finite numbers from -1e+06 to 1e+06"},
      {frame3 + "--light inf,1,0", 2, "--light expects X,Y,Z of finite numbers"},
      {frame3 + "--camera 0,5,0", 2, "--camera and --target go together"},
      {frame3 + "--resolution 1e300", 2, "--resolution expects a number from 0.001 to 4"},
      {frame3 + "--resolution 1000", 2, "--resolution expects a number from 0.001 to 4"},
      {"--out " + png + " --cache " + dir + " --frame 9", 1,
       "the cache folder '" + dir + "' holds no frame 9; it holds frames 2 to 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status) << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find(".cpp"), std::string::npos) << "no source location: " << r.output;
    EXPECT_FALSE(fs::exists(png));
  }
  EXPECT_FALSE(fs::exists(dir + "/x.png"));
  EXPECT_FALSE(fs::exists("x.png"));

  // Looking straight down is a view like any other.
  const ToolRun down = run_tool(frame3 + "--camera 2,20,2 --target 2,0,2");
  ASSERT_EQ(down.status, 0) << down.output;
  RGBA8Image image;
  std::string error;
  ASSERT_TRUE(read_png(png, image, error)) << error;
  int lit = 0;
  for (size_t i = 0; i < image.pixels.size(); i += 4) lit += image.pixels[i] > 10;
  EXPECT_GT(lit, 10);
}

// The picture goes where its name leads: through a link to the link's
// target (the link stays), into a pipe or a device in place; a name that
// does not say PNG is refused.
TEST_F(ToolDir, APictureIsWrittenThroughALinkAndIntoAPipeOrADeviceInPlace) {
  write_blob_frames(dir + "/cache", {2});
  const std::string frame = " --size 24x18 --cache " + dir + "/cache --frame 2";
  const ToolRun plain_run = run_tool("--out " + dir + "/plain.png" + frame);
  ASSERT_EQ(plain_run.status, 0) << plain_run.output;
  const std::string plain = file_bytes(dir + "/plain.png");
  ASSERT_EQ(plain.compare(1, 3, "PNG"), 0);

  // A link to an older picture in another folder.
  fs::create_directory(dir + "/pictures");
  { std::ofstream(dir + "/pictures/kept.png") << "an older picture"; }
  ASSERT_EQ(symlink("pictures/kept.png", (dir + "/link.png").c_str()), 0);
  const ToolRun linked = run_tool("--out " + dir + "/link.png" + frame);
  EXPECT_EQ(linked.status, 0) << linked.output;
  EXPECT_EQ(kind_of(dir + "/link.png"), "link");
  EXPECT_EQ(link_text(dir + "/link.png"), "pictures/kept.png");
  EXPECT_EQ(file_bytes(dir + "/pictures/kept.png"), plain);

  // A pipe (its name's ending in any case), read on the other end by a
  // reader that is open before the tool starts.
  const std::string pipe_path = dir + "/pipe.Png";
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  const int fd = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string piped;
  std::thread reader([fd, &piped] {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) == 1) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      char buf[4096];
      for (ssize_t k; (k = read(fd, buf, sizeof buf)) > 0;) piped.append(buf, size_t(k));
    }
    close(fd);
  });
  const ToolRun into_pipe = run_tool("--out " + pipe_path + frame);
  reader.join();
  EXPECT_EQ(into_pipe.status, 0) << into_pipe.output;
  EXPECT_EQ(kind_of(pipe_path), "pipe");
  EXPECT_EQ(piped, plain);

  // A character device behind a link.
  struct stat null_device;
  if (stat("/dev/null", &null_device) == 0 && S_ISCHR(null_device.st_mode)) {
    ASSERT_EQ(symlink("/dev/null", (dir + "/null.png").c_str()), 0);
    const ToolRun into_device = run_tool("--out " + dir + "/null.png" + frame);
    EXPECT_EQ(into_device.status, 0) << into_device.output;
    EXPECT_EQ(kind_of(dir + "/null.png"), "link");
    EXPECT_EQ(kind_of("/dev/null"), "character device");
  } else {
    std::cout << "skipped the device: /dev/null is not a character device on this machine\n";
  }

  // A name that does not say PNG gets nothing.
  const ToolRun jpeg = run_tool("--out " + dir + "/x.jpg" + frame);
  EXPECT_EQ(jpeg.status, 2) << jpeg.output;
  EXPECT_NE(jpeg.output.find("--out expects a name ending in .png, not '" + dir + "/x.jpg'"), std::string::npos)
      << jpeg.output;
  EXPECT_EQ(kind_of(dir + "/x.jpg"), "nothing");

  for (const std::string& folder : {dir, dir + "/pictures"})
    for (fs::directory_iterator it(folder), end; it != end; ++it)
      EXPECT_NE(it->path().extension().string(), ".tmp") << "left behind: " << it->path();
}

namespace {

// The shared libraries the program loads from outside the system's folders
// (those another account may not reach where the build left them), as
// ldd resolves them.
std::vector<std::string> libraries_outside_the_system(const std::string& program) {
  std::vector<std::string> found;
  if (FILE* p = popen(("ldd " + shell_quote(program) + " 2>/dev/null").c_str(), "r")) {
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
      const std::string l = line;
      const size_t arrow = l.find("=> /");
      if (arrow == std::string::npos) continue;
      const std::string path = l.substr(arrow + 3, l.find(" (", arrow) - arrow - 3);
      bool system = false;
      for (const char* folder : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/"})
        if (path.rfind(folder, 0) == 0) system = true;
      if (!system) found.push_back(path);
    }
    pclose(p);
  }
  return found;
}

}  // namespace

// Reading a cache folder needs read access only; a folder that cannot be
// read is named with the cause.
TEST_F(ToolDir, ACacheFolderIsReadWithReadAccessAloneAndAnUnreadableOneNamesTheCause) {
  // The folders are made where another account can reach them: as root,
  // whom no mode stops, the tool runs as "nobody" (uid 65534), from a copy
  // in the test's own folder, since the build's may lie where that account
  // cannot go (a clone in a folder only its owner may enter).
  const bool root = geteuid() == 0;
  const std::string base = (fs::temp_directory_path() / fs::unique_path("render-ro-%%%%%%")).string();
  fs::create_directory(base);
  fs::permissions(base, fs::perms(0755));
  struct Cleanup {
    std::string base, cache;
    ~Cleanup() {
      boost::system::error_code ec;
      fs::permissions(cache, fs::perms(0755), ec);
      fs::remove_all(base, ec);
    }
  } cleanup{base, base + "/cache"};
  const std::string out = base + "/out";  // for the pictures and the log
  fs::create_directory(out);
  fs::permissions(out, fs::perms(0777));
  const std::string cache = base + "/cache";
  write_blob_frames(cache, {2});
  std::string tool = RENDER_TOOL_PATH;
  std::string as = "env XDG_CONFIG_HOME=" + shell_quote(out) + " ";
  if (root) {
    const std::string bin = base + "/bin";
    fs::create_directory(bin);
    fs::permissions(bin, fs::perms(0755));
    tool = bin + "/render_tool";
    ASSERT_TRUE(test_support::copy_file_bytes(RENDER_TOOL_PATH, tool)) << tool;
    fs::permissions(tool, fs::perms(0755));
    std::string library_path;
    for (const std::string& library : libraries_outside_the_system(RENDER_TOOL_PATH)) {
      const std::string copy = bin + "/" + fs::path(library).filename().string();
      ASSERT_TRUE(test_support::copy_file_bytes(library, copy)) << copy;
      fs::permissions(copy, fs::perms(0755));
      library_path = bin;
    }
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups " + as +
         (library_path.empty() ? std::string() : "LD_LIBRARY_PATH=" + shell_quote(library_path) + " ");
    // The other account must reach the copy: the folders above the test's
    // own (the system's temporary folder) must let it pass.
    const ToolRun probe = run_tool("--help", as, tool);
    ASSERT_EQ(probe.status, 0) << "the render tool copied to " << tool
                               << " cannot be run as uid 65534 (a folder above it may not be entered by that "
                                  "account): "
                               << probe.output;
  }

  fs::permissions(cache, fs::perms(0555));  // read and list, no writing
  std::set<std::string> before;
  for (fs::directory_iterator it(cache), end; it != end; ++it) before.insert(it->path().filename().string());
  const ToolRun read_only =
      run_tool("--cache " + shell_quote(cache) + " --frame 2 --size 24x18 --out " + shell_quote(out + "/ro.png"), as, tool);
  EXPECT_EQ(read_only.status, 0) << read_only.output;
  RGBA8Image image;
  std::string error;
  EXPECT_TRUE(read_png(out + "/ro.png", image, error)) << error;
  std::set<std::string> after;
  for (fs::directory_iterator it(cache), end; it != end; ++it) after.insert(it->path().filename().string());
  EXPECT_EQ(after, before);

  fs::permissions(cache, fs::perms(0));  // not even listed
  const ToolRun unreadable =
      run_tool("--cache " + shell_quote(cache) + " --frame 2 --size 24x18 --out " + shell_quote(out + "/no.png"), as, tool);
  EXPECT_EQ(unreadable.status, 1) << unreadable.output;
  EXPECT_NE(unreadable.output.find("cannot read the cache folder '" + cache + "': Permission denied"),
            std::string::npos)
      << unreadable.output;
  EXPECT_FALSE(fs::exists(out + "/no.png"));

  struct Case {
    std::string folder, cause;
  };
  const Case cases[] = {{base + "/missing", "No such file or directory"}, {out + "/ro.png", "Not a directory"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    const ToolRun r = run_tool("--cache " + shell_quote(c.folder) + " --frame 2 --out " + shell_quote(out + "/no.png"), as, tool);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("cannot read the cache folder '" + c.folder + "': " + c.cause), std::string::npos)
        << r.output;
  }
}

// The frame of --cache is read from one open file: a pipe exchanged with
// it over and over is never waited on (the tool ends every time), and
// another frame exchanged with it never gives one picture the channels of
// both (each picture is that of the one frame or of the other, byte for
// byte).
TEST_F(ToolDir, AFrameExchangedWithAPipeOrAnotherFrameIsReadWholeFromOneFileWithoutWaiting) {
  // Frames of density and temperature: a blob, and one of other sizes.
  auto frame_of = [](const std::string& path, double reach, float heat) {
    auto density = std::make_shared<FieldT<float>>(8, 8, 8), temperature = std::make_shared<FieldT<float>>(8, 8, 8);
    for (int z = 0; z < 8; ++z)
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
          const double r2 = (x - 3.5) * (x - 3.5) + (y - 3.5) * (y - 3.5) + (z - 3.5) * (z - 3.5);
          (*density)(x, y, z) = float(std::max(0.0, 1.0 - r2 / reach));
          (*temperature)(x, y, z) = r2 < 4.0 ? heat : 0.0f;
        }
    SimulationCacheFrame frame(path, 4u);
    const double voxel_to_world[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0};
    frame.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    frame.add_channel(MField(temperature), "temperature", Vec3i{{0, 0, 0}}, voxel_to_world);
    ASSERT_GT(frame.write(), 0);
  };
  const std::string cache = dir + "/cache";
  fs::create_directories(cache);
  SimulationCache names;
  ASSERT_TRUE(names.open(cache));
  const std::string framed = names.frame_path(3), other = dir + "/other.bcf", pipe = dir + "/pipe";
  frame_of(framed, 12.0, 3.0f);
  frame_of(other, 30.0, 0.5f);
  const std::string view = " --size 32x24 --camera 2,2,12 --target 2,2,2 --threads 2 --out ";
  auto picture = [&](const std::string& source, const std::string& png) {
    const ToolRun r = run_tool(source + view + shell_quote(png));
    return r.status == 0 ? file_bytes(png) : std::string();
  };
  const std::string first = picture("--file " + shell_quote(framed), dir + "/first.png");
  const std::string second = picture("--file " + shell_quote(other), dir + "/second.png");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  ASSERT_NE(first, second);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);

  for (const std::string& swapped : {other, pipe}) {
    SCOPED_TRACE(swapped);
    std::atomic<bool> running{true};
    std::atomic<int> exchanges{0};
    std::thread exchange([&] {
      while (running) {
        if (renameat2(AT_FDCWD, framed.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE) == 0) ++exchanges;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
    for (int trial = 0; trial < 12; ++trial) {
      SCOPED_TRACE("trial " + std::to_string(trial));
      const std::string png = dir + "/swapped" + std::to_string(trial) + ".png";
      const ToolRun r = run_tool("--cache " + shell_quote(cache) + " --frame 3" + view + shell_quote(png));
      ASSERT_NE(r.status, 124) << "the tool did not end: " << r.output;
      if (r.status != 0) {
        EXPECT_EQ(r.status, 1) << r.output;
        continue;
      }
      const std::string bytes = file_bytes(png);
      EXPECT_TRUE(bytes == first || bytes == second) << "a picture of the channels of two files";
    }
    running = false;
    exchange.join();
    EXPECT_GT(exchanges.load(), 0) << "the file system cannot exchange two names";
    // The frame back under its name.
    if (exchanges.load() % 2 != 0) {
      ASSERT_EQ(renameat2(AT_FDCWD, framed.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE), 0);
    }
  }
}
