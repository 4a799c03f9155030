#pragma once
// Answers for the toolkit's modal dialogs through its dialog test hook
// (wxTEST_DIALOG): failures of the hook become test failures, and the
// answers record what each dialog showed.
#include <gtest/gtest.h>

#include <string>

class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>

#include "Core/ui/host_main_window.h"

class GTestModalHook : public wxTestingModalHook {
 public:
  GTestModalHook(const char* file, int line, const char* func) : wxTestingModalHook(file, line, func) {}

 protected:
  void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_string(); }
};

namespace test_support {

struct DialogSeen {
  std::string caption;
  std::string message;
  long style = 0;
  // Whether the parent was the wrapper of the host's main window (with mode
  // 0), attached to that window. The wrapper is gone after the call.
  bool host_parent = false;
  bool attached = false;

  void see_parent(wxWindow* parent) {
    auto* host = dynamic_cast<vlx::HostMainWindow*>(parent);
    host_parent = host && host->mode() == 0;
    attached = host && host->attached();
  }
};

// Presses the button `id` of the next message box.
class AnswerMessageBox : public wxExpectModalBase<wxMessageDialog, AnswerMessageBox> {
 public:
  AnswerMessageBox(int id, DialogSeen* seen) : id_(id), seen_(seen) {}

 protected:
  int OnInvoked(wxMessageDialog* d) const override {
    *seen_ = {d->GetCaption().utf8_string(), d->GetMessage().utf8_string(), d->GetMessageDialogStyle()};
    seen_->see_parent(d->GetParent());
    return id_;
  }

 private:
  int id_;
  DialogSeen* seen_;
};

// Chooses `path` in the next folder chooser, or cancels it when empty.
class AnswerDirDialog : public wxExpectModalBase<wxDirDialog, AnswerDirDialog> {
 public:
  AnswerDirDialog(const std::string& path, DialogSeen* seen) : path_(path), seen_(seen) {}

 protected:
  int OnInvoked(wxDirDialog* d) const override {
    *seen_ = {std::string(), d->GetMessage().utf8_string(), d->GetWindowStyle()};
    seen_->see_parent(d->GetParent());
    if (path_.empty()) return wxID_CANCEL;
    // What the user's choice leaves in the dialog.
    d->wxDirDialogBase::SetPath(wxString::FromUTF8(path_));
    return wxID_OK;
  }

 private:
  std::string path_;
  DialogSeen* seen_;
};

}  // namespace test_support
