// The preview window's commands.
#include "C4D/preview_tool.h"

#include "C4D/plugin_registration.h"

namespace {
// The commands' actions work on the preview window, which comes with the
// simulation control; until then they are the host's default commands.
class PreviewTool : public CommandData {};
class PreviewDialogCommand : public CommandData {};
}  // namespace

Bool RegisterPreviewTool() {
  return register_resource_command(1025022, 10071, "icon_preview.png", [] { return static_cast<CommandData*>(new PreviewTool); });
}

Bool RegisterPreviewDialogCommand() {
  return register_hidden_command(1025020, "Solvane Preview Dialog", new PreviewDialogCommand);
}

// No preview window object exists until the preview window is built.
void shutdown_preview_dialog() {}
void restart_preview_dialog(bool) {}
