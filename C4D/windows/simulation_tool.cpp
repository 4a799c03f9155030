// The simulation commands: open the simulation window, start a run of one
// of four kinds, stop the run, and the hidden command under which the host
// restores the window from a saved layout. They hold no state: each acts on
// the one simulation window (made on first use).
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/windows/simulation_dialog.h"

namespace {

class OpenSimDialogTool : public CommandData {
 public:
  Bool Execute(BaseDocument*, GeDialog*) override { return SimulationDialog::instance().open_window(); }
  Int32 GetState(BaseDocument*, GeDialog*) override { return CMD_ENABLED; }
};

// A start of `kind`, continuing a stopped run when `continue_run`.
template <GUISimMode kind, bool continue_run>
class StartTool : public CommandData {
 public:
  Bool Execute(BaseDocument* doc, GeDialog*) override {
    return SimulationDialog::instance().start(doc, continue_run, kind);
  }
  Int32 GetState(BaseDocument*, GeDialog*) override { return CMD_ENABLED; }
};
using SimulationTool = StartTool<kSimulate, false>;
using InteractiveSimTool = StartTool<kInteractive, false>;
using UpresTool = StartTool<kUpresolution, false>;

class ContinueTool : public StartTool<kSimulate, true> {
 public:
  Int32 GetState(BaseDocument*, GeDialog*) override { return has_last_sim_state() ? CMD_ENABLED : 0; }
};

class StopSimTool : public CommandData {
 public:
  Bool Execute(BaseDocument*, GeDialog*) override {
    SimulationDialog::instance().stop(false);
    return true;
  }
  Int32 GetState(BaseDocument*, GeDialog*) override {
    return SimulationDialog::instance().simulation_running() ? CMD_ENABLED : 0;
  }
};

class SimulationDialogCommand : public CommandData {
 public:
  Bool RestoreLayout(void* secret) override {
    return SimulationDialog::instance().RestoreLayout(kSimulationDialogId, 0, secret);
  }
};

template <class T>
CommandData* make() {
  return new T;
}

}  // namespace

Bool RegisterOpenSimDialogTool() {
  return register_resource_command(1027729, 10117, "icon_sim_window.png", make<OpenSimDialogTool>);
}
Bool RegisterSimulationTool() {
  return register_resource_command(1023994, 10042, "icon_start.png", make<SimulationTool>);
}
Bool RegisterInteractiveSimTool() {
  return register_resource_command(1023852, 10139, "icon_start.png", make<InteractiveSimTool>);
}
Bool RegisterUpresTool() {
  return register_resource_command(1027554, 10108, "icon_upres.png", make<UpresTool>);
}
Bool RegisterStopSimTool() {
  return register_resource_command(1025073, 10140, "icon_continue.png", make<StopSimTool>);
}
Bool RegisterContinueTool() {
  return register_resource_command(1027553, 10107, "icon_continue.png", make<ContinueTool>);
}

Bool RegisterSimulationDialogCommand() {
  SimulationDialog::instance();
  return register_hidden_command(kSimulationDialogId, "Solvane Simulation Dialog", new SimulationDialogCommand);
}
