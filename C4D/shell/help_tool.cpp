// The online-help command.
#include "C4D/common/plugin_registration.h"
#include "C4D/shell/update_check.h"

namespace {

// Opens the maker's online help in the web browser.
class HelpTool : public CommandData {
 public:
  Bool Execute(BaseDocument*, GeDialog*) override { return GeOpenHTML(String(kHelpPageUrl)); }
  Int32 GetState(BaseDocument*, GeDialog*) override { return CMD_ENABLED; }
};

}  // namespace

Bool RegisterHelpTool() {
  return register_resource_command(1024833, 10062, "icon_help.png", [] { return static_cast<CommandData*>(new HelpTool); });
}
