/*
 * Delivers input values on demand: a caller gets a handler for an input port from its node,
 * calculates it, then reads the typed value from the handler's port. Calculate is the step that
 * moves a value into the port, so a read before it sees what the port held earlier. The node owns
 * its ports and handlers, and a handler only points at its port. Each handler counts as live until
 * it is given back.
 */
#include "c4d_graphview.h"

#include <algorithm>

#include "host_state.h"

Bool GvRun::AddNodeToCalculationTable(GvNode* node, Bool) {
  if (!node) return false;
  // A node added again in the same run keeps its first place in the table, and the repeat still
  // answers true.
  if (std::find(calculation_table.begin(), calculation_table.end(), node) == calculation_table.end())
    calculation_table.push_back(node);
  return true;
}

Bool GvPort::GetObject(BaseList2D*& object, GvRun*) const {
  // Cleared before the checks, so a failed read leaves null here, while the other getters leave
  // their target untouched.
  object = nullptr;
  if (fail_read || value.GetType() != DA_ALIASLINK) return false;
  object = value.GetLinkAtom(nullptr);
  return true;
}

Bool GvPort::GetVector(Vector& v, GvRun*) const {
  if (fail_read || value.GetType() != DA_VECTOR) return false;
  v = value.GetVector();
  return true;
}

Bool GvPort::GetFloat(Float& v, GvRun*) const {
  if (fail_read || value.GetType() != DA_REAL) return false;
  v = value.GetFloat();
  return true;
}

Bool GvPort::GetBool(Bool& v, GvRun*) const {
  // Booleans travel as integer values, so a port holding any DA_LONG passes.
  if (fail_read || value.GetType() != DA_LONG) return false;
  v = value.GetBool();
  return true;
}

Bool GvPort::GetData(GeData& v, Int32, GvRun*) const {
  if (fail_read) return false;
  v = value;
  return true;
}

Bool GvPort::SetVector(const Vector& v, GvRun*) {
  value = GeData(v);
  return true;
}

Bool GvPort::SetFloat(Float v, GvRun*) {
  value = GeData(v);
  return true;
}

Bool GvValue::Calculate(GvNode* node, GvPortIO, GvRun*, GvCalc*, Int32, BaseTime*) {
  if (!node || !port_) return false;
  // A failure set for this id returns before the port is touched, which therefore keeps its
  // earlier value.
  const auto fail = node->failing_calculation.find(port_->GetMainID());
  if (fail != node->failing_calculation.end() && fail->second) return false;
  // An unconnected input takes the node's parameter of its id.
  if (port_->connected) {
    port_->value = port_->source;
  } else {
    // With neither connection nor parameter the port is reset to an empty value and the
    // calculation still succeeds.
    const GeData* own = node->GetOperatorContainer()->GetDataPointer(port_->GetMainID());
    port_->value = own ? *own : GeData();
  }
  return true;
}

GvPort* GvValue::GetPort(Int32 index) const { return index == 0 && !hide_port_ ? port_ : nullptr; }

GvNode* GvNode::Alloc(Int32 id) {
  const host_stub::detail::PluginClass* pc = host_stub::detail::plugin_class(id);
  if (!pc || pc->kind != "operator") return nullptr;
  return with_plugin_data(new GvNode(id));
}

// Runs before the ports and handlers are destroyed, since members go after the destructor's body.
GvNode::~GvNode() { free_plugin_data(); }

GvPort* GvNode::GetInPortFirstMainID(Int32 id) const {
  for (const auto& p : ports_)
    if (p->GetIO() == GV_PORT_INPUT && p->GetMainID() == id) return p.get();
  return nullptr;
}

GvPort* GvNode::GetOutPortFirstMainID(Int32 id) const {
  for (const auto& p : ports_)
    if (p->GetIO() == GV_PORT_OUTPUT && p->GetMainID() == id) return p.get();
  return nullptr;
}

GvValue* GvNode::AllocCalculationHandler(Int32 main_id, GvCalc*, GvRun*, Int32) {
  const auto none = no_handler.find(main_id);
  if (none != no_handler.end() && none->second) return nullptr;
  GvPort* port = GetInPortFirstMainID(main_id);
  if (!port) return nullptr;
  const auto portless = portless_handler.find(main_id);
  const bool without_port = portless != portless_handler.end() && portless->second;
  // Held by pointer, so handlers given out earlier stay valid when the vector grows.
  handlers_.push_back(std::unique_ptr<GvValue>(new GvValue(port, without_port)));
  ++live_handlers_;
  return handlers_.back().get();
}

void GvNode::FreeCalculationHandler(GvValue*& value) {
  if (!value) return;
  // The pointer is only compared with the node's own handlers; an unknown one is not deleted or
  // counted, but is still set to null.
  const auto it = std::find_if(handlers_.begin(), handlers_.end(), [&](const auto& h) { return h.get() == value; });
  if (it != handlers_.end()) {
    handlers_.erase(it);
    --live_handlers_;
  }
  value = nullptr;
}

C4DAtom* GvNode::GetClone(COPYFLAGS, AliasTrans*) const { return nullptr; }

GvPort* GvNode::add_in_port(Int32 main_id) {
  // The port's address must stay fixed as ports are added, because handlers keep it.
  ports_.push_back(std::unique_ptr<GvPort>(new GvPort(main_id, GV_PORT_INPUT)));
  return ports_.back().get();
}

GvPort* GvNode::add_out_port(Int32 main_id) {
  ports_.push_back(std::unique_ptr<GvPort>(new GvPort(main_id, GV_PORT_OUTPUT)));
  return ports_.back().get();
}
