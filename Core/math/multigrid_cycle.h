#pragma once
// The multigrid V-cycle and the convergence loop around it, written once for
// the CPU and the device solver. Each solver gives its level operations:
//
//   int  level_count() const;
//   void check_abort();               // raises AbortException when asked to stop
//   bool abort_requested();           // the caller's callback asks to stop
//   void smooth(int l, int sweeps);   // red-black sweeps on level l's solution
//   void restrict_residual(int l);    // level l's boundary and residual, its full
//                                     // weighting into level l+1's right-hand
//                                     // side, level l+1's solution set to 0
//   void add_coarse_correction(int l);  // level l+1's boundary, its
//                                     // prolongation added to level l's solution
//   void update_residual();           // level 0's boundary and residual, border 0
//   T    residual_norm();             // the largest absolute level-0 residual
//   void clear_solution();            // level 0's solution set to 0
#include <cfloat>
#include <locale>
#include <sstream>

#include "Core/util/logger.h"

namespace vlx {

// One cycle from level l: pre sweeps, the coarse-grid correction through
// gamma visits of level l+1, post sweeps; one sweep on the coarsest level.
template <typename Levels>
void multigrid_cycle(Levels& levels, int l, int gamma, int pre, int post) {
  levels.check_abort();
  if (l >= levels.level_count() - 1) {
    levels.smooth(l, 1);
    return;
  }
  levels.smooth(l, pre);
  levels.restrict_residual(l);
  for (int k = 0; k < gamma; ++k) multigrid_cycle(levels, l + 1, gamma, pre, post);
  levels.add_coarse_correction(l);
  levels.smooth(l, post);
}

// V-cycles on level 0 until the largest absolute residual is at most
// tolerance, max_cycles cycles have run, the residual grows a third time
// (with check_convergence), or the caller asks to abort between cycles. A
// tolerance of FLT_MAX or more (or NaN) clears the solution without a cycle,
// as does a loop that runs none. The residual is measured after every cycle
// but the last one allowed; returns the last measured norm (FLT_MAX when
// none was). cycles_done counts the finished cycles as they finish.
template <typename T, typename Levels>
T run_multigrid_cycles(Levels& levels, int max_cycles, T tolerance, bool check_convergence, int& cycles_done) {
  cycles_done = 0;
  T current = FLT_MAX;
  if (!(tolerance < T(FLT_MAX))) {
    levels.clear_solution();
    return current;
  }
  T previous = FLT_MAX;
  int growths = 0;
  while (cycles_done < max_cycles) {
    if (cycles_done > 0 && check_convergence) {
      if (current > previous) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << "MS #" << cycles_done << " new = " << current << " prev = " << previous;
        log_message(os.str(), LogLevel::Detail);
        if (growths >= 2) {
          log_message("MS: bad convergence, aborting", LogLevel::Detail);
          break;
        }
        ++growths;
      }
      previous = current;
    }
    multigrid_cycle(levels, 0, 1, 2, 2);
    levels.update_residual();
    if (levels.abort_requested()) {
      log_message("Solver aborted!", LogLevel::Detail);
      break;
    }
    if (cycles_done + 1 < max_cycles) current = levels.residual_norm();
    ++cycles_done;
    if (!(current > tolerance)) break;
  }
  if (cycles_done == 0) levels.clear_solution();
  return current;
}

}  // namespace vlx
