#pragma once
// Ctrl-C of the main job. The first SIGINT only raises a flag, which the
// job turns into a clean stop of the phase in progress (the run, the
// read-back or the pictures); the handler resets itself on delivery, so a
// second Ctrl-C ends the program at once.
#include <atomic>

namespace solvane {

// Installs the one-shot handler (again after a previous one fired).
void catch_first_interrupt();
// Whether a SIGINT arrived since catch_first_interrupt.
bool interrupt_requested();
// The flag itself, which the handler raises: for work that watches it as
// it runs (a picture's rays), so that a Ctrl-C cuts it short at once.
const std::atomic<bool>& interrupt_flag();

}  // namespace solvane
