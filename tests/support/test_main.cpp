// Test entry point: every test process gets a configuration folder of its
// own, so the log and the settings never touch the user's real ones.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
  char tmpl[] = "/tmp/solvane-test-XXXXXX";
  if (char* dir = mkdtemp(tmpl)) setenv("XDG_CONFIG_HOME", dir, 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
