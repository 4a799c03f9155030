// The simulation commands.
#include "C4D/plugin_registration.h"

namespace {
// The commands' actions work on the simulation window, which comes with the
// simulation control; until then they are the host's default commands.
class OpenSimDialogTool : public CommandData {};
// These types have no members of their own and take their behaviour from CommandData; they serve
// to give make a distinct class for each command.
class SimulationTool : public CommandData {};
class InteractiveSimTool : public CommandData {};
class UpresTool : public CommandData {};
class StopSimTool : public CommandData {};
class ContinueTool : public CommandData {};
class SimulationDialogCommand : public CommandData {};

// Passed as a function, so the object is created when the factory is called and not when the
// command is registered.
template <class T>
CommandData* make() {
  return new T;
}
}  // namespace

// PluginStart calls these functions through kRows, where a false from one of them ends the start.
Bool RegisterOpenSimDialogTool() { return register_resource_command(1027729, 10117, "icon_sim_window.png", make<OpenSimDialogTool>); }
Bool RegisterSimulationTool() { return register_resource_command(1023994, 10042, "icon_start.png", make<SimulationTool>); }
Bool RegisterInteractiveSimTool() {
  return register_resource_command(1023852, 10139, "icon_start.png", make<InteractiveSimTool>);
}
Bool RegisterUpresTool() { return register_resource_command(1027554, 10108, "icon_upres.png", make<UpresTool>); }
Bool RegisterStopSimTool() { return register_resource_command(1025073, 10140, "icon_continue.png", make<StopSimTool>); }
Bool RegisterContinueTool() { return register_resource_command(1027553, 10107, "icon_continue.png", make<ContinueTool>); }

Bool RegisterSimulationDialogCommand() {
  // Unlike the commands above, this one is handed over as a finished object, created at
  // registration.
  return register_hidden_command(1023906, "Solvane Simulation Dialog", new SimulationDialogCommand);
}
