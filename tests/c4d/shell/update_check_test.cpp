// The update check and the update and help commands on a virtual display,
// against a local HTTPS server: the ten form fields, the answers and their
// boxes, refused download addresses, failures, the 24-hour rule with an
// injected clock and the process's own settings file, a settings file that
// cannot be written, and a request that never holds the main thread.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <chrono>
#include <thread>

#include "C4D/common/plugin_registration.h"
#include "C4D/shell/update_check.h"
#include "Core/util/settings.h"
#include "host_gui_stub.h"
#include "host_widget_stub.h"
#include "support/dialog_answers.h"
#include "support/tls_test_server.h"
#include "support/ui_display.h"

namespace {

namespace pt = boost::posix_time;
using test_support::AnswerMessageBox;
using test_support::DialogSeen;

const pt::ptime kNow = pt::time_from_string("2024-03-05 12:00:00");

// A path segment that the server answers with `body`.
std::string answer_path(const std::string& body) {
  std::string out = "/answer/";
  for (unsigned char c : body) {
    if (std::isalnum(c) || c == '.' || c == '_' || c == '=' || c == '-') {
      out += char(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out + "/";
}

// While it lives, every modal dialog is a test failure and is closed at
// once (so that a wrong box cannot hang the test).
class NoDialogs : public wxModalDialogHook {
 public:
  NoDialogs() { Register(); }
  ~NoDialogs() override { Unregister(); }

 protected:
  int Enter(wxDialog* dialog) override {
    ADD_FAILURE() << "unexpected dialog: " << dialog->GetTitle().utf8_string();
    return wxID_CANCEL;
  }
  void Exit(wxDialog*) override {}
};

struct UpdateCheckTest : test_support::DisplayTest {
  void SetUp() override {
    DisplayTest::SetUp();
    for (const char* v : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(v);
    ASSERT_TRUE(server.running());
    vlx::Settings::instance().reset();
    vlx::Settings::instance()->remove(kLastUpdateCheckKey);
    vlx::Settings::instance()->save();
    serve("/empty/");
  }
  void TearDown() override {
    stop_update_check();
    set_update_service(UpdateService());
    DisplayTest::TearDown();
  }
  void serve(const std::string& path) { set_update_service({server.url(path), server.ca_file(), [this] { return now; }}); }
  // Starts a check and waits for its request; true when one was sent.
  bool check(bool manual) {
    const size_t before = server.requests().size();
    start_update_check(manual);
    EXPECT_TRUE(wait_for_update_check(20000));
    return server.requests().size() > before;
  }
  // Shows what the check posted, answering its one box with `button`.
  DialogSeen answer(int button) {
    DialogSeen seen;
    wxTEST_DIALOG(drain(), AnswerMessageBox(button, &seen));
    return seen;
  }
  // What the check posted shows no box.
  static bool nothing_to_show() {
    NoDialogs none;
    const int failures = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
    drain();
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() == failures;
  }
  static std::unique_ptr<pt::ptime> stored() { return vlx::Settings::instance()->get_time(kLastUpdateCheckKey); }

  test_support::TlsTestServer server;
  pt::ptime now = kNow;
};

TEST_F(UpdateCheckTest, ManualCheckPostsTheTenFieldsAndReportsTheLatestVersion) {
  ASSERT_TRUE(check(true));
  const auto served = server.requests();
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0].method, "POST");
  EXPECT_EQ(served[0].path, "/empty/");
  EXPECT_EQ(served[0].body,
            "operating_system=mac&host_package=c4d&host_package_version=API_VERSION&product=slv&edition=professional"
            "&version=1.0.1484le&version_major=1&version_minor=0&build=1484&revision=1484");
  const DialogSeen seen = answer(wxID_OK);
  EXPECT_EQ(seen.caption, "No update available");
  EXPECT_EQ(seen.message, "You are using the latest version.");
  EXPECT_TRUE(seen.style & wxICON_INFORMATION);
  EXPECT_TRUE(seen.style & wxOK);
  EXPECT_TRUE(seen.host_parent);
  ASSERT_TRUE(stored());
  EXPECT_EQ(*stored(), kNow);
}

TEST_F(UpdateCheckTest, AnUpdateIsOfferedAndYesOpensItsHttpsAddress) {
  struct Case {
    const char* body;
    int button;
    const char* question;  // null: no update offered
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"download_url=https://dl.example/x\nversion_name=2.0\n", wxID_YES,
       "Update 2.0 is available.\nDo you want to download it now?", {"https://dl.example/x"}},
      {"download_url=https://dl.example/x\nversion_name=2.0\n", wxID_NO,
       "Update 2.0 is available.\nDo you want to download it now?", {}},
      {"download_url = https://dl.example/y\n", wxID_YES, "An update is available.\nDo you want to download it now?",
       {"https://dl.example/y"}},
      {"download_url=http://dl.example/x\nversion_name=2.0\n", wxID_OK, nullptr, {}},
      {"download_url=file:///etc/passwd\n", wxID_OK, nullptr, {}},
      {"download_url=javascript:alert(1)\n", wxID_OK, nullptr, {}},
      {"version_name=2.0\n", wxID_OK, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    host_stub::reset();
    serve(answer_path(c.body));
    ASSERT_TRUE(check(true));
    const DialogSeen seen = answer(c.button);
    if (c.question) {
      EXPECT_EQ(seen.caption, "Update available");
      EXPECT_EQ(seen.message, c.question);
      EXPECT_TRUE(seen.style & wxYES_NO);
      EXPECT_TRUE(seen.style & wxICON_INFORMATION);
    } else {
      EXPECT_EQ(seen.caption, "No update available");
    }
    EXPECT_EQ(host_stub::opened_urls(), c.opened);
  }
}

TEST_F(UpdateCheckTest, FailuresAreShownToAManualCheckOnly) {
  serve("/status/500/");
  ASSERT_TRUE(check(true));
  const DialogSeen seen = answer(wxID_OK);
  EXPECT_EQ(seen.caption, "Error");
  EXPECT_EQ(seen.message, "Failed to check for updates. Error:\nUnexpected HTTP response code 500");
  EXPECT_TRUE(seen.style & wxICON_ERROR);

  now += pt::hours(30);
  ASSERT_TRUE(check(false));
  EXPECT_TRUE(nothing_to_show());
  serve(answer_path("download_url=http://dl.example/x\n"));  // refused: no update
  now += pt::hours(30);
  ASSERT_TRUE(check(false));
  EXPECT_TRUE(nothing_to_show());
}

TEST_F(UpdateCheckTest, AutomaticChecksRunOncePer24HoursAndManualOnesAlways) {
  struct Case {
    const char* name;
    std::optional<pt::time_duration> stored_before_now;  // none: no stored time
    bool manual;
    bool sent;
  };
  const Case cases[] = {
      {"never checked", std::nullopt, false, true},
      {"an hour ago", pt::hours(1), false, false},
      {"exactly a day ago", pt::hours(24), false, false},
      {"25 hours ago", pt::hours(25), false, true},
      {"in the future", pt::hours(-2), false, true},
      {"a minute ago, manual", pt::minutes(1), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored_before_now)
      vlx::Settings::instance()->set_time(kLastUpdateCheckKey, kNow - *c.stored_before_now);
    else
      vlx::Settings::instance()->remove(kLastUpdateCheckKey);
    vlx::Settings::instance()->save();
    EXPECT_EQ(check(c.manual), c.sent);
    if (c.manual) answer(wxID_OK);
    EXPECT_TRUE(nothing_to_show());
    // What is stored is on disk: a fresh read of the file sees it.
    vlx::Settings::instance().reset();
    ASSERT_EQ(bool(stored()), c.sent || c.stored_before_now.has_value());
    EXPECT_EQ(*stored(), c.sent ? kNow : kNow - *c.stored_before_now);
  }
}

TEST_F(UpdateCheckTest, UnwritableSettingsEndAManualCheckWithAnErrorAndNoRequest) {
  const std::string path = vlx::Settings::file_path();
  boost::filesystem::remove(path);
  boost::filesystem::create_directories(path);  // no file can be renamed onto it
  vlx::Settings::instance().reset();
  DialogSeen seen;
  const size_t before = server.requests().size();
  wxTEST_DIALOG(start_update_check(true), AnswerMessageBox(wxID_OK, &seen));
  EXPECT_EQ(seen.caption, "Error");
  EXPECT_EQ(seen.message.rfind("Failed to check for updates. Error:\n", 0), 0u);
  EXPECT_FALSE(update_check_running());
  EXPECT_EQ(server.requests().size(), before);
  boost::filesystem::remove_all(path);
  vlx::Settings::instance().reset();
}

TEST_F(UpdateCheckTest, TheRequestNeverHoldsTheMainThread) {
  serve("/stall/");
  const auto t0 = std::chrono::steady_clock::now();
  start_update_check(true);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_TRUE(update_check_running());
  ASSERT_TRUE(wait_for([this] { return !server.requests().empty(); }));
  start_update_check(true);  // one check at a time
  // The plug-in ends: the request is aborted and its answer dropped.
  stop_update_check();
  EXPECT_FALSE(update_check_running());
  EXPECT_TRUE(nothing_to_show());
  EXPECT_EQ(server.requests().size(), 1u);

  // Called on another thread, a check does nothing.
  serve("/empty/");
  std::thread other([] { start_update_check(true); });
  other.join();
  EXPECT_FALSE(update_check_running());
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheckTest, CommandsRunTheManualCheckAndOpenTheHelpOverHttps) {
  host_stub::set_plugin_path(VLX_PLUGIN_DIR);
  ASSERT_TRUE(g_resource.Init());
  ASSERT_TRUE(RegisterHelpTool());
  ASSERT_TRUE(RegisterUpdateCheckTool());
  EXPECT_EQ(host_stub::command_state(1024833), CMD_ENABLED);
  EXPECT_EQ(host_stub::command_state(1024925), CMD_ENABLED);

  EXPECT_TRUE(host_stub::execute_command(1024833));
  ASSERT_EQ(host_stub::opened_urls().size(), 1u);
  const std::string help = host_stub::opened_urls()[0];
  EXPECT_EQ(help.rfind("https://", 0), 0u);
  EXPECT_EQ(help.substr(help.size() - 8), "/en/c4d/");

  serve("/status/404/");
  EXPECT_TRUE(host_stub::execute_command(1024925));  // also when the check fails
  ASSERT_TRUE(wait_for_update_check(20000));
  EXPECT_EQ(answer(wxID_OK).message, "Failed to check for updates. Error:\nUnexpected HTTP response code 404");
}

}  // namespace
