#pragma once
// The host's first steps with the plug-in, for tests of its start: a fresh
// host that loads the plug-in from a folder and sends it the system start.
#include <gtest/gtest.h>

#include "C4D/c4d_main.h"
#include "c4d.h"
#include "host_stub.h"

namespace test_support {

// Fresh host and plug-in state; the plug-in loaded from `dir` and told of
// the system's start, not yet started. Call through ASSERT_NO_FATAL_FAILURE.
inline void load_plugin_in_fresh_host(const char* dir) {
  host_stub::reset();
  reset_plugin_shell();
  host_stub::set_plugin_path(dir);
  ASSERT_TRUE(host_stub::load_plugin(&c4d_main));
  ASSERT_TRUE(host_stub::send_plugin_message(C4DPL_INIT_SYS));
}

}  // namespace test_support
