#include "Core/ui/host_main_window.h"

#include <gdk/gdk.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include "Core/ui/plugin_app.h"
#include "Core/ui/wx_string.h"
#include "Core/util/logger.h"
#include "Core/util/thread_id.h"
#include "c4d_general.h"
#include "host_window.h"

namespace vlx {

HostMainWindow::HostMainWindow(int mode) : mode_(mode) {
  if (!is_main_thread()) {
    log_message("HostMainWindow not in main thread", 3);
    return;
  }
  GdkWindow* host = GetHostMainWindow();
  if (!host) {
    log_message("HostMainWindow wxOSXGetMainWindow() == null, thread " +
                    std::to_string(static_cast<unsigned long>(current_thread_id())),
                3);
    return;
  }
  attached_ = Create(host);
  if (attached_) host_window_ = host;
}

HostMainWindow::~HostMainWindow() {
  // The toolkit hooks the host window's frame clock with this wrapper as the
  // handlers' data and, as the window is not its own, never unhooks them:
  // the host window's next layout would call into this object after it is
  // gone (an editor opened again after its predecessor and its parent were
  // destroyed). The handlers go with the wrapper.
  if (!host_window_) return;
  if (GdkFrameClock* clock = gdk_window_get_frame_clock(host_window_))
    g_signal_handlers_disconnect_matched(clock, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
}

namespace {

// The host's box for a question (the toolkit did not start): its buttons
// from the same flags, its answers as ours.
int ask_host(const std::string& caption, const std::string& message, unsigned flags) {
  const bool yes_no = flags & (kAnswerYes | kAnswerNo);
  const bool cancel = flags & kAnswerCancel;
  GEMB buttons = GEMB::OK;
  if (yes_no)
    buttons = cancel ? GEMB::YESNOCANCEL : GEMB::YESNO;
  else if (cancel)
    buttons = GEMB::OKCANCEL;
  const String text = String::FromUtf8(caption.empty() ? message : caption + "\n\n" + message);
  switch (GeOutString(text, buttons | GEMB::ICONEXCLAMATION)) {
    case GEMB_R::V_OK: return kAnswerOk;
    case GEMB_R::V_YES: return kAnswerYes;
    case GEMB_R::V_NO: return kAnswerNo;
    default: return kAnswerCancel;
  }
}

}  // namespace

void show_message(const std::string& caption, const std::string& message) {
  if (!wx_app_running()) {
    ask_host(caption, message, kAnswerOk);
    return;
  }
  HostMainWindow parent(0);
  wxMessageBox(to_wx_string(message), to_wx_string(caption), wxOK | wxCENTRE, &parent);
}

int ask_question(const std::string& caption, const std::string& message, unsigned flags) {
  if (!wx_app_running()) return ask_host(caption, message, flags);
  HostMainWindow parent(0);
  long style = wxCENTRE;
  if (flags & kAnswerOk) style |= wxOK;
  if (flags & kAnswerCancel) style |= wxCANCEL;
  if (flags & (kAnswerYes | kAnswerNo)) style |= wxYES_NO;
  if (flags & kQuestionNoDefault) style |= wxNO_DEFAULT;
  switch (wxMessageBox(to_wx_string(message), to_wx_string(caption), style, &parent)) {
    case wxYES: return kAnswerYes;
    case wxOK: return kAnswerOk;
    case wxNO: return kAnswerNo;
    default: return kAnswerCancel;
  }
}

bool choose_directory(std::string& path, const std::string& prompt) {
  if (!wx_app_running()) {
    Filename chosen(String::FromUtf8(path));
    if (!chosen.FileSelect(FILESELECTTYPE::ANYTHING, FILESELECT::DIRECTORY, String::FromUtf8(prompt))) return false;
    path = chosen.GetUtf8();
    return true;
  }
  HostMainWindow parent(0);
  wxDirDialog dialog(&parent, to_wx_string(prompt), to_wx_string(path), wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER,
                     wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
  if (dialog.ShowModal() == wxID_CANCEL) return false;
  path = dialog.GetPath().utf8_string();
  return true;
}

}  // namespace vlx
