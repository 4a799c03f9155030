#pragma once
// The windowing application hosted inside the plug-in.

namespace vlx {

// Asks the running windowing application to drain the main-thread queue on
// the main thread; does nothing while the application is not running. Any
// thread.
void wake_wx_app();

// True while the windowing application runs (read atomically).
bool wx_app_running();

}  // namespace vlx
