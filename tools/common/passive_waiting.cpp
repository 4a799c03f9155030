// How the tools' worker threads wait between parallel loops.
//
// The OpenMP runtime reads its wait policy once, when it is loaded. Its
// default lets idle workers spin for a while before they sleep; on a
// machine with other work those spinning workers take the cores that the
// working threads of this and other programs need, and a run slows down by
// a factor of two to ten (the more threads, the worse). Waiting passively
// (sleeping at once) costs nothing measurable on a quiet machine, so the
// tools ask for it unless the user chose a policy.
//
// A variable set inside the process would come too late (the runtime is
// loaded before main, and the C library sets up the environment only after
// an executable's earliest code has run), so the program starts itself once
// more with the variable added. This file is compiled into each tool's executable;
// the function below sits in its pre-initialisation array and runs before
// any library is initialised, so the first start costs next to nothing.
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

bool has_variable(char** env, const char* prefix) {
  for (char** e = env; e && *e; ++e)
    if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) return true;
  return false;
}

// Runs this early the C library's environment is not set up yet: the
// environment is the one the loader hands over.
void choose_passive_waiting(int, char** argv, char** env) {
  if (has_variable(env, "OMP_WAIT_POLICY=") || has_variable(env, "GOMP_SPINCOUNT=")) return;
  std::vector<char*> with_policy;
  for (char** e = env; e && *e; ++e) with_policy.push_back(*e);
  static char policy[] = "OMP_WAIT_POLICY=PASSIVE";
  with_policy.push_back(policy);
  with_policy.push_back(nullptr);
  execve("/proc/self/exe", argv, with_policy.data());
  // Without a new start the program runs on with the runtime's default.
}

[[maybe_unused]] __attribute__((section(".preinit_array"), used)) void (*const g_choose_passive_waiting)(
    int, char**, char**) = choose_passive_waiting;

}  // namespace
