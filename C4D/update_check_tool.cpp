// The manual update-check command.
#include "C4D/plugin_registration.h"

namespace {
// The command's action (the manual update check) comes with the update
// check; until then it is the host's default command.
class UpdateCheckTool : public CommandData {};
}  // namespace

Bool RegisterUpdateCheckTool() {
  return register_resource_command(1024925, 10069, "icon_update.png",
                                   [] { return static_cast<CommandData*>(new UpdateCheckTool); });
}
