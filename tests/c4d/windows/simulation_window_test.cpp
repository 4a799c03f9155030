// The simulation window without a run: its gadgets, device list, looks,
// stored settings and answers to the user and the host; the texts of a
// progress report; the simulation commands' registrations and states.
#include <gtest/gtest.h>

#include <fstream>

#include "C4D/windows/simulation_dialog.h"
#include "Core/io/frame_time.h"
#include "Core/util/cuda_api.h"
#include "Core/util/logger.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "support/log_lines.h"
#include "support/simcontrol_fixture.h"

namespace {

using test_support::SimControlTest;
using test_support::LogMark;

class SimulationWindowTest : public SimControlTest {
 protected:
  // The backend goes back before the base class tears down, so a test that selected the emulated
  // devices does not hand them to the next one. Some tests also call this by hand between their
  // cases, which works because the remembered backend never changes.
  void TearDown() override {
    vlx::cuda::select_backend(default_backend);
    SimControlTest::TearDown();
  }
  // A resume state in the cache folder of the document's container.
  void put_resume_state(BaseObject* op) {
    // The assertion below returns from this helper only: a container without a cache folder fails
    // the test, but the caller still runs on.
    const std::string dir = fc(op)->cache_dir(true, false);
    ASSERT_FALSE(dir.empty());
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the caller opens the window.
    std::ofstream(test_support::fs::path(dir) / "LastSimState.bcf") << "state";
  }
  // Read when the fixture is constructed, which is before any test body can select another
  // backend.
  vlx::cuda::Backend default_backend = vlx::cuda::backend();
};

// --- Layout ---------------------------------------------------------------------

TEST_F(SimulationWindowTest, LayoutFollowsTheGadgetTable) {
  ASSERT_TRUE(window().open_window());
  SimulationDialog& w = window();
  EXPECT_EQ(w.type(), DLG_TYPE::ASYNC);
  EXPECT_EQ(w.plugin_id(), 1023906);
  EXPECT_EQ(w.sub_id(), 0);
  EXPECT_EQ(std::make_tuple(w.open_x(), w.open_y(), w.open_width(), w.open_height()), std::make_tuple(-1, -1, 400, 120));

  struct Row {
    Int32 id;
    const char* kind;
    Int32 flags;
    Int32 parent;
    std::string text;
  };
  // The order counts as much as the values: row i is compared with the i-th gadget laid out. A
  // group stands before the gadgets that name it as parent, and parent 0 is the window itself.
  const Row rows[] = {
      {100010, "group", 63, 0, ""},
      {100107, "group", 56, 100010, ""},
      {100104, "static", 40, 100107, "? / ?"},
      {100105, "static", 32, 100107, "00:00:00"},
      {100106, "static", 48, 100107, ""},
      {100100, "customgui", 59, 100010, ""},
      {100108, "group", 56, 100010, ""},
      {100110, "static", 40, 100108, ""},
      {100109, "static", 40, 100108, res(10034)},
      {100111, "static", 48, 100108, res(10036)},
      {100117, "group", 0, 100010, ""},
      {100101, "combobox", 56, 100117, ""},
      {100114, "checkbox", 56, 100117, res(10041)},
      {100115, "checkbox", 48, 100117, res(10060)},
      {100118, "group", 56, 100010, ""},
      {100120, "combobox", 56, 100118, ""},
      {100102, "button", 56, 100118, res(10020)},
      {100103, "button", 56, 100118, res(10084)},
  };
  // A differing count has to end the test here, since the loop indexes the window's gadgets by the
  // table's length.
  ASSERT_EQ(w.gadgets().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.id);
    const DialogGadget& g = w.gadgets()[i];  // in layout order
    EXPECT_EQ(g.id, r.id);
    EXPECT_EQ(g.kind, r.kind);
    EXPECT_EQ(g.flags, r.flags);
    EXPECT_EQ(g.parent, r.parent);
    EXPECT_EQ(g.text, r.text);
  }
  const DialogGadget& top = *w.gadget(100010);
  EXPECT_EQ(std::make_tuple(top.columns, top.rows, top.space_x, top.space_y), std::make_tuple(1, 4, 4, 4));
  EXPECT_EQ(std::vector<Int32>(top.border, top.border + 4), std::vector<Int32>({4, 4, 4, 4}));
  // Each of these groups holds three gadgets in the table above, so each is one row of three
  // columns. Only 100118 carries a group flag.
  for (Int32 id : {100107, 100108, 100117, 100118}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(std::make_pair(w.gadget(id)->columns, w.gadget(id)->rows), std::make_pair(3, 1));
    EXPECT_EQ(w.gadget(id)->group_flags, id == 100118 ? 1 : 0);
  }
  const DialogGadget& bar = *w.gadget(100100);
  EXPECT_EQ(bar.custom_type, 200000265);
  EXPECT_EQ(std::make_pair(bar.min_width, bar.min_height), std::make_pair(4915200, 196608));
  EXPECT_EQ(bar.last_message.GetCount(), 0);  // empty settings
  const std::vector<std::pair<Int32, std::string>> kinds = {{0, res(10136)}, {1, res(10137)}, {2, res(10138)}};
  // Ids and captions are compared in order. The ids 0 to 2 are the run kinds themselves, as the
  // stored kind selects an entry by the same number.
  EXPECT_EQ(w.gadget(100120)->entries, kinds);
  EXPECT_EQ(w.gadget(100115)->value, 1);  // follow frame is on at first
}

// A stored kind outside 0 to 2 is pulled to the nearest end instead of being dropped: 7 shows
// entry 2 and -3 shows entry 0. With nothing stored the window shows 0.
TEST_F(SimulationWindowTest, TheRunKindComesBackFromPluginStorageClamped) {
  struct Case {
    bool stored;
    Int32 kind;
    Int32 shown;
  };
  for (const Case& c : {Case{false, 0, 0}, Case{true, 1, 1}, Case{true, 2, 2}, Case{true, 7, 2}, Case{true, -3, 0}}) {
    SCOPED_TRACE(c.kind);
    // The window is a single shared instance, so it must be freed and the host's storage emptied
    // for each case; otherwise the kind of the case before could still show.
    SimulationDialog::free_instance();
    host_stub::reset();
    // The storage takes raw bytes; 4 is the size of the Int32.
    if (c.stored) WritePluginInfo(1023851, &c.kind, 4);
    ASSERT_TRUE(window().open_window());
    EXPECT_EQ(window().gadget(100120)->value, c.shown);
  }
}

TEST_F(SimulationWindowTest, WithoutCUDADevicesTheListHoldsOnlyTheCPU) {
  // Stored choices: none, the CPU, and a device that is not there.
  struct Case {
    // Stored values are entry ids of the device list, not device indices: 0 is the CPU and n is
    // device n-1, so 3 asks for device 2.
    Int32 stored;  // -1: none
    Int32 shown;
    // Whether device_index() reports a change right after the opening. A stored choice that fits
    // the list counts as one, even the CPU; a device that is not there falls back to the CPU and
    // reports none.
    bool choice_waits;
  };
  for (const Case& c : {Case{-1, 0, false}, Case{0, 0, true}, Case{3, 0, false}}) {
    SCOPED_TRACE(c.stored);
    SimulationDialog::free_instance();
    host_stub::reset();
    if (c.stored >= 0) WritePluginInfo(1023994, &c.stored, 4);
    LogMark mark;
    ASSERT_TRUE(window().open_window());
    const std::vector<std::pair<Int32, std::string>> cpu_only = {{0, res(10115) + " CPUs"}};
    EXPECT_EQ(window().gadget(100101)->entries, cpu_only);
    EXPECT_EQ(window().gadget(100101)->value, c.shown);
    EXPECT_TRUE(mark.contains("No CUDA Devices available"));
    bool changed = false;
    // The device index is the entry id less one, so the CPU entry 0 comes back as -1.
    EXPECT_EQ(window().device_index(&changed), -1);
    EXPECT_EQ(changed, c.choice_waits);
  }
}

TEST_F(SimulationWindowTest, EachCUDADeviceHasAnEntryAndAStoredChoiceSelectsIt) {
  vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
  cuda_emu::Config two;
  two.device_count = 2;
  // The emulated devices must be set up before the window opens, because the list is already
  // filled when open_window() returns.
  cuda_emu::configure(two);
  const Int32 stored = 2;  // device 1
  WritePluginInfo(1023994, &stored, 4);
  LogMark mark;
  ASSERT_TRUE(window().open_window());
  const std::vector<std::pair<Int32, std::string>> entries = {{0, res(10115) + " CPUs"},
                                                              {1, res(10116) + " 0: Emulated CUDA Device"},
                                                              {2, res(10116) + " 1: Emulated CUDA Device"}};
  EXPECT_EQ(window().gadget(100101)->entries, entries);
  EXPECT_EQ(window().gadget(100101)->value, 2);
  EXPECT_FALSE(mark.contains("No CUDA Devices available"));
  bool changed = false;
  EXPECT_EQ(window().device_index(&changed), 1);
  EXPECT_TRUE(changed);
  // Asking takes the change: the first call reports the stored choice, the second gives the same
  // device with nothing new.
  EXPECT_EQ(window().device_index(&changed), 1);
  EXPECT_FALSE(changed);  // taken once
  // The fixture's own TearDown puts back only the backend, so the two-device setup is undone here.
  cuda_emu::configure(cuda_emu::Config());
}

TEST_F(SimulationWindowTest, PickingADeviceStoresItAndLetsTheRunTakeIt) {
  vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
  cuda_emu::configure(cuda_emu::Config());
  ASSERT_TRUE(window().open_window());
  bool changed = true;
  // Takes whatever change the opening left waiting, so that the one seen below can only come from
  // the user's pick.
  window().device_index(&changed);
  ASSERT_TRUE(host_stub::choose(window(), 100101, 1));
  // The entry id 1 is stored, as a four-byte integer with its low byte first, while the run is
  // given device 0.
  EXPECT_EQ(host_stub::plugin_info(1023994), std::vector<char>({1, 0, 0, 0}));
  EXPECT_EQ(window().device_index(&changed), 0);
  EXPECT_TRUE(changed);
  ASSERT_TRUE(host_stub::choose(window(), 100101, 0));
  EXPECT_EQ(window().device_index(&changed), -1);
  EXPECT_TRUE(changed);
}

// --- Looks ------------------------------------------------------------------------

TEST_F(SimulationWindowTest, TheIdleContinueButtonNeedsKindSimulateAndAResumeState) {
  // Of the four cases only kind 0 with a resume state enables the button; kinds 1 and 2 leave it
  // disabled although the state is there.
  struct Case {
    Int32 kind;
    bool resume_state;
    bool continue_enabled;
  };
  for (const Case& c : {Case{0, false, false}, Case{0, true, true}, Case{1, true, false}, Case{2, true, false}}) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " state " << c.resume_state);
    // A full teardown and setup between cases gives each its own host, document and cache, so the
    // resume file of one case cannot enable the button in the next. The last SetUp is paired with
    // the teardown that gtest runs itself.
    TearDown();
    SetUp();
    // The container and its resume file come before the opening, because the button is checked
    // straight afterwards with no event pumped.
    BaseObject* op = add_container();
    if (c.resume_state) put_resume_state(op);
    WritePluginInfo(1023851, &c.kind, 4);
    ASSERT_TRUE(window().open_window());
    EXPECT_EQ(enabled(100103), c.continue_enabled);
    EXPECT_TRUE(enabled(100120));
    EXPECT_EQ(gadget_text(100102), res(10020));
    EXPECT_EQ(gadget_text(100103), res(10084));
  }
}

TEST_F(SimulationWindowTest, TheIdleLookFollowsTheDocumentOnItsChangeMessage) {
  BaseObject* op = add_container();
  ASSERT_TRUE(window().open_window());
  EXPECT_FALSE(enabled(100103));
  put_resume_state(op);
  // The window learns of the new file through the document's change message, which EventAdd raises
  // and pump_events delivers.
  EventAdd();
  host_stub::pump_events();
  EXPECT_TRUE(enabled(100103));
}

TEST_F(SimulationWindowTest, ChoosingARunKindSetsTheContinueButton) {
  ASSERT_TRUE(window().open_window());
  // No container is added here, yet kind 0 enables the button: a choice by the user goes by the
  // kind alone, while the idle look also asks for the resume state. Kind 0 stands in the middle so
  // that the button is seen going both on and off.
  for (Int32 kind : {1, 0, 2}) {
    ASSERT_TRUE(host_stub::choose(window(), 100120, kind));
    EXPECT_EQ(enabled(100103), kind == 0) << kind;
  }
}

TEST_F(SimulationWindowTest, AResetShowsNoGridNoMemoryAndTheReadyStatus) {
  ASSERT_TRUE(window().open_window());
  // The gadgets are first given the look of a run, so that the checks below show the reset
  // overwriting it and not merely texts left from the opening.
  window().SetString(kSdGridText, String("Grid: 1x1x1=1V"));
  window().SetString(kSdEstimateText, String("something"));
  window().Enable(100114, false);
  // The group's layout count is taken before the reset: the new texts must cause exactly one more
  // layout of 100108.
  const int layouts = window().gadget(100108)->layouts;
  window().update_gadgets();
  EXPECT_EQ(gadget_text(100109), res(10034) + " 0B");
  EXPECT_EQ(gadget_text(100110), "");
  EXPECT_EQ(gadget_text(100106), res(10030));
  EXPECT_TRUE(enabled(100114));
  EXPECT_TRUE(enabled(100115));
  EXPECT_EQ(window().gadget(100108)->layouts, layouts + 1);
}

// --- The window's stored state ------------------------------------------------------

TEST_F(SimulationWindowTest, SizePositionAndFollowFrameOutliveTheWindow) {
  ASSERT_TRUE(window().open_window());
  // Size, follow frame and position all differ from what a first opening gives (400 by 120 at -1,
  // -1, follow frame on), so none of the values below could come from the defaults.
  host_stub::resize(window(), 520, 180);
  ASSERT_TRUE(host_stub::press(window(), 100115));  // follow frame off
  window().set_screen_position(30, 40);
  // Closed as the user would do it; the values must survive this and be used by the next opening.
  ASSERT_TRUE(host_stub::user_close(window()));
  EXPECT_FALSE(window().IsOpen());
  ASSERT_TRUE(window().open_window());
  EXPECT_EQ(std::make_tuple(window().open_x(), window().open_y(), window().open_width(), window().open_height()),
            std::make_tuple(30, 40, 520, 180));
  EXPECT_FALSE(window().follow_frame());
  EXPECT_EQ(window().gadget(100115)->value, 0);
  EXPECT_EQ(window().peak_frame(), kNoPeakFrame);
}

TEST_F(SimulationWindowTest, AWindowTheHostCannotOpenIsLogged) {
  // Makes the host refuse the next dialog; open_window() must then return false and log the
  // reason.
  host_stub::fail_next("dialog");
  LogMark mark;
  EXPECT_FALSE(window().open_window());
  EXPECT_TRUE(mark.contains("Failed to open simulation window"));
  EXPECT_FALSE(window().start(doc, false, kSimulate));  // the start needs the window
}

TEST_F(SimulationWindowTest, TheMessageSlotTitlesTheWindowWithTheContainerName) {
  ASSERT_TRUE(window().open_window());
  (*window().message_slot)("Smoke Box");
  EXPECT_EQ(window().title(), "");  // queued
  host_stub::pump_events();
  EXPECT_EQ(window().title(), res(10018) + " \"Smoke Box\"");
  // A reopened window shows the title with no new message, so the container's name has to outlive
  // the closing.
  window().Close();
  ASSERT_TRUE(window().open_window());
  EXPECT_EQ(window().title(), res(10018) + " \"Smoke Box\"");
}

TEST_F(SimulationWindowTest, TheFailureBoxNamesTheLogFileOnLinesOfItsOwn) {
  // The doubled backslashes put a literal backslash and n into the resource text. The box must
  // turn each pair into a line break and replace both occurrences of %1, not just the first.
  host_stub::set_resource_string(10133, "Failed.\\nSee %1\\nor %1");
  (*window().failure_slot)();
  host_stub::pump_events();
  const std::string path = vlx::log_file_path();
  ASSERT_EQ(boxes().size(), 1u);
  // The heading, an empty line, then the expanded text: three lines, with the log path on the
  // second and the third.
  EXPECT_EQ(boxes()[0], res(10132) + "\n\nFailed.\nSee " + path + "\nor " + path);
}

// --- Progress texts --------------------------------------------------------------------

class ProgressTexts : public SimControlTest {};

// The text names the frame being worked on, which is the completed frames plus one, held to the
// size of the range. From 0 to 10 there are 11 frames: within frame 3 three are complete, giving
// 4/11, and once it is done 5/11. From 5 to 8 there are 4, so a report of frame 9 stays at 4/4.
TEST_F(ProgressTexts, FrameTextCountsCompletedFramesWithinTheRange) {
  struct Case {
    const char* what;
    int32_t first, end;
    int32_t frame, substep, substeps, stage;  // the last report
    // The substeps and seconds in the brackets come from set_frame_time(), not from the report:
    // the first case reports one substep in total and still shows 0sub.
    int32_t timed_substeps;
    double frame_seconds;
    bool interactive, stopping;
    std::string text;
  };
  const Case cases[] = {
      {"before the first frame", 0, 10, 0, 0, 1, 0, 0, 0.0, false, false, "Frame 1/11 (0sub 0.000s)"},
      {"within frame 3", 0, 10, 3, 1, 2, 4, 2, 0.25, false, false, "Frame 4/11 (2sub 0.250s)"},
      {"frame 3 done", 0, 10, 3, 2, 2, 0, 2, 1.5, false, false, "Frame 5/11 (2sub 1.500s)"},
      {"past the end, clamped", 5, 8, 9, 1, 1, 9, 1, 65.25, false, false, "Frame 4/4 (1sub 65.250s)"},
      {"interactive has no total", 5, 8, 9, 1, 1, 9, 1, 0.5, true, false, "Frame 4 (1sub 0.500s)"},
      {"a gentle stop names the next frame", 0, 10, 3, 1, 2, 4, 2, 0.25, false, true, "Frame stopping after 4F"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vlx::ProgressTimer m;
    m.start(c.first, c.end);
    m.update(c.frame, c.substep, c.substeps, c.stage, 9);
    m.set_frame_time(c.timed_substeps, c.frame_seconds);
    EXPECT_EQ(progress_frame_text(m, c.interactive, c.stopping), c.text);
  }
}

TEST_F(ProgressTexts, GridTextAndEstimate) {
  // Small counts are printed whole, 12 * 10 * 7 = 840, and larger ones scaled with two decimals:
  // 200 * 200 * 250 is 10 million, or 10.00M. The last grid has 8,000,000,000 voxels, more than 32
  // bits can hold.
  EXPECT_EQ(progress_grid_text({{12, 10, 7}}), "Grid: 12x10x7=840V");
  EXPECT_EQ(progress_grid_text({{200, 200, 250}}), "Grid: 200x200x250=10.00MV");
  // Large grids count their voxels in 64 bits.
  EXPECT_EQ(progress_grid_text({{2000, 2000, 2000}}), "Grid: 2000x2000x2000=8.00GV");

  vlx::ProgressTimer m;
  m.start(0, 10);
  // The last substep (1 of 1) at the last stage (9 of 9) completes the frame, so frames 0 to 3 are
  // counted.
  m.update(3, 1, 1, 9, 9);  // frame 3 done: 4 completed
  EXPECT_EQ(completed_frame(m), 4);
  // No mean yet: the estimate is the time so far.
  EXPECT_EQ(progress_estimate_text(m, false, 65.0), "Total 1m05s");
  // With the flag set the same timer and time give no estimate at all.
  EXPECT_EQ(progress_estimate_text(m, true, 65.0), "");
}

// --- Commands ------------------------------------------------------------------------

class SimulationCommandTest : public SimControlTest {};

TEST_F(SimulationCommandTest, SixToolsAndTheHiddenWindowCommandRegister) {
  struct Row {
    Bool (*reg)();
    Int32 id;
    Int32 name;
    const char* icon;
  };
  // Some of these ids serve twice: 1023994 is also the key under which the window stores its
  // device choice.
  const Row rows[] = {{RegisterOpenSimDialogTool, 1027729, 10117, "icon_sim_window.png"},
                      {RegisterSimulationTool, 1023994, 10042, "icon_start.png"},
                      {RegisterInteractiveSimTool, 1023852, 10139, "icon_start.png"},
                      {RegisterUpresTool, 1027554, 10108, "icon_upres.png"},
                      {RegisterStopSimTool, 1025073, 10140, "icon_continue.png"},
                      {RegisterContinueTool, 1027553, 10107, "icon_continue.png"}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    // A refused registration must stop the test, because back() below would then be the entry of
    // an earlier command.
    ASSERT_TRUE(r.reg());
    const host_stub::Registration& reg = host_stub::registrations().back();
    EXPECT_EQ(reg.kind, "command");
    EXPECT_EQ(reg.id, r.id);
    EXPECT_EQ(reg.name, res(r.name));
    EXPECT_EQ(reg.help, res(r.name));
    EXPECT_EQ(reg.info, 0);
    EXPECT_EQ(reg.icon, std::string(VLX_PLUGIN_DIR) + "/res/" + r.icon);
    EXPECT_TRUE(reg.ok);
  }
  ASSERT_TRUE(RegisterSimulationDialogCommand());
  const host_stub::Registration& hidden = host_stub::registrations().back();
  // The hidden command has the id the window opens under, 1023906, and unlike the six tools a
  // fixed name with no icon and no help.
  EXPECT_EQ(std::make_tuple(hidden.id, hidden.name, hidden.info, hidden.icon, hidden.help),
            std::make_tuple(1023906, std::string("Solvane Simulation Dialog"), 536870912, std::string(), std::string()));
  EXPECT_NE(SimulationDialog::existing(), nullptr);  // made at its registration
}

TEST_F(SimulationCommandTest, AToolWithoutANameStaysUnregisteredWithoutFailing) {
  // Five names are empty and the sixth is then removed altogether, so both an empty string and an
  // absent one are tried.
  for (Int32 name : {10117, 10042, 10139, 10108, 10140, 10107}) host_stub::set_resource_string(name, "");
  host_stub::remove_resource_string(10107);
  for (Bool (*reg)() : {RegisterOpenSimDialogTool, RegisterSimulationTool, RegisterInteractiveSimTool,
                        RegisterUpresTool, RegisterStopSimTool, RegisterContinueTool})
    EXPECT_TRUE(reg());
  // Returning true alone would not show that the tools were left out; the host's list must hold no
  // command either.
  for (const host_stub::Registration& r : host_stub::registrations()) EXPECT_NE(r.kind, "command") << r.id;
}

TEST_F(SimulationCommandTest, StatesBetweenRuns) {
  for (Bool (*reg)() : {RegisterOpenSimDialogTool, RegisterSimulationTool, RegisterInteractiveSimTool,
                        RegisterUpresTool, RegisterStopSimTool, RegisterContinueTool})
    ASSERT_TRUE(reg());
  constexpr Int32 kEnabled = 1073741824;
  for (Int32 id : {1027729, 1023994, 1023852, 1027554}) EXPECT_EQ(host_stub::command_state(id), kEnabled) << id;
  EXPECT_EQ(host_stub::command_state(1025073), 0);  // nothing to stop
  EXPECT_EQ(host_stub::command_state(1027553), 0);  // no container
  // A container by itself is not enough: the continue command also needs the resume file in that
  // container's cache folder.
  BaseObject* op = add_container();
  EXPECT_EQ(host_stub::command_state(1027553), 0);  // no resume state
  const std::string dir = fc(op)->cache_dir(true, false);
  std::ofstream(test_support::fs::path(dir) / "LastSimState.bcf") << "state";
  // No event is pumped after the file is written, so the command's state is worked out when the
  // host asks for it.
  EXPECT_EQ(host_stub::command_state(1027553), kEnabled);
}

TEST_F(SimulationCommandTest, TheWindowOpensFromTheMenuAndFromASavedLayout) {
  ASSERT_TRUE(RegisterOpenSimDialogTool());
  ASSERT_TRUE(RegisterSimulationDialogCommand());
  EXPECT_TRUE(host_stub::execute_command(1027729));
  EXPECT_TRUE(window().IsOpen());
  // Closed in between, so that the open window seen below is the work of the layout and not left
  // over from the menu command.
  window().Close();
  EXPECT_TRUE(host_stub::restore_layout(1023906));
  EXPECT_TRUE(window().IsOpen());
  EXPECT_EQ(std::make_pair(window().plugin_id(), window().sub_id()), std::make_pair(1023906, 0));
}

TEST_F(SimulationCommandTest, StopBetweenRunsResetsTheWindow) {
  ASSERT_TRUE(RegisterStopSimTool());
  ASSERT_TRUE(window().open_window());
  // Running the command with no run going still succeeds, and leaves the status text 10031 where a
  // plain reset shows 10030.
  EXPECT_TRUE(host_stub::execute_command(1025073));
  EXPECT_EQ(gadget_text(100106), res(10031));
}

}  // namespace
