/*
 * Takes the plug-in through the host's start, message and end hooks. The three hooks pass the
 * version gate first and share g_shell, whose started flag tells a later hook whether this copy
 * got past the check for another copy. PluginStart refuses unsuitable hosts, installs the host
 * services, starts the windowing toolkit and then walks kRows, where the first failure ends the
 * start. The node operators and the GPU hooks come after the table, so a start refused earlier
 * reaches neither. The end of activity stops the preview dialog and the update check before
 * PluginEnd stops the toolkit.
 */
#include "C4D/shell/plugin_shell.h"

#include <memory>
#include <string>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/drawport/metal/drawport_metal_util.h"
#include "C4D/shell/host_services.h"
#include "C4D/shell/update_check.h"
#include "C4D/video_post/render_checks.h"
#include "C4D/windows/preview_tool.h"
#include "Core/ui/plugin_app.h"
#include "Core/util/logger.h"
#include "Core/util/version.h"

namespace {

// Process-wide state of the shell; main thread only.
struct ShellState {
  // Set once this copy has passed the library check in PluginStart. A repeated start then skips
  // that check, and the end hooks do their work.
  bool started = false;
  bool version_box_shown = false;
  C4DLibrary* tp_library = nullptr;
  std::unique_ptr<String> group_name;  // made by the first call of its callback
};
ShellState g_shell;

// The start-up's registrations in their fixed order, each with the log line
// (and its level) of its failure.
struct Row {
  Bool (*reg)();
  const char* failure;
  vlx::LogLevel level;
};
// The level only decides how a failure is logged: a row at Info ends the start just as one at
// Error does. install_lib_slv stands last, so a start that fails in an earlier row does not reach
// it.
constexpr Row kRows[] = {
    {RegisterHelpTool, "Failed to register help tool", vlx::LogLevel::Error},
    {RegisterUpdateCheckTool, "Failed to register update check tool", vlx::LogLevel::Error},
    {RegisterOpenSimDialogTool, "Failed to register sim tools", vlx::LogLevel::Error},
    {RegisterSimulationTool, "Failed to register sim tools", vlx::LogLevel::Error},
    {RegisterInteractiveSimTool, "Failed to register sim tools", vlx::LogLevel::Error},
    {RegisterUpresTool, "Failed to register sim tools", vlx::LogLevel::Error},
    {RegisterStopSimTool, "Failed to register sim tools", vlx::LogLevel::Error},
    {RegisterContinueTool, "Failed to register sim tools", vlx::LogLevel::Error},
    {RegisterPreviewTool, "Failed to register preview tool", vlx::LogLevel::Error},
    {RegisterSimulationDialogCommand, "Failed to register sim command", vlx::LogLevel::Error},
    {RegisterPreviewDialogCommand, "Failed to register preview command", vlx::LogLevel::Error},
    {RegisterS4DPrefsDialog, "Failed to register pref dialog", vlx::LogLevel::Error},
    {RegisterCacheList, "Failed to register cache list gui", vlx::LogLevel::Info},
    {RegisterBiasedSpline, "Failed to register biased spline gui", vlx::LogLevel::Info},
    {RegisterGradientDisplay, "Failed to register gradient display gui", vlx::LogLevel::Info},
    {register_fluid_container, "Failed to register fluid container", vlx::LogLevel::Error},
    {register_volume_renderer, "Failed to register volume renderer", vlx::LogLevel::Error},
    {register_volume_tag, "Failed to register volume tag", vlx::LogLevel::Error},
    {install_lib_slv, "Failed to register slv lib", vlx::LogLevel::Error},
};

// Hands out a pointer, so the String has to outlive the call: g_shell owns it and later calls
// return the same object.
const String* operator_group_name() {
  if (!g_shell.group_name) g_shell.group_name = std::make_unique<String>(GeLoadString(10050));
  return g_shell.group_name.get();
}

BaseBitmap* operator_group_icon() { return nullptr; }

void print_banner() {
  const String rule = String::FromUtf8(std::string(80, '-'));
  GePrint(rule);
  GePrint(String::FromUtf8(std::string("Solvane ") + vlx::kProductVersion + " " + vlx::kBuildDate));
  GePrint(String("Log file:"));
  std::string path;
  // A log path that cannot be had does not end the start; the exception's text takes its place in
  // the banner.
  try {
    path = vlx::log_file_path();
  } catch (const std::exception& e) {
    path = std::string("(unavailable: ") + e.what() + ")";
  }
  GePrint(String::FromUtf8(path));
  GePrint(rule);
}

void log_host_description() {
  vlx::log_message("Running in GUI mode", vlx::LogLevel::Info);
  vlx::log_message("CINEMA 4D Version " + std::to_string(GetC4DVersion()) + " API " + std::to_string(kPluginApiVersion), vlx::LogLevel::Info);
  const BaseContainer info = GetMachineFeatures(MACHINEFEATURESTYPE::SYSTEM);
  // Each field has its own fallback text, so a key without a string still gives a readable line in
  // the log.
  auto text = [&](Int32 key, const char* def) { return info.GetString(key, String(def)).GetUtf8(); };
  vlx::log_message(text(2000, "unknown OS") + " " + text(2001, "unknown OS version"), vlx::LogLevel::Info);
  vlx::log_message(text(2003, "unknown CPU") + " " + text(2002, "unknown CPU type"), vlx::LogLevel::Info);
  vlx::log_message(text(2004, "unknown CPU features"), vlx::LogLevel::Info);
  vlx::log_message("C4D: " + text(3000, "unknown plug-ins"), vlx::LogLevel::Info);
  vlx::log_message("---", vlx::LogLevel::Info);
}

// The node operators follow the main registrations; their failures are
// only logged.
void register_operators() {
  // The group comes before its nodes; without it neither node is tried.
  if (!GvRegisterOpGroupType(kOperatorGroupId, operator_group_name, operator_group_icon)) {
    vlx::log_message("Failed to register OpGroupType", vlx::LogLevel::Info);
    return;
  }
  // The two nodes are independent: when the first fails, the second is still registered.
  if (!register_get_fluid_data()) vlx::log_message("Failed to register getfluiddata node", vlx::LogLevel::Info);
  if (!register_pfluid()) vlx::log_message("Failed to register PFluid node", vlx::LogLevel::Info);
}

}  // namespace

Bool check_host_version() {
  const Int32 v = GetC4DVersion();
  // For example, 23110 is refused here without a word, 24110 is refused below with the box, and
  // 24111 passes.
  if (v < 24000) return false;
  if (v <= 24110) {
    if (!g_shell.version_box_shown) {
      g_shell.version_box_shown = true;
      GeOutString(String::FromUtf8(std::string("Solvane ") + vlx::kProductVersion +
                                   " requires Cinema 4D R24.111 (SP1) or newer. Please update C4D or use SLV " +
                                   vlx::kLegacyHostRelease + " from the SLV Build Archive."),
                  GEMB::OK | GEMB::ICONEXCLAMATION);
    }
    return false;
  }
  return true;
}

Bool is_non_gui_host() {
  const VERSIONTYPE t = GeGetVersionType();
  return t == VERSIONTYPE::TEAMRENDER_CLIENT || t == VERSIONTYPE::COMMANDLINE;
}

C4DLibrary* thinking_particles_library() { return g_shell.tp_library; }

// Assigning a fresh state also frees the group name, so a pointer returned earlier by
// operator_group_name is dead after this call.
void reset_plugin_shell() { g_shell = ShellState(); }

Bool PluginStart() {
  if (!check_host_version()) return false;
  // Without this test a repeated start in the same process could find the library installed by its
  // own last row and take it for another copy's.
  if (!g_shell.started) {
    // Another copy of the plug-in has installed our host library already.
    if (CheckLib(kLibSlvId, 8, nullptr)) return false;
    g_shell.started = true;
  }
  if (is_non_gui_host()) {
    GePrint(GeLoadString(10120));
    return false;
  }
  // Has to come before the echo is switched on, since the echo writes to the host console that
  // these services provide.
  install_host_services();
  vlx::set_log_host_echo(true);
  // Not fatal: update_box, for one, falls back on the host's message box when the toolkit does not
  // run.
  if (!vlx::start_wx())
    vlx::log_message("The windowing toolkit did not start; messages are shown in host message boxes", vlx::LogLevel::Warning);
  print_banner();
  log_host_description();
  for (const Row& row : kRows) {
    if (!row.reg()) {
      vlx::log_message(row.failure, row.level);
      return false;
    }
  }
  register_operators();
  // Only a copy that has started hooks the process's GPU classes (a copy
  // that refused to start leaves them to the one that runs).
  install_metal_hooks();
  return true;
}

Bool PluginMessage(Int32 id, void*) {
  if (!check_host_version()) return false;
  switch (id) {
    case C4DPL_INIT_SYS:
      return g_resource.Init();
    case C4DPL_STARTACTIVITY:
      // The result is ignored because the library is optional; the pointer stays null when the
      // host does not have it.
      CheckLib(kThinkingParticlesLibId, 0, &g_shell.tp_library);
      return true;
    case C4DPL_ENDACTIVITY:
      if (g_shell.started) {
        // The update check's thread is joined here, while the toolkit that would show its answer
        // is still up.
        shutdown_preview_dialog();
        stop_update_check();
      }
      return true;
    default:
      return false;
  }
}

void PluginEnd() {
  if (check_host_version() && g_shell.started) vlx::stop_wx();
}
