#pragma once
// The first phase of a job: the checks that touch nothing. The options are
// settled against what the cache folder holds (the grid size and the run's
// length of a resume or an up-resolution, where a resume starts, the
// frames an up-resolution refines), and whatever would make the job mix
// two runs in one folder or refine a gap is refused before anything is
// written.
#include <functional>
#include <ostream>
#include <string>

#include "Core/math/aabbox.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job.h"

namespace solvane {

struct JobPlan {
  // The options with the grid size and the run's length settled.
  JobOptions options;
  // The cache folder as named, and the folder the job writes: the same, or
  // "<cache>_upres" for an up-resolution.
  std::string dir, target;
  bool upres = false;
  // The run's frames [first, end]; the last frame it makes (an
  // up-resolution's: the source's last, at most end).
  int first = 0, end = 0, last = 0;
  // Voxels along each side of the grid the run computes on.
  int side = 0;
  // Where a resume starts (kFresh for a new run or an up-resolution).
  ResumePlan resume;
  // Whether the folder's run length is kept (read from the folder, and no
  // --frames gave another).
  bool keeps_length = false;
  // The up-resolution's grid: the source's box and the box it makes.
  vlx::AABBoxT<int, 3> source_box, upres_box;

  // A new run or an up-resolution: every frame of the folder is made anew.
  bool fresh() const { return upres || !options.resume; }
  // A resume of a complete run: only the read-back and the pictures.
  bool complete() const { return !upres && options.resume && resume.kind == ResumePlan::kDone; }
};

// Plans the job, printing on `out` what it finds ("Checking the frames",
// the frames a resume passes over) and on `err` a run length that is
// missing or damaged. The source of an up-resolution is held (shared) in
// `source` from here on. False with the refusal in `refusal`; nothing was
// changed. `stop` is asked before each stored frame is checked: once it
// answers true the plan ends, false with no refusal.
bool plan_job(const JobOptions& options, FolderLock& source, std::ostream& out, std::ostream& err, JobPlan& plan,
              std::string& refusal, const std::function<bool()>& stop = {});

// The box an up-resolution by `factor` makes of a source frame's box: per
// axis lo = (lo + 1) x factor - 1 and hi = hi x factor, the source's box
// refined less factor - 1 fine voxels on every side.
vlx::AABBoxT<int, 3> upres_box_of(const vlx::AABBoxT<int, 3>& source, int factor);

}  // namespace solvane
