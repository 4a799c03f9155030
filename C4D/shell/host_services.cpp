/*
 * Gives the core the host's log console, main window, message box and folder chooser as callbacks.
 * Core code then reaches them through its own interface, while UTF-8 strings and vlx answer codes
 * are converted to and from host types here.
 */
#include "C4D/shell/host_services.h"

#include <string>
#include <utility>

#include "Core/ui/host_main_window.h"
#include "Core/util/logger.h"
#include "c4d.h"
#include "host_window.h"

namespace {

// The host's box for a question: its buttons from the flags of
// vlx::ask_question, its answers as that function's codes.
int host_message_box(const std::string& caption, const std::string& message, unsigned flags) {
  // Either flag selects both buttons; Yes with Cancel gives YESNOCANCEL, and no flags at all leave
  // a plain OK box.
  const bool yes_no = flags & (vlx::kAnswerYes | vlx::kAnswerNo);
  const bool cancel = flags & vlx::kAnswerCancel;
  GEMB buttons = GEMB::OK;
  if (yes_no)
    buttons = cancel ? GEMB::YESNOCANCEL : GEMB::YESNO;
  else if (cancel)
    buttons = GEMB::OKCANCEL;
  const String text = String::FromUtf8(caption.empty() ? message : caption + "\n\n" + message);
  switch (GeOutString(text, buttons | GEMB::ICONEXCLAMATION)) {
    case GEMB_R::V_OK: return vlx::kAnswerOk;
    case GEMB_R::V_YES: return vlx::kAnswerYes;
    case GEMB_R::V_NO: return vlx::kAnswerNo;
    // Any other answer counts as cancel, so an unexpected result is not taken as consent.
    default: return vlx::kAnswerCancel;
  }
}

bool host_choose_directory(std::string& path, const std::string& prompt) {
  Filename chosen(String::FromUtf8(path));
  // The caller's path keeps its old value when no folder is chosen.
  if (!chosen.FileSelect(FILESELECTTYPE::ANYTHING, FILESELECT::DIRECTORY, String::FromUtf8(prompt))) return false;
  path = chosen.GetUtf8();
  return true;
}

}  // namespace

void install_host_services() {
  vlx::set_log_host_console([](const std::string& line) { GePrint(String::FromUtf8(line)); });
  vlx::HostWindowServices services;
  services.main_window = [] { return GetHostMainWindow(); };
  services.message_box = host_message_box;
  services.choose_directory = host_choose_directory;
  vlx::install_host_window_services(std::move(services));
}
