#pragma once
// Ctrl-C of the main job. The first SIGINT only raises a flag, which the
// job turns into a clean stop of the phase in progress (the run, the
// read-back or the pictures); the handler resets itself on delivery, so a
// second Ctrl-C ends the program at once.
namespace solvane {

// Installs the one-shot handler (again after a previous one fired).
void catch_first_interrupt();
// Whether a SIGINT arrived since catch_first_interrupt.
bool interrupt_requested();

}  // namespace solvane
