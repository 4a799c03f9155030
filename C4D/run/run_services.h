#pragma once
// What a simulation run asks of the window that follows it, handed to the
// run when it is made: the compute device to run on, the question before a
// workspace larger than the machine's memory, and the main-thread slots
// that report a failure and the name of the simulated container.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct RunServices;
// What the simulation window hands a run (its window made when first
// asked): for a run without the window's start, the render's. Defined by
// the simulation window.
RunServices simulation_window_run_services();

struct RunServices {
  // The device choice (-1 the CPU, k CUDA device k); `changed`, when given,
  // tells whether the choice changed since it was last taken. Any thread.
  std::function<int32_t(bool* changed)> device_choice;
  // True when the user goes on with a workspace above the physical memory.
  std::function<bool()> confirm_large_workspace;
  // Called when the run fails, and with the container's name when it has
  // started; either may be empty.
  std::shared_ptr<std::function<void()>> failure_slot;
  std::shared_ptr<std::function<void(const std::string&)>> message_slot;
};
