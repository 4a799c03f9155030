// The manual update-check command.
#include "C4D/common/plugin_registration.h"
#include "C4D/shell/update_check.h"

namespace {

// Runs the manual check, which answers the user itself, also when it fails.
class UpdateCheckTool : public CommandData {
 public:
  Bool Execute(BaseDocument*, GeDialog*) override {
    start_update_check(true);
    return true;
  }
  Int32 GetState(BaseDocument*, GeDialog*) override { return CMD_ENABLED; }
};

}  // namespace

Bool RegisterUpdateCheckTool() {
  return register_resource_command(1024925, 10069, "icon_update.png",
                                   [] { return static_cast<CommandData*>(new UpdateCheckTool); });
}
