/*
 * Numbers the calling OpenMP thread within its team, 0 without OpenMP.
 */
#include "Core/rendering/render_math.h"

#if defined(_OPENMP)
#include <omp.h>
#endif

namespace vlx {

int loop_thread_number() {
#if defined(_OPENMP)
  return omp_get_thread_num();
#else
  return 0;
#endif
}

}  // namespace vlx
