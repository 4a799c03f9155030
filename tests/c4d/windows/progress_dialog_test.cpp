// The host's progress window: reports from a worker thread reach the bar
// through core messages, the window closes at the end of the work, and a
// closed or aborted window asks the work to stop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "C4D/windows/progress_dialog.h"
#include "c4d.h"
#include "host_gui_stub.h"
#include "host_stub.h"

namespace {

class ProgressDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { host_stub::reset(); }
  void TearDown() override { host_stub::reset(); }

  static float bar(const vlx::C4DProgressDialog& d) {
    const DialogGadget* g = d.gadget(vlx::C4DProgressDialog::kBar);
    return g ? float(g->last_message.GetFloat(BFM_STATUSBAR_PROGRESS, -1.0)) : -1.0f;
  }
};

TEST_F(ProgressDialogTest, ReportsOfAWorkerFillTheBarAndTheEndClosesTheWindow) {
  vlx::C4DProgressDialog dialog;
  std::vector<float> seen;
  std::atomic<int> step{0};
  // The modal loop hears the worker's reports; the worker waits until the
  // bar has shown each one.
  host_stub::set_modal_hook([&](GeDialog&) {
    const float b = bar(dialog);
    if (b >= 0.0f && (seen.empty() || seen.back() != b)) {
      seen.push_back(b);
      step.fetch_add(1);
    }
  });
  std::thread worker([&] {
    EXPECT_FALSE(dialog.progress(5, 10));
    while (step.load() < 1) std::this_thread::yield();
    EXPECT_FALSE(dialog.progress(10, 10));
  });
  EXPECT_TRUE(dialog.open("Preparing", true));  // returns when closed
  worker.join();
  EXPECT_EQ(seen, std::vector<float>({0.5f}));
  EXPECT_EQ(bar(dialog), 1.0f);  // shown before the window closed
  EXPECT_FALSE(dialog.IsOpen());
  const BaseContainer& msg = dialog.gadget(vlx::C4DProgressDialog::kBar)->last_message;
  EXPECT_EQ(msg.GetId(), BFM_SETSTATUSBAR);
  EXPECT_TRUE(msg.GetBool(BFM_STATUSBAR_PROGRESSON));
  EXPECT_TRUE(msg.GetBool(BFM_STATUSBAR_PROGRESSFULLSIZE));
  EXPECT_TRUE(dialog.progress(1, 10));  // the work is over
  EXPECT_EQ(dialog.title(), "Preparing");
  EXPECT_EQ(dialog.type(), DLG_TYPE::MODAL);
  EXPECT_EQ(std::make_pair(dialog.open_width(), dialog.open_height()), std::make_pair(400, 40));
}

TEST_F(ProgressDialogTest, AbortStopsTheWorkAndPostsNothingMore) {
  vlx::C4DProgressDialog dialog;
  int messages_after_abort = -1;
  host_stub::set_modal_hook([&](GeDialog& d) { EXPECT_TRUE(host_stub::press(d, vlx::C4DProgressDialog::kAbortButton)); });
  EXPECT_TRUE(dialog.open("Work", true));
  EXPECT_FALSE(dialog.IsOpen());
  const int before = dialog.gadget(vlx::C4DProgressDialog::kBar)->messages;
  EXPECT_TRUE(dialog.progress(3, 10));
  host_stub::pump_events();
  messages_after_abort = dialog.gadget(vlx::C4DProgressDialog::kBar)->messages;
  EXPECT_EQ(messages_after_abort, before);
}

TEST_F(ProgressDialogTest, AWindowWithoutButtonStillStopsTheWorkWhenClosed) {
  vlx::C4DProgressDialog dialog;
  bool had_button = true;
  host_stub::set_modal_hook([&](GeDialog& d) {
    had_button = d.gadget(vlx::C4DProgressDialog::kAbortButton) != nullptr;
    EXPECT_TRUE(host_stub::user_close(d));
  });
  EXPECT_TRUE(dialog.open("Work", false));
  EXPECT_FALSE(had_button);
  EXPECT_TRUE(dialog.progress(3, 10));
  // Opened again for the next piece of work, it reports again.
  host_stub::set_modal_hook([&](GeDialog& d) {
    EXPECT_FALSE(dialog.progress(2, 2));
    (void)d;
  });
  EXPECT_TRUE(dialog.open("More", false));
  EXPECT_EQ(bar(dialog), 1.0f);
}

TEST_F(ProgressDialogTest, AReportOfNoStepsCountsAsComplete) {
  vlx::C4DProgressDialog dialog;
  host_stub::set_modal_hook([&](GeDialog&) { dialog.progress(0, 0); });
  EXPECT_TRUE(dialog.open("Nothing", false));
  EXPECT_EQ(bar(dialog), 1.0f);
}

// A report past the total ends the work as one at the total does: the bar
// stops full and the window closes.
TEST_F(ProgressDialogTest, AReportPastTheTotalFillsTheBarAndClosesTheWindow) {
  vlx::C4DProgressDialog dialog;
  int turns = 0;
  host_stub::set_modal_hook([&](GeDialog& d) {
    if (++turns == 1) {
      EXPECT_FALSE(dialog.progress(9, 10));
      EXPECT_FALSE(dialog.progress(11, 10));
    } else if (turns > 1000) {
      host_stub::user_close(d);  // (it stayed open)
    }
  });
  EXPECT_TRUE(dialog.open("Work", false));
  EXPECT_LE(turns, 1000) << "the window stayed open";
  EXPECT_EQ(bar(dialog), 1.0f);
  EXPECT_TRUE(dialog.progress(12, 10));  // the work is over
}

TEST_F(ProgressDialogTest, TheFactoryMakesAnUnopenedDialog) {
  std::unique_ptr<vlx::ProgressDialogImpl> d = vlx::C4DProgressDialog::create();
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(dynamic_cast<GeDialog&>(*d).IsOpen());
  EXPECT_FALSE(d->progress(1, 2));  // not closed: reports are posted
}

}  // namespace
