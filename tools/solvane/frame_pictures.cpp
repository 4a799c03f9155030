// The pictures at the end of a job: every eighth frame and the last,
// rendered as a new container renders them, through one camera, into the
// picture folder "render" of the held cache folder.
#include <cstdio>
#include <exception>
#include <map>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/frame_files.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/exception.h"
#include "Core/util/string_util.h"
#include "tools/render/png_io.h"
#include "tools/render/render_scene.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {

std::vector<int> picture_frames(int first, int end) {
  std::vector<int> frames;
  for (int f = first; f <= end; f += 8) frames.push_back(f);
  if (frames.empty() || frames.back() != end) frames.push_back(end);
  return frames;
}

std::string picture_name(int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "frame_%04d.png", frame);
  return name;
}

namespace {

// The box that every picture of the job frames: the boxes of the density
// of the frames pictured (`read` gives each, null when it does not read),
// unioned, so that the view stays put from picture to picture. A frame that
// does not read adds nothing (its picture fails on its own).
template <class Read>
vlx::SceneSettings settings_framing(int first, int end, const Read& read) {
  vlx::AABBox3d box;
  for (const int f : picture_frames(first, end)) {
    try {
      if (const std::shared_ptr<vlx::SimulationCacheFrame> frame = read(f)) box.expand(vlx::density_box(*frame));
    } catch (const std::exception&) {
      // a density that does not decode
    }
  }
  vlx::SceneSettings settings;
  if (!box.empty()) settings.framed = box;
  return settings;
}

}  // namespace

vlx::SceneSettings picture_settings(const std::map<int, std::string>& files, int first, int end) {
  return settings_framing(first, end, [&](int f) -> std::shared_ptr<vlx::SimulationCacheFrame> {
    const auto file = files.find(f);
    return file == files.end() ? nullptr : read_frame_index(file->second);
  });
}

vlx::SceneSettings picture_settings(const FolderLock& folder, int first, int end) {
  const std::shared_ptr<const vlx::HeldFolder> held = folder.folder();
  const std::map<int, std::string> names = held ? held_frame_names(*held) : std::map<int, std::string>();
  return settings_framing(first, end, [&](int f) -> std::shared_ptr<vlx::SimulationCacheFrame> {
    const auto file = names.find(f);
    return file == names.end() ? nullptr : read_frame_index(held, file->second);
  });
}

std::vector<int> missing_pictures(const FolderLock& folder, int first, int end) {
  HeldSubfolder pictures;
  std::string why;
  const bool any = pictures.open(folder, kPictureFolder, false, why);
  const std::shared_ptr<const vlx::HeldFolder> held = folder.folder();
  const std::map<int, std::string> names = held ? held_frame_names(*held) : std::map<int, std::string>();
  std::vector<int> missing;
  for (const int f : picture_frames(first, end)) {
    if (any && pictures.holds(picture_name(f))) continue;
    const auto file = names.find(f);
    if (file == names.end()) continue;
    const auto frame = read_frame_index(held, file->second);
    if (frame && frame->has_channel(vlx::kDensityChannel)) missing.push_back(f);
  }
  return missing;
}

bool render_cache_frames(const FolderLock& folder, const std::string& cache_dir, int first, int end,
                         std::ostream& out, std::ostream& err, bool only_missing, const std::function<bool()>& stop,
                         const std::atomic<bool>* cut) {
  const std::string shown_folder = (fs::path(cache_dir) / kPictureFolder).string();
  HeldSubfolder pictures;
  std::string why;
  if (!pictures.open(folder, kPictureFolder, true, why)) {
    err << "solvane: cannot make the picture folder " << vlx::shell_quote(shown_folder) << ": " << why << "\n";
    return false;
  }
  // What writers that died left among the pictures.
  vlx::remove_stale_temporaries(pictures.descriptor());
  // The frames of the held folder, read relative to it.
  const std::shared_ptr<const vlx::HeldFolder> held = folder.folder();
  const std::map<int, std::string> names = held ? held_frame_names(*held) : std::map<int, std::string>();
  std::vector<int> frames;
  for (const int f : picture_frames(first, end))
    if (!only_missing || !pictures.holds(picture_name(f))) frames.push_back(f);
  // The camera frames every picture of the job alike, those already made by
  // an earlier run included.
  const vlx::SceneSettings settings = picture_settings(folder, first, end);
  bool ok = true;
  for (const int f : frames) {
    if (stop && stop()) break;
    const auto file = names.find(f);
    if (file == names.end()) continue;
    // The frame's file is opened once: the picture's channels all come from
    // it, whatever its name leads to meanwhile.
    const auto frame = read_frame_index(held, file->second);
    if (!frame || !frame->has_channel(vlx::kDensityChannel)) continue;
    const std::string shown = vlx::shell_quote((fs::path(shown_folder) / picture_name(f)).string());
    try {
      vlx::RenderScene scene(frame, settings);
      scene.illuminate();
      const vlx::RGBA8Image image = scene.render(cut);
      // A picture cut short is incomplete: it is not written, and the stop
      // that cut it is taken.
      if (!scene.last_image_whole()) {
        if (stop) stop();
        break;
      }
      std::string error;
      if (!vlx::write_png_in(pictures.descriptor(), picture_name(f), shown, image, error)) {
        err << "solvane: frame " << f << " not rendered: " << error << "\n";
        ok = false;
        continue;
      }
      out << "rendered frame " << f << " to " << shown << std::endl;
    } catch (const std::exception& e) {
      err << "solvane: frame " << f << " not rendered: " << vlx::escape_controls(vlx::user_message(e)) << "\n";
      ok = false;
    }
  }
  return ok;
}

}  // namespace solvane
