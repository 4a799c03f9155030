// Only a plug-in that starts installs the hooks on the GPU framework's
// classes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/shell/plugin_shell.h"
#include "Platform/metal/metal_fake.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/plugin_start.h"

namespace {

// Installing is once per process, so the refusals come first.
TEST(MetalHooks, OnlyAStartThatSucceedsInstallsThem) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  ASSERT_NO_FATAL_FAILURE(test_support::load_plugin_in_fresh_host(VLX_PLUGIN_DIR));
  if (metal_hooks_installed()) GTEST_SKIP() << "installed by an earlier test of this process";

  static C4DLibrary other_copy;  // another copy of the plug-in runs already
  ASSERT_TRUE(InstallLibrary(1023830, &other_copy, 6, 88));
  EXPECT_FALSE(host_stub::start_plugin());
  EXPECT_FALSE(metal_hooks_installed());
  void* device = metal_fake::new_device("before");
  void* early = metal_fake::new_command_queue(device);
  EXPECT_EQ(find_tracked_command_queue(early), nullptr);

  ASSERT_NO_FATAL_FAILURE(test_support::load_plugin_in_fresh_host(VLX_PLUGIN_DIR));
  EXPECT_TRUE(host_stub::start_plugin());
  EXPECT_TRUE(metal_hooks_installed());
  host_stub::end_plugin();
  void* late = metal_fake::new_command_queue(device);
  EXPECT_EQ(find_tracked_command_queue(late), late);
  EXPECT_EQ(find_tracked_command_queue(early), nullptr);  // made before the hooks
  for (void* o : {late, early, device}) metal_fake::release(o);
}

}  // namespace
