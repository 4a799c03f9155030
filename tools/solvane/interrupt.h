#pragma once
// Ctrl-C of the main job. The first SIGINT only raises a flag, which the
// job turns into a clean stop of the phase in progress (the plan, the run,
// the read-back or the pictures); a second Ctrl-C ends the program at
// once, as SIGINT ends it, after one line on the standard error stream
// that says what is kept and how to go on. That line is made ready by the
// job beforehand (set_last_words) and written by the handler itself.
#include <atomic>
#include <string>

namespace solvane {

// Installs the handler once: a SIGINT raises the flag, the next one ends
// the program.
void catch_first_interrupt();
// Whether a SIGINT arrived since catch_first_interrupt.
bool interrupt_requested();
// The flag itself, which the handler raises: for work that watches it as
// it runs (a picture's rays), so that a Ctrl-C cuts it short at once.
const std::atomic<bool>& interrupt_flag();
// The line a second Ctrl-C leaves on its way out (a newline is added),
// from now on. Any thread; the texts given stay in memory for the
// process's life, so that the handler never reads one being freed.
void set_last_words(const std::string& text);

}  // namespace solvane
