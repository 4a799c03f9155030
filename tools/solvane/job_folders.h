#pragma once
// The second phase of a job: holding the folder it writes. The folder is
// made when missing, held against other jobs for the whole job, checked
// for the user's lock and for room for a frame's file, and cleared of what
// an earlier run left that this run would mix with its own frames.
#include <map>
#include <string>

#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job_plan.h"

namespace solvane {

// The job's log inside the folder it writes.
inline constexpr const char* kLogName = "solvane.log";
std::string log_path_of(const JobPlan& plan);

// Makes (when missing) and holds the folder the plan writes, refusing it
// with the cause: another job holds it, the user locked it, it takes no
// frame file, a file stands under its name, or (for the folder an
// up-resolution derives from its source's name) a link does. False with
// the refusal; nothing was changed in a folder that was there.
bool hold_target(const JobPlan& plan, FolderLock& target, std::string& refusal);

// The folder of a resume of a complete run, held for its read-back (shared)
// and, with `pictures`, its pictures (exclusive). False with the refusal.
bool hold_complete(const JobPlan& plan, FolderLock& target, bool pictures, std::string& refusal);

// Starts the run's log in the held folder, removes the frames, resume
// state, run length and pictures of an earlier run (a new run) or the
// frames after the one a resume starts from, and stores the run's length.
// False with the failure.
bool prepare_target(const JobPlan& plan, const FolderLock& target, std::string& failure);

// The folder as the run's cache names it: its parent and name joined as the
// container joins them ("./NAME" for a bare name).
std::string run_dir_of(const std::string& dir);

// Why a frame file cannot be made in the held folder named `dir` (the
// cause as the system gives it), or "" when it can: a file of a frame's
// temporary name is made and removed again relative to the held folder,
// as the frames are (nothing reaches a folder put under its name), and the
// frame's path in `dir` (when given), as a user's or a resume's reading of
// the folder takes it, is measured against the system's bound on a path,
// so that a name too long fails here.
std::string frame_write_trouble(const FolderLock& folder, const std::string& dir = "");

// The frame files among the held folder's entries, by frame number, as
// paths in `dir`.
std::map<int, std::string> held_frames(const FolderLock& folder, const std::string& dir);

}  // namespace solvane
