// Without a display the windowing toolkit cannot start: the message boxes
// and the folder chooser then use the host's own, and nothing touches the
// uninitialised toolkit.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <wx/app.h>

#include "C4D/shell/host_services.h"
#include "Core/ui/host_main_window.h"
#include "Core/ui/plugin_app.h"
#include "host_stub.h"

namespace vlx {
namespace {

TEST(NoToolkit, BoxesAndTheFolderChooserFallBackToTheHost) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  host_stub::reset();
  install_host_services();
  EXPECT_FALSE(start_wx());
  EXPECT_FALSE(start_wx());  // a second try neither crashes nor claims success
  EXPECT_FALSE(wx_app_running());
  EXPECT_EQ(wxTheApp, nullptr);
  wake_wx_app();
  stop_wx();

  show_message("Cache locked", "In use");
  host_stub::answer_message_box(GEMB_R::V_NO);
  EXPECT_EQ(ask_question("Remove", "Remove the cache?", 12), kAnswerNo);
  host_stub::answer_message_box(GEMB_R::V_CANCEL);
  EXPECT_EQ(ask_question("Memory", "Go on?", 3), kAnswerCancel);
  host_stub::answer_message_box(GEMB_R::V_OK);
  EXPECT_EQ(ask_question("Memory", "Go on?", 3), kAnswerOk);
  const auto& boxes = host_stub::message_boxes();
  ASSERT_EQ(boxes.size(), 4u);
  EXPECT_EQ(boxes[0].text, "Cache locked\n\nIn use");
  EXPECT_EQ(boxes[0].flags, GEMB::OK | GEMB::ICONEXCLAMATION);
  EXPECT_EQ(boxes[1].flags, GEMB::YESNO | GEMB::ICONEXCLAMATION);
  EXPECT_EQ(boxes[2].flags, GEMB::OKCANCEL | GEMB::ICONEXCLAMATION);

  std::string path = "/tmp/start";
  EXPECT_FALSE(choose_directory(path, "Cache folder"));
  EXPECT_EQ(path, "/tmp/start");
  host_stub::answer_file_select("/tmp/Caches \xC3\xA4");
  EXPECT_TRUE(choose_directory(path, "Cache folder"));
  EXPECT_EQ(path, "/tmp/Caches \xC3\xA4");
  ASSERT_EQ(host_stub::file_selects().size(), 2u);
  EXPECT_EQ(host_stub::file_selects()[0].title, "Cache folder");
  EXPECT_EQ(host_stub::file_selects()[0].start, "/tmp/start");
}

}  // namespace
}  // namespace vlx
