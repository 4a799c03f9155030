#include "Core/ui/host_main_window.h"

#include <gdk/gdk.h>

#include <utility>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>

#include "Core/ui/plugin_app.h"
#include "Core/ui/wx_string.h"
#include "Core/util/logger.h"
#include "Core/util/thread_id.h"

namespace vlx {

namespace {

// Installed and read on the main thread only.
HostWindowServices& services() {
  static HostWindowServices* s = new HostWindowServices;
  return *s;
}

// The host's own box (the toolkit is not running); Cancel without one.
int ask_host(const std::string& caption, const std::string& message, unsigned flags) {
  const auto& box = services().message_box;
  return box ? box(caption, message, flags) : kAnswerCancel;
}

}  // namespace

void install_host_window_services(HostWindowServices s) { services() = std::move(s); }

HostMainWindow::HostMainWindow(int mode) : mode_(mode) {
  if (!is_main_thread()) {
    log_message("HostMainWindow not in main thread", LogLevel::Error);
    return;
  }
  const wxNativeContainerWindowHandle host = services().main_window ? services().main_window() : nullptr;
  if (!host) {
    log_message("HostMainWindow wxOSXGetMainWindow() == null, thread " +
                    std::to_string(static_cast<unsigned long>(current_thread_id())),
                LogLevel::Error);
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
    const auto& chooser = services().choose_directory;
    return chooser && chooser(path, prompt);
  }
  HostMainWindow parent(0);
  wxDirDialog dialog(&parent, to_wx_string(prompt), to_wx_string(path), wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER,
                     wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
  if (dialog.ShowModal() == wxID_CANCEL) return false;
  path = dialog.GetPath().utf8_string();
  return true;
}

}  // namespace vlx
