// The hosted windowing application on a virtual display: its start and
// stop, the wake of the main thread from workers through the host loop, and
// the message boxes and the folder chooser, answered through the toolkit's
// dialog test hook.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "C4D/shell/host_services.h"
#include "Core/io/cache_hive.h"
#include "Core/ui/host_main_window.h"
#include "Core/ui/plugin_app.h"
#include "Core/util/settings.h"
#include "Core/util/signal.h"
#include "Core/util/thread_id.h"
#include "Core/util/version.h"
#include "host_stub.h"
#include "host_window.h"
#include "support/dialog_answers.h"
#include "support/log_lines.h"

namespace vlx {
namespace {

using test_support::DialogSeen;
using test_support::LogMark;

// Each test begins with a reset host stub and a new queue but no running application, so a test
// that needs one calls start_wx() itself. TearDown stops it even when an ASSERT has left the test
// early, and is harmless after a test that already stopped it.
struct AppTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    install_host_services();
    SignalQueue::release_instance();
  }
  void TearDown() override { stop_wx(); }
};

// Counts whole lines equal to the text; a line that merely contains it does not count.
int count(const std::vector<std::string>& lines, const std::string& text) {
  return int(std::count(lines.begin(), lines.end(), text));
}

TEST_F(AppTest, StartsOnceLogsItselfStopsAndStartsAgain) {
  LogMark mark;
  stop_wx();  // nothing to stop yet
  EXPECT_FALSE(wx_app_running());
  ASSERT_TRUE(start_wx());
  wxAppConsole* app = wxTheApp;
  EXPECT_NE(dynamic_cast<PluginApp*>(app), nullptr);
  EXPECT_TRUE(start_wx());  // running: initialises nothing
  EXPECT_EQ(wxTheApp, app);
  EXPECT_TRUE(wx_app_running());
  EXPECT_TRUE(is_main_thread());
  const std::string banner = std::string("Solvane ") + kProductVersion + " " + kBuildDate;
  // Both start_wx() calls lie before this count, so a single banner shows that the second one
  // logged nothing.
  EXPECT_EQ(count(mark.since(), banner), 1);
  EXPECT_EQ(count(mark.since(), "Linux"), 1);

  stop_wx();
  EXPECT_FALSE(wx_app_running());
  EXPECT_EQ(wxTheApp, nullptr);
  ASSERT_TRUE(start_wx());
  // The mark dates from before the first start, so the banners of both starts are counted.
  EXPECT_EQ(count(mark.since(), banner), 2);
}

TEST_F(AppTest, WorkersReachTheMainThreadThroughTheHostLoop) {
  bool early = false;
  // Without an application a post only queues: the callback outlasts the wake and the pump below,
  // and runs once the loop turns after the start.
  post_to_main_thread([&early] { early = true; });
  wake_wx_app();  // not running: does nothing
  host_stub::pump_events();
  EXPECT_FALSE(early);
  EXPECT_EQ(SignalQueue::instance()->size(), 1u);

  ASSERT_TRUE(start_wx());
  std::vector<int> order;
  std::thread::id ran_on;
  auto slot = make_queued_slot<const std::string&>([&](const std::string& s) {
    order.push_back(std::stoi(s));
    ran_on = std::this_thread::get_id();
  });
  // The argument is a temporary that is gone before the main thread runs the call, so the slot has
  // to carry its own copy. The order vector needs no lock, as the callbacks run on the thread that
  // reads it.
  std::thread worker([&slot] {
    for (int i = 0; i < 50; ++i) (*slot)(std::to_string(i));
  });
  worker.join();
  ASSERT_TRUE(host_stub::run_loop_until([&] { return order.size() == 50; }));
  EXPECT_TRUE(early);  // the first wake also drained what waited before the start
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[size_t(i)], i);
}

TEST_F(AppTest, AThrowingCallbackIsLoggedAndTheOnesBehindItStillRun) {
  ASSERT_TRUE(start_wx());
  LogMark mark;
  std::vector<int> seen;
  std::thread worker([&seen] {
    post_to_main_thread([&seen] { seen.push_back(1); });
    post_to_main_thread([] { throw std::runtime_error("bad frame"); });
    post_to_main_thread([&seen] { seen.push_back(3); });
  });
  worker.join();
  // Nothing is posted after the throw, so two entries are reached only if the application goes on
  // with the callbacks left behind the failed one.
  ASSERT_TRUE(host_stub::run_loop_until([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 3}));
  EXPECT_TRUE(mark.contains("Exception in main-thread callback: bad frame"));
}

TEST_F(AppTest, TheStopDrainsTheQueueBeforeReleasingTheCachesAndTheSettings) {
  ASSERT_TRUE(start_wx());
  std::weak_ptr<CacheHive> hive_of_callback;
  // A late callback that still uses the settings and the cache registry;
  // nothing pumps the loop, so the stop's drain runs it.
  post_to_main_thread([&hive_of_callback] {
    Settings::instance()->set_int("late_callback", 7);
    hive_of_callback = CacheHive::instance();
  });
  // The drain has to come first: the callback sets a value that must still reach the settings
  // file, and takes a cache registry that must be gone afterwards.
  stop_wx();
  // A weak pointer that was never set is expired too, so it is the key in the saved file below
  // that proves the callback ran.
  EXPECT_TRUE(hive_of_callback.expired());
  std::ifstream in(Settings::file_path());
  const std::string saved((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(saved.find("\"late_callback\""), std::string::npos) << saved;
  EXPECT_EQ(SignalQueue::instance()->size(), 0u);
}

TEST_F(AppTest, WakesRacingTheStopAreSafe) {
  ASSERT_TRUE(start_wx());
  std::atomic<bool> done{false};
  std::atomic<int> posted{0};
  std::thread worker([&] {
    while (!done.load()) {
      post_to_main_thread([] {});
      posted.fetch_add(1);
    }
  });
  // Waits until the worker is well under way. It is told to end only after stop_wx() has returned,
  // so it can post before, during and after the stop.
  ASSERT_TRUE(host_stub::run_loop_until([&] { return posted.load() > 200; }));
  stop_wx();
  done = true;
  worker.join();
  EXPECT_FALSE(wx_app_running());
}

TEST_F(AppTest, AWakeLeftWaitingAtAStopDoesNotSilenceTheNextStart) {
  ASSERT_TRUE(start_wx());
  post_to_main_thread([] {});  // the stop runs it and drops its thread event
  stop_wx();
  ASSERT_TRUE(start_wx());
  bool ran = false;
  // This post needs a wake of its own. If the first run's wake still counted as pending after the
  // restart, no new event would be sent and the loop would wait in vain.
  std::thread worker([&ran] { post_to_main_thread([&ran] { ran = true; }); });
  worker.join();
  EXPECT_TRUE(host_stub::run_loop_until([&] { return ran; }));
}

// A chain of callbacks that another thread keeps feeding (each callback,
// before it returns, has a worker post the next one) must leave the host
// loop its turn: one pass of the loop returns while the chain goes on. The
// chain ends at kChainEnd at the latest, so a loop held by it ends too.
TEST_F(AppTest, ACallbackChainFedByAWorkerLetsOnePassOfTheHostLoopReturn) {
  ASSERT_TRUE(start_wx());
  constexpr int kChainEnd = 20000;
  std::mutex m;
  std::condition_variable cv;
  // All guarded by m: asked counts the links that want a successor, posted the successors the
  // worker has queued, ran the links that have run. The first link makes asked 1, the worker sees
  // 1 > 0, posts and makes posted 1, and the link returns.
  int asked = 0, posted = 0, ran = 0;
  bool quit = false;
  std::function<void()> link = [&] {
    std::unique_lock<std::mutex> lock(m);
    if (quit || ++ran >= kChainEnd) return;
    ++asked;
    cv.notify_all();
    // Waiting gives up m, which the worker needs to answer. The link returns with its successor
    // already queued, so a drain that ran until the queue was empty would follow the chain to its
    // end. The time limit keeps a missing answer from blocking the main thread forever.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return quit || posted == asked; });
  };
  std::thread worker([&] {
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      cv.wait(lock, [&] { return quit || asked > posted; });
      if (quit) return;
      // The post is made without holding m, and posted rises only after it, so the waiting link
      // cannot return before its successor is in the queue.
      lock.unlock();
      post_to_main_thread(std::function<void()>(link));
      lock.lock();
      ++posted;
      cv.notify_all();
    }
  });
  post_to_main_thread(std::function<void()>(link));
  host_stub::pump_events();
  {
    std::lock_guard<std::mutex> lock(m);
    // More than one link shows that the worker's posts ran within this single pass; fewer than
    // kChainEnd shows that the pass returned by itself and not because the chain ran out.
    EXPECT_GT(ran, 1);
    EXPECT_LT(ran, kChainEnd);
    quit = true;
  }
  cv.notify_all();
  worker.join();
}

// Adds a running application for the dialog tests. If the start fails here, the fatal failure in
// SetUp keeps the test body from running, and the inherited TearDown still stops the application.
struct BoxTest : AppTest {
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(start_wx());
  }
};

// The box is shown over the wrapper of the host's main window.
void expect_host_parent(const DialogSeen& seen) {
  EXPECT_TRUE(seen.host_parent);
  EXPECT_TRUE(seen.attached);
}

TEST_F(BoxTest, MessageBoxShowsItsTextsWithOkOverTheHostWindow) {
  DialogSeen seen;
  // The dialog is modal, so the hook has to answer it from inside the call; it also records in
  // seen what the box showed. The text beyond ASCII checks that UTF-8 reaches the box intact.
  wxTEST_DIALOG(show_message("Cache locked", "The cache is in use: Größe"),
                test_support::AnswerMessageBox(wxID_OK, &seen));
  EXPECT_EQ(seen.caption, "Cache locked");
  EXPECT_EQ(seen.message, "The cache is in use: Größe");
  EXPECT_TRUE(seen.style & wxOK);
  EXPECT_FALSE(seen.style & (wxCANCEL | wxYES_NO));
  expect_host_parent(seen);
}

TEST_F(BoxTest, QuestionButtonsAndAnswers) {
  // One question: the flags passed in, the button the hook presses, the answer expected back, and
  // the style bits the box must and must not have. Flags 12 and 28 both give Yes and No, but only
  // 28 may make No the default.
  struct Case {
    unsigned flags;
    int button;
    int answer;
    long has;
    long lacks;
  };
  const Case cases[] = {
      {12, wxID_NO, kAnswerNo, wxYES_NO, wxOK | wxCANCEL | wxNO_DEFAULT},
      {12, wxID_YES, kAnswerYes, wxYES_NO, wxOK | wxCANCEL},
      {3, wxID_CANCEL, kAnswerCancel, wxOK | wxCANCEL, wxYES_NO},
      {3, wxID_OK, kAnswerOk, wxOK | wxCANCEL, wxYES_NO},
      {1, wxID_OK, kAnswerOk, wxOK, wxCANCEL | wxYES_NO},
      {28, wxID_YES, kAnswerYes, wxYES_NO | wxNO_DEFAULT, wxOK | wxCANCEL},
      {4, wxID_NO, kAnswerNo, wxYES_NO, wxOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("flags " + std::to_string(c.flags) + " button " + std::to_string(c.button));
    DialogSeen seen;
    int answer = 0;
    wxTEST_DIALOG(answer = ask_question("Upgrade", "Upgrade the scene?", c.flags),
                  test_support::AnswerMessageBox(c.button, &seen));
    EXPECT_EQ(answer, c.answer);
    // Compared with the whole mask because wxYES_NO is two bits: a box with just one of them would
    // pass a plain non-zero test.
    EXPECT_EQ(seen.style & c.has, c.has);
    EXPECT_EQ(seen.style & c.lacks, 0);
    EXPECT_EQ(seen.message, "Upgrade the scene?");
    expect_host_parent(seen);
  }
}

TEST_F(BoxTest, FolderChooserGivesTheChosenFolderAsUtf8AndCancelKeepsThePath) {
  std::string path = "/tmp/start";
  DialogSeen seen;
  bool chosen = true;
  // The empty answer makes the hook cancel. Since chosen starts as true, the false below must come
  // from the call, and path must keep its old value.
  wxTEST_DIALOG(chosen = choose_directory(path, "Cache folder"), test_support::AnswerDirDialog("", &seen));
  EXPECT_FALSE(chosen);
  EXPECT_EQ(path, "/tmp/start");
  EXPECT_EQ(seen.message, "Cache folder");
  expect_host_parent(seen);

  // Written as bytes so that the comparison is with exact UTF-8, whatever encoding the compiler
  // assumes for the source.
  const std::string umlauts = "/tmp/Caches \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5";
  wxTEST_DIALOG(chosen = choose_directory(path, "Cache folder"), test_support::AnswerDirDialog(umlauts, &seen));
  EXPECT_TRUE(chosen);
  EXPECT_EQ(path, umlauts);
}

TEST_F(BoxTest, TheHostWindowWrapperAttachesOnlyOnTheMainThreadAndLeavesTheHostWindow) {
  {
    HostMainWindow w(0);
    EXPECT_TRUE(w.attached());
  }
  ASSERT_NE(GetHostMainWindow(), nullptr);
  EXPECT_TRUE(gdk_window_is_visible(GetHostMainWindow()));  // still open after the wrapper went
  LogMark mark;
  bool attached = true;
  // The same construction off the main thread must be refused and logged. Since attached starts as
  // true, the false has to come from the worker's wrapper; the join comes before it is read.
  std::thread worker([&attached] {
    HostMainWindow w(0);
    attached = w.attached();
  });
  worker.join();
  EXPECT_FALSE(attached);
  EXPECT_TRUE(mark.contains("HostMainWindow not in main thread"));
}

}  // namespace
}  // namespace vlx
