#pragma once
// The host's first steps with the plug-in: a fresh host that loads the
// plug-in from a folder and sends it the system start (for tests of the
// start), or one that registers the container's and the tag's classes
// alone (for tests of their objects).
#include <gtest/gtest.h>

#include "C4D/common/plugin_registration.h"
#include "C4D/shell/plugin_shell.h"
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

// Fresh host state with the fluid container's and the emitter tag's classes
// registered under their names. Call through ASSERT_NO_FATAL_FAILURE.
inline void register_plugin_classes_in_fresh_host() {
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  host_stub::set_resource_string(10004, "Fluid Emitter");
  ASSERT_TRUE(register_fluid_container());
  ASSERT_TRUE(register_volume_tag());
}

}  // namespace test_support
