#include "tools/solvane/job_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/frame_files.h"
#include "Core/io/simulation_cache.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/derived_folder.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

// Makes the folder a job writes. A link under the name of a folder the job
// derives is refused, as is a file under any folder's name.
bool make_target(const JobPlan& plan, std::string& refusal) {
  const std::string& target = plan.target;
  if (plan.upres) {
    // The up-resolution's folder is derived from its source's: made and
    // opened inside the source's parent by the core's rule, never through a
    // link.
    const fs::path path(target);
    int error = 0;
    const int fd = vlx::open_derived_folder(path.parent_path().string(), path.filename().string(), error);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (error == ELOOP)
      refusal = "the up-resolution's folder " + vlx::shell_quote(target) +
                " is a link, not a folder: an up-resolution writes only into a folder beside its source. Remove the "
                "link, or give --cache a folder whose \"_upres\" folder is no link";
    else if (error == ENOTDIR)
      refusal = "the cache folder " + vlx::shell_quote(target) + " is a file, not a folder: give another --cache";
    else
      refusal = "cannot make the cache folder " + vlx::shell_quote(target) + ": " + std::strerror(error);
    return false;
  }
  struct stat entry {}, st {};
  if (::lstat(target.c_str(), &entry) == 0) {
    if (::stat(target.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      refusal = "the cache folder " + vlx::shell_quote(target) + " is a file, not a folder: give another --cache";
      return false;
    }
    // A link that leads nowhere: making the folder fails with the cause.
  }
  boost::system::error_code ec;
  fs::create_directories(target, ec);
  if (ec || !fs::is_directory(target, ec)) {
    refusal = "cannot make the cache folder " + vlx::shell_quote(target) + ": " +
              (ec ? ec.message() : std::string("something else is there"));
    return false;
  }
  return true;
}

std::string hold_refusal(const FolderLock& lock, const std::string& target, const std::string& busy_advice) {
  return lock.busy() ? "the cache folder " + vlx::shell_quote(target) + " is in use by another run" + busy_advice
                     : "cannot open the cache folder " + vlx::shell_quote(target) + ": " + lock.error();
}

// Frame files, the resume state, the run length and the pictures of earlier
// runs, so that a fresh run leaves nothing of them; removed through the
// held folder, the pictures through the picture folder opened once from it
// (a link in its place is removed itself, its target left alone).
bool clear_earlier_run(const FolderLock& lock, const std::string& dir, std::string& error) {
  for (const std::string& name : lock.names()) {
    int frame = 0;
    if (!vlx::tools::frame_file_number(name, frame) && name != vlx::kLastStateFileName && name != kRunLengthFileName)
      continue;
    std::string why;
    if (!lock.remove(name, why)) {
      error = "cannot remove " + vlx::shell_quote((fs::path(dir) / name).string()) + " of an earlier run: " + why;
      return false;
    }
  }
  const std::string shown = (fs::path(dir) / kPictureFolder).string();
  struct stat st {};
  if (::fstatat(lock.descriptor(), kPictureFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) return true;
  std::string why;
  if (S_ISLNK(st.st_mode)) {
    if (lock.remove(kPictureFolder, why)) return true;
    error = "cannot remove the link " + vlx::shell_quote(shown) + " where the pictures go: " + why;
    return false;
  }
  HeldSubfolder pictures;
  if (!pictures.open(lock, kPictureFolder, false, why)) {
    error = "cannot clear the pictures of an earlier run in " + vlx::shell_quote(shown) + ": " + why;
    return false;
  }
  vlx::remove_stale_temporaries(pictures.descriptor());
  for (const std::string& name : pictures.names()) {
    if (!vlx::starts_with(name, "frame_") || fs::path(name).extension() != ".png") continue;
    if (!pictures.remove(name, why)) {
      error = "cannot remove " + vlx::shell_quote((fs::path(shown) / name).string()) + " of an earlier run: " + why;
      return false;
    }
  }
  return true;
}

// Frames after `newest` are of an interrupted run that a resume from
// `newest` makes anew; they would otherwise stand for frames of this run.
bool clear_after(const FolderLock& lock, const std::string& dir, int newest, std::string& error) {
  for (const auto& [f, path] : held_frames(lock, dir)) {
    if (f <= newest) continue;
    std::string why;
    if (!lock.remove(fs::path(path).filename().string(), why)) {
      error = "cannot remove " + vlx::shell_quote(path) + ": " + why;
      return false;
    }
  }
  return true;
}

}  // namespace

std::string run_dir_of(const std::string& dir) {
  const fs::path path(dir);
  return ((path.has_parent_path() ? path.parent_path() : fs::path(".")) / path.filename()).string();
}

std::string frame_write_trouble(const FolderLock& folder, const std::string& dir) {
  // A frame's temporary file with the longest prefix a frame file has,
  // made and removed relative to the held folder, as the frames are:
  // nothing reaches a folder put under its name; names taken by entries
  // planted there are passed, as the frames' writes pass them.
  const std::string frame_name = std::string(32, '0') + vlx::SimulationCache::frame_file_name(0);
  const vlx::NewTemporary probe = vlx::create_temporary(folder.descriptor(), frame_name);
  if (probe.fd < 0)
    return std::strerror(probe.error) +
           (probe.error == EEXIST ? ": " + vlx::shell_quote(probe.name) + " is in the way" : std::string());
  ::close(probe.fd);
  std::string why;
  folder.remove(probe.name, why);
  // The frame's path as a user's or a resume's reading takes it must fit
  // the system's bound too; measured, never made by that path.
  if (!dir.empty() && (fs::path(run_dir_of(dir)) / probe.name).string().size() >= size_t(PATH_MAX))
    return std::strerror(ENAMETOOLONG);
  return std::string();
}

std::string log_path_of(const JobPlan& plan) { return (fs::path(plan.target) / kLogName).string(); }

std::map<int, std::string> held_frames(const FolderLock& folder, const std::string& dir) {
  std::map<int, std::string> out;
  for (const std::string& name : folder.names()) {
    int frame = 0;
    if (vlx::tools::frame_file_number(name, frame)) out[frame] = (fs::path(dir) / name).string();
  }
  return out;
}

bool hold_target(const JobPlan& plan, FolderLock& target, std::string& refusal) {
  const std::string& dir = plan.target;
  if (!make_target(plan, refusal)) return false;
  if (!target.acquire(dir, FolderLock::kExclusive, plan.upres ? FolderLock::kNoLink : FolderLock::kFollowLink)) {
    refusal = hold_refusal(target, dir, "; wait for it to end, or give another --cache");
    return false;
  }
  struct stat st {};
  if (::fstatat(target.descriptor(), vlx::SimulationCache::kLockFileName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    refusal = "the cache folder " + vlx::shell_quote(dir) + " is locked against runs that write into it (" +
              vlx::SimulationCache::kLockFileName + "): its frames are kept. Remove the lock, or give another --cache";
    return false;
  }
  const std::string trouble = frame_write_trouble(target, dir);
  if (!trouble.empty()) {
    refusal = "cannot write into the cache folder " + vlx::shell_quote(dir) + ": " + trouble;
    return false;
  }
  return true;
}

bool hold_complete(const JobPlan& plan, FolderLock& target, bool pictures, std::string& refusal) {
  if (target.acquire(plan.dir, pictures ? FolderLock::kExclusive : FolderLock::kShared)) {
    // What writers that died left in the folder the pictures go into.
    if (pictures) vlx::remove_stale_temporaries(target.descriptor());
    return true;
  }
  refusal = hold_refusal(target, plan.dir, "");
  return false;
}

bool prepare_target(const JobPlan& plan, const FolderLock& target, std::string& failure) {
  const bool fresh = plan.fresh();
  // The log, like every file the run keeps, is reached through the held
  // folder; what writers that died left there goes first.
  vlx::set_log_file_in_folder(target.descriptor(), kLogName, log_path_of(plan), !fresh);
  vlx::remove_stale_temporaries(target.descriptor());
  vlx::log_message("solvane: " + std::string(fresh ? "a new run" : "a resumed run") + " in " + vlx::shell_quote(plan.target),
                   vlx::LogLevel::Info);
  if (fresh ? !clear_earlier_run(target, plan.target, failure)
            : !clear_after(target, plan.target, plan.resume.newest, failure))
    return false;
  // The run's length, beside its frames, for a resume to go on to.
  std::string why;
  if (!plan.keeps_length && !target.write(kRunLengthFileName, run_length_text(plan.last), why)) {
    failure = "cannot write " + vlx::shell_quote((fs::path(plan.target) / kRunLengthFileName).string()) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace solvane
