// The online-help command.
#include "C4D/plugin_registration.h"

namespace {
// The command's action (opening the online help) comes with the update and
// help commands; until then it is the host's default command.
class HelpTool : public CommandData {};
}  // namespace

Bool RegisterHelpTool() {
  return register_resource_command(1024833, 10062, "icon_help.png", [] { return static_cast<CommandData*>(new HelpTool); });
}
