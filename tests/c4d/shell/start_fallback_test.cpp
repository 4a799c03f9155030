// A start in a host whose windowing toolkit cannot start (no display): the
// start goes on with host message boxes and says so in the log.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "C4D/shell/plugin_shell.h"
#include "Core/ui/host_main_window.h"
#include "Core/ui/plugin_app.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/log_lines.h"
#include "support/plugin_start.h"

namespace {

TEST(StartWithoutToolkit, RegistersEverythingAndFallsBackToHostBoxes) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_NO_FATAL_FAILURE(test_support::load_plugin_in_fresh_host(VLX_PLUGIN_DIR));
  test_support::LogMark mark;
  EXPECT_TRUE(host_stub::start_plugin());
  EXPECT_FALSE(vlx::wx_app_running());
  EXPECT_TRUE(mark.contains("The windowing toolkit did not start; messages are shown in host message boxes"));
  EXPECT_EQ(host_stub::registrations().size(), 28u);
  vlx::show_message("Solvane", "Hello");
  ASSERT_EQ(host_stub::message_boxes().size(), 1u);
  host_stub::end_plugin();
  vlx::set_log_host_echo(false);
}

}  // namespace
