// The preview window's commands: the menu command that opens the window and
// the hidden one through which the host restores it in a saved layout.
#include "C4D/windows/preview_tool.h"

#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/windows/preview_dialog.h"

namespace {

class PreviewTool : public CommandData {
 public:
  Bool Execute(BaseDocument*, GeDialog*) override {
    PreviewDialog::instance().open_window();
    return true;
  }
  Int32 GetState(BaseDocument*, GeDialog*) override { return CMD_ENABLED; }
};

class PreviewDialogCommand : public CommandData {
 public:
  Bool RestoreLayout(void* secret) override {
    return PreviewDialog::instance().RestoreLayout(kPreviewDialogId, 0, secret);
  }
};

}  // namespace

Bool RegisterPreviewTool() {
  return register_resource_command(kPreviewToolId, 10071, "icon_preview.png",
                                   [] { return static_cast<CommandData*>(new PreviewTool); });
}

Bool RegisterPreviewDialogCommand() {
  if (!register_hidden_command(kPreviewDialogId, "Solvane Preview Dialog", new PreviewDialogCommand)) return false;
  PreviewDialog::instance();
  return true;
}

void shutdown_preview_dialog() {
  if (PreviewDialog* window = PreviewDialog::existing()) {
    window->join_timeout_ms = -1;  // the plug-in ends: wait for the render
    window->DestroyWindow();
  }
}

void restart_preview_dialog(bool force) {
  if (PreviewDialog* window = PreviewDialog::existing()) window->restart_preview(force);
}

void update_preview_camera(CameraObject* camera) {
  if (PreviewDialog* window = PreviewDialog::existing()) window->update_camera(camera);
}
