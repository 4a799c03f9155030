// The plug-in shell driven by the host stand-in like the host would: the
// version gate, the refusals, the banner and the log block, every
// registration in its order with its failure text and level, the host
// messages and the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "C4D/interfaces/interface_loader.h"
#include "C4D/shell/plugin_shell.h"
#include "C4D/video_post/render_checks.h"
#include "Core/ui/plugin_app.h"
#include "Core/util/logger.h"
#include "Core/util/version.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/log_lines.h"
#include "support/plugin_start.h"

namespace {

using host_stub::Registration;
using test_support::LogMark;

// The folder handed to the loader in SetUp; expected_registrations() builds its icon paths from
// the same constant, so both sides of the comparison move together.
const std::string kPluginDir = VLX_PLUGIN_DIR;
// The whole text of the box, compared for equality. The two version constants are spliced in, so a
// change of either needs no edit here, while a change of wording does.
const std::string kVersionBox = std::string("Solvane ") + vlx::kProductVersion +
                                " requires Cinema 4D R24.111 (SP1) or newer. Please update C4D or use SLV " +
                                vlx::kLegacyHostRelease + " from the SLV Build Archive.";

// Gives each test a plug-in that is loaded but not started, so a test can first arrange the host
// and then call start_plugin(). Table-driven tests call TearDown() and SetUp() themselves at the
// top of each round, because registrations, console lines and boxes would otherwise carry over
// from the round before.
struct ShellTest : ::testing::Test {
  void SetUp() override {
    // A fatal failure inside a helper only leaves the helper; this wrapper makes it end SetUp() as
    // well.
    ASSERT_NO_FATAL_FAILURE(test_support::load_plugin_in_fresh_host(kPluginDir.c_str()));
  }
  // Must also work for a plug-in that never started or has already ended: the loops call it
  // straight after SetUp(), and some tests call end_plugin() on their own. The windowing
  // application and the log echo are switched off explicitly so that neither reaches the next
  // test.
  void TearDown() override {
    host_stub::end_plugin();
    vlx::stop_wx();
    vlx::set_log_host_echo(false);
  }
  // Compares complete lines, not substrings, so callers must include the "SLV ERROR: " prefix that
  // an echoed log line carries.
  static bool console_has(const std::string& line) {
    for (const std::string& l : host_stub::console())
      if (l == line) return true;
    return false;
  }
};

TEST_F(ShellTest, HostsBelowTheApiVersionAreNotLoaded) {
  // SetUp() has already loaded the plug-in once, so the lower API version is set first and
  // load_plugin() is called again to run into it. 25999 is one below the 26000 that the log block
  // test reads from the default host.
  host_stub::set_api_version(25999);
  EXPECT_FALSE(host_stub::load_plugin(&c4d_main));
  EXPECT_FALSE(host_stub::start_plugin());
  EXPECT_TRUE(host_stub::registrations().empty());
}

TEST_F(ShellTest, VersionGate) {
  struct Case {
    Int32 version;
    bool starts;
    bool box;
  };
  // The values sit on both sides of each boundary: 23999 is refused without a box, 24000 to 24110
  // are refused with one, and 24111 is the first version that starts.
  for (const Case& c : {Case{23999, false, false}, Case{24000, false, true}, Case{24110, false, true},
                        Case{24111, true, false}, Case{26000, true, false}}) {
    SCOPED_TRACE(c.version);
    TearDown();
    SetUp();
    host_stub::set_version(c.version);
    EXPECT_EQ(host_stub::start_plugin(), c.starts);
    // Fatal on purpose, since the lines below index element 0 of the list.
    ASSERT_EQ(host_stub::message_boxes().size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(host_stub::message_boxes()[0].text, kVersionBox);
      EXPECT_EQ(host_stub::message_boxes()[0].flags, GEMB::OK | GEMB::ICONEXCLAMATION);
    }
    // A refused start must leave nothing behind: no registration and no running windowing
    // application.
    EXPECT_EQ(host_stub::registrations().empty(), !c.starts);
    EXPECT_EQ(vlx::wx_app_running(), c.starts);
  }
}

// Both starts happen within one load, and the count must stay at 1 after the second. A fresh load
// shows the box again, which is why VersionGate can expect one for 24000 and another for 24110.
TEST_F(ShellTest, AnOldHostSeesTheVersionBoxOncePerProcessAndEveryHookStaysInert) {
  host_stub::set_version(24050);
  EXPECT_FALSE(host_stub::start_plugin());
  EXPECT_FALSE(host_stub::send_plugin_message(C4DPL_STARTACTIVITY));
  // After a version refusal even this message is answered with false, whereas a plug-in that has
  // not been started yet answers it with true, as PluginMessages checks.
  EXPECT_FALSE(host_stub::send_plugin_message(C4DPL_ENDACTIVITY));
  EXPECT_FALSE(host_stub::start_plugin());
  host_stub::end_plugin();
  EXPECT_EQ(host_stub::message_boxes().size(), 1u);
  EXPECT_TRUE(host_stub::registrations().empty());
}

TEST_F(ShellTest, HostsWithoutUserInterfacePrintTheNoticeAndRegisterNothing) {
  struct Case {
    VERSIONTYPE type;
    bool starts;
  };
  for (const Case& c : {Case{VERSIONTYPE::TEAMRENDER_CLIENT, false}, Case{VERSIONTYPE::COMMANDLINE, false},
                        Case{VERSIONTYPE::TEAMRENDER_SERVER, true}, Case{VERSIONTYPE::PRIME, true},
                        Case{VERSIONTYPE::STUDIO, true}}) {
    SCOPED_TRACE(int(c.type));
    TearDown();
    SetUp();
    host_stub::set_application_type(c.type);
    EXPECT_EQ(host_stub::start_plugin(), c.starts);
    if (!c.starts) {
      // Equality with a one-element list means the notice is the entire console output: no banner
      // comes before or after it.
      EXPECT_EQ(host_stub::console(), std::vector<std::string>{GeLoadString(10120).GetUtf8()});
      EXPECT_TRUE(host_stub::registrations().empty());
      EXPECT_FALSE(vlx::wx_app_running());
    }
    EXPECT_EQ(is_non_gui_host(), !c.starts);
  }
}

TEST_F(ShellTest, AnotherCopysLibraryRefusesTheFirstStartSilently) {
  // Static, so the object outlives the test body and is still valid while TearDown() ends the
  // plug-in.
  static C4DLibrary other_copy;
  // Same id, version and size as the library the plug-in registers itself, so the id is already
  // taken when the start looks for it.
  ASSERT_TRUE(InstallLibrary(1023830, &other_copy, 6, 88));
  LogMark mark;
  EXPECT_FALSE(host_stub::start_plugin());
  EXPECT_TRUE(host_stub::console().empty());
  EXPECT_EQ(host_stub::registrations().size(), 1u);  // only the other copy's library
  // The refusal comes before the log block is written; together with the empty console this is
  // what makes it silent.
  EXPECT_FALSE(mark.contains("Running in GUI mode"));
  EXPECT_TRUE(host_stub::send_plugin_message(C4DPL_ENDACTIVITY));
  EXPECT_FALSE(vlx::wx_app_running());
}

TEST_F(ShellTest, ASecondStartPassesTheCopyTestItsOwnLibraryWouldFail) {
  ASSERT_TRUE(host_stub::start_plugin());
  // Without the plug-in's own library in place the second start would have nothing to trip over
  // and the test would prove nothing.
  ASSERT_NE(host_stub::installed_library(1023830), nullptr);
  // Taken after the first start, so the line found below can only come from the second one.
  LogMark mark;
  host_stub::start_plugin();  // re-registering may fail; the copy test must not stop it
  EXPECT_TRUE(mark.contains("Running in GUI mode"));
}

TEST_F(ShellTest, BannerAndLogBlock) {
  struct Case {
    std::vector<std::pair<Int32, std::string>> info;
    std::vector<std::string> lines;
  };
  // Entries 2000 and 2001 share a line, and 2003 is printed before 2002, giving "Ryzen 7 x86_64".
  // With an empty container each missing entry gets its own "unknown" text instead of a blank.
  const Case cases[] = {
      {{{2000, "Linux"}, {2001, "6.1.0"}, {2002, "x86_64"}, {2003, "Ryzen 7"}, {2004, "SSE4 AVX2"}, {3000, "a, b"}},
       {"Linux 6.1.0", "Ryzen 7 x86_64", "SSE4 AVX2", "C4D: a, b"}},
      {{},
       {"unknown OS unknown OS version", "unknown CPU unknown CPU type", "unknown CPU features",
        "C4D: unknown plug-ins"}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    // Replaced after SetUp() and before the start, because the start reads it. The assignment
    // drops the default entries, which the second case depends on.
    host_stub::machine_info() = BaseContainer();
    for (const auto& [key, text] : c.info) host_stub::machine_info().SetString(key, String::FromUtf8(text));
    LogMark mark;
    ASSERT_TRUE(host_stub::start_plugin());
    const std::string rule(80, '-');
    EXPECT_EQ(host_stub::console(),
              (std::vector<std::string>{rule, std::string("Solvane ") + vlx::kProductVersion + " " + vlx::kBuildDate,
                                        "Log file:", vlx::log_file_path(), rule}));
    std::vector<std::string> block{"Running in GUI mode", "CINEMA 4D Version 26000 API 26000"};
    block.insert(block.end(), c.lines.begin(), c.lines.end());
    block.push_back("---");
    const std::vector<std::string> log = mark.since();
    // Searches for the block as one unbroken run of lines: other log lines may stand before or
    // after it, but none in between.
    auto at = std::search(log.begin(), log.end(), block.begin(), block.end());
    EXPECT_NE(at, log.end()) << "log block missing";
  }
}

// Everything a successful start registers, in order.
std::vector<Registration> expected_registrations() {
  const std::string res = kPluginDir + "/res/";
  // The name is expected twice, as the command's name and as its help text.
  auto command = [&](Int32 id, const char* name, const char* icon) {
    return Registration{"command", id, name, 0, "", name, res + icon, {}, true};
  };
  auto hidden = [](Int32 id, const char* name) {
    return Registration{"command", id, name, 0x20000000, "", "", "", {}, true};
  };
  auto library = [](Int32 id, Int64 version, Int64 size) {
    return Registration{"library", id, "", 0, "", "", "", {{"version", version}, {"size", size}}, true};
  };
  auto type = [](Int32 id, const char* name, Int64 disk) {
    return Registration{"datatype", id, name, 128, "", "", "", {{"disk_level", disk}}, true};
  };
  auto gui = [](Int32 id, const char* name, Int32 info) {
    return Registration{"customgui", id, name, info, "", "", "", {}, true};
  };
  // The icon is recorded by id, not as a file path. Both operators use 300000136, so making that
  // one icon unavailable stops both of them in NodeOperatorFailuresAreOnlyLogged.
  auto op = [](Int32 id, const char* name, const char* desc) {
    return Registration{"operator", id, name, 0, desc, "", "icon:300000136",
                        {{"disk_level", 0}, {"class", 1001111}, {"group", 1024548}, {"owner", 0}}, true};
  };
  // The order is part of the expectation, as rows are compared index by index. An id alone does
  // not identify a row: 1024585 is both a library and a custom GUI, so lookups must match kind and
  // id together. The operator group stands before the two operators that name it as their group.
  return {
      command(1024833, "Solvane Help", "icon_help.png"),
      command(1024925, "Check for Updates", "icon_update.png"),
      command(1027729, "Simulation Window", "icon_sim_window.png"),
      command(1023994, "Simulate", "icon_start.png"),
      command(1023852, "Simulate Interactively", "icon_start.png"),
      command(1027554, "Up-Resolve Simulation", "icon_upres.png"),
      command(1025073, "Stop Simulation", "icon_continue.png"),
      command(1027553, "Continue Simulation", "icon_continue.png"),
      command(1025022, "Fluid Preview", "icon_preview.png"),
      hidden(1023906, "Solvane Simulation Dialog"),
      hidden(1025020, "Solvane Preview Dialog"),
      {"preferences", 1024510, "Solvane", 0, "PSolvane", "", "", {{"parent", 0}, {"sort", 10000070}}, true},
      library(1024585, 1000, 520),
      type(1024587, "VLX_CACHE_LIST", 1),
      gui(1024585, "VLX_CACHE_LIST_GUI", 0),
      library(1025068, 1000, 520),
      type(1025069, "VLX_BIASED_SPLINE", 0),
      gui(1025068, "VLX_BIASED_SPLINE_GUI", 2),
      library(1025112, 1000, 520),
      type(1025112, "VLX_GRADIENT_DISPLAY", 0),
      gui(1025113, "VLX_GRADIENT_DISPLAY_GUI", 0),
      {"object", 1023131, "Fluid Container", 32800, "Ovolume", "", res + "icon_container.png", {{"disk_level", 0}}, true},
      {"videopost", 1023164, "Solvane Volume Renderer", 0, "VPvolume", "", "", {{"disk_level", 0}, {"priority", 0}}, true},
      {"tag", 1023165, "Fluid Emitter", 11, "Tvolume", "", res + "icon_emitter.png", {{"disk_level", 0}}, true},
      library(1023830, 6, 88),
      {"opgroup", 1024548, "Solvane", 0, "", "", "", {}, true},
      op(1024545, "Fluid Data", "GVgetfluiddata"),
      op(1024547, "Particle Fluid", "PFluid"),
  };
}

void expect_same(const Registration& got, const Registration& want) {
  // Puts the wanted kind and id into each failure message, so a mismatch in one field can be
  // traced to its row.
  SCOPED_TRACE(want.kind + " " + std::to_string(want.id));
  EXPECT_EQ(got.kind, want.kind);
  EXPECT_EQ(got.id, want.id);
  EXPECT_EQ(got.name, want.name);
  EXPECT_EQ(got.info, want.info);
  EXPECT_EQ(got.description, want.description);
  EXPECT_EQ(got.help, want.help);
  EXPECT_EQ(got.icon, want.icon);
  EXPECT_EQ(got.extra, want.extra);
  EXPECT_EQ(got.ok, want.ok);
}

TEST_F(ShellTest, EveryRegistrationInItsOrder) {
  ASSERT_TRUE(host_stub::start_plugin());
  const std::vector<Registration> want = expected_registrations();
  const std::vector<Registration>& got = host_stub::registrations();
  // Fatal, because the loop below indexes both lists by the wanted size.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) expect_same(got[i], want[i]);
  // The registered classes are the host's to allocate.
  BaseObject* container = BaseObject::Alloc(1023131);
  ASSERT_NE(container, nullptr);
  EXPECT_NE(container->GetNodeData(), nullptr);
  BaseObject::Free(container);
}

// A failing registration call, the log line it leaves and its level.
struct Failure {
  // Kind and id together select the one call to fail, and both are compared with the last recorded
  // registration afterwards.
  const char* kind;
  Int32 id;
  const char* text;
  // 3 means the line is also echoed to the host console with the "SLV ERROR: " prefix; 1 means it
  // stays in the log.
  int level;
};
// Several calls may share one text: the six simulation commands all report "Failed to register sim
// tools". Node operators have no row, since their failure does not end the start.
const Failure kFailures[] = {
    {"command", 1024833, "Failed to register help tool", 3},
    {"command", 1024925, "Failed to register update check tool", 3},
    {"command", 1027729, "Failed to register sim tools", 3},
    {"command", 1023994, "Failed to register sim tools", 3},
    {"command", 1023852, "Failed to register sim tools", 3},
    {"command", 1027554, "Failed to register sim tools", 3},
    {"command", 1025073, "Failed to register sim tools", 3},
    {"command", 1027553, "Failed to register sim tools", 3},
    {"command", 1025022, "Failed to register preview tool", 3},
    {"command", 1023906, "Failed to register sim command", 3},
    {"command", 1025020, "Failed to register preview command", 3},
    {"preferences", 1024510, "Failed to register pref dialog", 3},
    {"library", 1024585, "Failed to register cache list gui", 1},
    {"customgui", 1024585, "Failed to register cache list gui", 1},
    {"datatype", 1025069, "Failed to register biased spline gui", 1},
    {"customgui", 1025113, "Failed to register gradient display gui", 1},
    {"object", 1023131, "Failed to register fluid container", 3},
    {"videopost", 1023164, "Failed to register volume renderer", 3},
    {"tag", 1023165, "Failed to register volume tag", 3},
    {"library", 1023830, "Failed to register slv lib", 3},
};

TEST_F(ShellTest, AFailedRegistrationEndsTheStartWithItsLineAndLevel) {
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(std::string(f.kind) + " " + std::to_string(f.id));
    TearDown();
    SetUp();
    // Set after SetUp(), which brings up a fresh host, and before the start that has to meet it.
    host_stub::fail_registration(f.kind, f.id);
    LogMark mark;
    EXPECT_FALSE(host_stub::start_plugin());
    ASSERT_FALSE(host_stub::registrations().empty());
    // The stub records the failed attempt too, with ok false. For data type 1025069 the list
    // therefore ends with that row, and custom GUI 1025068, next in order, is never tried.
    const Registration& last = host_stub::registrations().back();  // nothing after the failure
    EXPECT_EQ(last.kind, f.kind);
    EXPECT_EQ(last.id, f.id);
    EXPECT_FALSE(last.ok);
    EXPECT_TRUE(mark.contains(f.text));
    // Checks both directions: a level 3 line must reach the console and a level 1 line must not.
    EXPECT_EQ(console_has(std::string("SLV ERROR: ") + f.text), f.level == 3);
    EXPECT_TRUE(vlx::wx_app_running());  // until the end
  }
}

// A class whose name resource is missing or empty is left unregistered and
// the start goes on with every other row, with a line naming the resource;
// only the video post's registration fails the start for it.
TEST_F(ShellTest, AMissingOrEmptyNameLeavesItsClassOutAndOnlyTheVideoPostEndsTheStart) {
  struct Case {
    Int32 resource;
    bool empty;  // present but empty, else missing
    const char* kind;
    Int32 id;
    const char* failure;  // null: the start succeeds
  };
  const Case cases[] = {
      {10062, false, "command", 1024833, nullptr},  // help
      {10069, true, "command", 1024925, nullptr},   // update check
      {10117, false, "command", 1027729, nullptr},  // simulation window
      {10140, true, "command", 1025073, nullptr},   // stop
      {10071, true, "command", 1025022, nullptr},   // preview
      {10000, false, "object", 1023131, nullptr},   // fluid container
      {10004, true, "tag", 1023165, nullptr},       // emitter tag
      {10002, true, "videopost", 1023164, "Failed to register volume renderer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resource);
    TearDown();
    SetUp();
    if (c.empty)
      host_stub::set_resource_string(c.resource, "");
    else
      host_stub::remove_resource_string(c.resource);
    LogMark mark;
    const bool started = host_stub::start_plugin();
    // Looks at kind and id without asking for ok, so even a failed attempt to register the
    // nameless class counts as an error.
    for (const Registration& r : host_stub::registrations())
      EXPECT_FALSE(r.kind == c.kind && r.id == c.id) << "registered without a name";
    if (c.failure) {
      EXPECT_FALSE(started);
      EXPECT_TRUE(mark.contains(c.failure));
      EXPECT_TRUE(console_has(std::string("SLV ERROR: ") + c.failure));
      // The rest of the loop expects a completed start, which this case does not have.
      continue;
    }
    EXPECT_TRUE(started);
    // The full list minus the one class, order kept. With resource 10069 empty, 28 rows become 27
    // and command 1027729 directly follows 1024833.
    std::vector<Registration> want;
    for (const Registration& r : expected_registrations())
      if (!(r.kind == c.kind && r.id == c.id)) want.push_back(r);
    const std::vector<Registration>& got = host_stub::registrations();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) expect_same(got[i], want[i]);
    // For the first case this reads "Missing name resource 10062: plug-in 1024833 not registered".
    const std::string line = "Missing name resource " + std::to_string(c.resource) + ": plug-in " +
                             std::to_string(c.id) + " not registered";
    EXPECT_TRUE(mark.contains(line));
    EXPECT_TRUE(console_has("SLV ERROR: " + line));
  }
}

TEST_F(ShellTest, NodeOperatorFailuresAreOnlyLogged) {
  struct Case {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing. It is called after
    // SetUp(), so that it changes the host the plug-in will start in.
    void (*arrange)();
    std::vector<const char*> lines;
    std::vector<Int32> operators;  // registered
  };
  // A failed group leaves a single line and no operators, while a failed operator does not keep
  // the other one from being registered.
  const Case cases[] = {
      {"group fails", [] { host_stub::fail_registration("opgroup", 1024548); }, {"Failed to register OpGroupType"}, {}},
      {"first operator fails", [] { host_stub::fail_registration("operator", 1024545); },
       {"Failed to register getfluiddata node"}, {1024547}},
      {"second name missing", [] { host_stub::remove_resource_string(10051); }, {"Failed to register PFluid node"}, {1024545}},
      {"no operator icon", [] { host_stub::set_icon_available(300000136, false); },
       {"Failed to register getfluiddata node", "Failed to register PFluid node"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.arrange();
    LogMark mark;
    EXPECT_TRUE(host_stub::start_plugin());
    for (const char* line : c.lines) {
      EXPECT_TRUE(mark.contains(line)) << line;
      EXPECT_FALSE(console_has(std::string("SLV ERROR: ") + line));
    }
    std::vector<Int32> registered;
    // Failed attempts are recorded as well, so ok has to be tested to list only the operators that
    // were accepted.
    for (const Registration& r : host_stub::registrations())
      if (r.kind == "operator" && r.ok) registered.push_back(r.id);
    EXPECT_EQ(registered, c.operators);
  }
}

TEST_F(ShellTest, PluginMessages) {
  EXPECT_TRUE(host_stub::send_plugin_message(C4DPL_ENDACTIVITY));  // before a start: nothing to do
  EXPECT_FALSE(host_stub::send_plugin_message(4711));
  static C4DLibrary particles;
  // Must come before C4DPL_STARTACTIVITY: the plug-in is expected to hold this very pointer once
  // that message has been handled.
  ASSERT_TRUE(InstallLibrary(1001428, &particles, 1, 8));
  EXPECT_TRUE(host_stub::send_plugin_message(C4DPL_STARTACTIVITY));
  EXPECT_EQ(thinking_particles_library(), &particles);
  // With a plug-in path that does not exist, C4DPL_INIT_SYS has to report failure to the host.
  host_stub::set_plugin_path("/nonexistent");
  EXPECT_FALSE(host_stub::send_plugin_message(C4DPL_INIT_SYS));
}

TEST_F(ShellTest, TheEndStopsTheWindowingApplication) {
  ASSERT_TRUE(host_stub::start_plugin());
  EXPECT_TRUE(vlx::wx_app_running());
  EXPECT_TRUE(host_stub::send_plugin_message(C4DPL_ENDACTIVITY));
  host_stub::end_plugin();
  EXPECT_FALSE(vlx::wx_app_running());
}

// Another library asks the plug-in for API objects before the host started
// it: the windowing application starts, and no object is served.
TEST_F(ShellTest, CreateInstanceStartsTheWindowingApplicationAndServesNothing) {
  // Loading alone must not start the application; otherwise the checks in the loop would pass
  // without create_instance() doing anything.
  ASSERT_FALSE(vlx::wx_app_running());
  for (int32_t id : {6, 7, 0, -1}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(create_instance(id), nullptr);
    // The first id starts the application; for the later ones this checks that repeated calls
    // leave it running.
    EXPECT_TRUE(vlx::wx_app_running());
  }
}

}  // namespace
