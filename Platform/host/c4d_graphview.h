#pragma once
// Stand-in of the host SDK: node graphs. A node (GvNode) of a registered
// operator carries the operator's plug-in data (GvOperatorData) and its
// ports; the host calculates a graph in runs (GvRun) of a calculation
// (GvCalc: the document, the current time and the time step), asking each
// node for the values of its output ports. An operator reads an input by
// allocating the port's calculation handler (GvValue), calculating it and
// reading the typed value from the handler's port.
//
// The stand-in's inputs hold the value their incoming connection delivers
// (an unconnected input the node's parameter of the port's id); tests set
// it, connect or disconnect the port and make single steps fail.
#include <map>
#include <memory>
#include <vector>

#include "c4d_baselist.h"
#include "c4d_gedata.h"

class BaseDocument;
class GvNode;
class GvPort;
class GvRun;

enum GvPortIO : Int32 { GV_PORT_INVALID = 0, GV_PORT_INPUT = 1, GV_PORT_OUTPUT = 2 };

// The value types of node ports.
enum : Int32 { ID_GV_VALUE_TYPE_NONE = 0 };

// One calculation of a graph.
class GvCalc {
 public:
  GvCalc() = default;
  GvCalc(BaseDocument* document, const BaseTime& current, const BaseTime& step)
      : document(document), time(current), delta(step) {}
  BaseDocument* GetDocument() const { return document; }

  BaseDocument* document = nullptr;
  // The calculation's current time, and its time step.
  BaseTime time;
  BaseTime delta;
};

// One run of a calculation.
class GvRun {
 public:
  // Has the node calculated in this run (its answer true).
  Bool AddNodeToCalculationTable(GvNode* node, Bool force);
  // Reports a calculation error (the host's error code) on the run.
  void SetError(Int32 error) { errors.push_back(error); }

  // --- Stand-in ---------------------------------------------------------------
  std::vector<GvNode*> calculation_table;
  std::vector<Int32> errors;
};

class GvPort {
 public:
  Int32 GetMainID() const { return main_id_; }
  GvPortIO GetIO() const { return io_; }
  // The typed value the port holds; false when it holds no such value (or
  // reading was made to fail).
  Bool GetObject(BaseList2D*& object, GvRun* run) const;
  Bool GetVector(Vector& v, GvRun* run) const;
  Bool GetFloat(Float& v, GvRun* run) const;
  Bool GetBool(Bool& v, GvRun* run) const;
  // Any value; for a custom value `type` is its type id.
  Bool GetData(GeData& v, Int32 type, GvRun* run) const;
  Bool SetVector(const Vector& v, GvRun* run);
  Bool SetFloat(Float v, GvRun* run);
  Bool IsIncomingConnected() const { return connected; }

  // --- Stand-in ---------------------------------------------------------------
  // The value the port holds (an output's result; an input's after its
  // calculation).
  GeData value;
  // What an input's incoming connection delivers when it is calculated.
  GeData source;
  bool connected = false;
  bool fail_read = false;

 private:
  friend class GvNode;
  GvPort(Int32 main_id, GvPortIO io) : main_id_(main_id), io_(io) {}
  Int32 main_id_;
  GvPortIO io_;
};

// The calculation handler of one input port of a node.
class GvValue {
 public:
  // Calculates the input for the run: the port then holds what its
  // connection delivers, or without a connection the node's parameter of
  // the port's id. `index` is the port's index, `time` none.
  Bool Calculate(GvNode* node, GvPortIO io, GvRun* run, GvCalc* calc, Int32 index = 0, BaseTime* time = nullptr);
  // The handler's port; null beyond its ports.
  GvPort* GetPort(Int32 index = 0) const;

 private:
  friend class GvNode;
  GvValue(GvPort* port, bool hide_port) : port_(port), hide_port_(hide_port) {}
  GvPort* port_;
  bool hide_port_;
};

// The plug-in side of a node operator. Virtual operations in the order of
// the host's table; each default is the host's own behaviour.
class GvOperatorData : public NodeData {
 public:
  virtual const String GetText(GvNode* /*node*/) { return String(); }
  virtual const String GetTitle(GvNode* /*node*/) { return String(); }
  virtual Bool InitCalculation(GvNode* /*node*/, GvCalc* /*calc*/, GvRun* /*run*/) { return true; }
  virtual void FreeCalculation(GvNode* /*node*/, GvCalc* /*calc*/) {}
  virtual Bool Calculate(GvNode* /*node*/, GvPort* /*port*/, GvRun* /*run*/, GvCalc* /*calc*/) { return false; }
  virtual Bool AddToCalculationTable(GvNode* /*node*/, GvRun* /*run*/) { return false; }
  virtual Bool SetRecalculate(GvNode* /*node*/, GvPort* /*port*/, GvRun* /*run*/, Bool /*force*/) { return false; }
};

class GvNode : public BaseList2D {
 public:
  // Stand-in: a node of the registered operator `id`, its operator data
  // made and Init run; null when no such operator is registered or its
  // Init refuses.
  static GvNode* Alloc(Int32 id);
  static void Free(GvNode*& node) {
    delete node;
    node = nullptr;
  }
  ~GvNode() override;

  GvOperatorData* GetOperatorData() const { return static_cast<GvOperatorData*>(GetNodeData()); }
  // The node's parameters, which its ports' unconnected values read.
  BaseContainer* GetOperatorContainer() { return GetDataInstance(); }
  // The first input or output port of the main id; null when there is none.
  GvPort* GetInPortFirstMainID(Int32 id) const;
  GvPort* GetOutPortFirstMainID(Int32 id) const;
  // The calculation handler of the input port `main_id` (`singleport` -1:
  // the first port of that id); null when the node has no such input.
  GvValue* AllocCalculationHandler(Int32 main_id, GvCalc* calc, GvRun* run, Int32 singleport);
  void FreeCalculationHandler(GvValue*& value);

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

  // --- Stand-in ---------------------------------------------------------------
  GvPort* add_in_port(Int32 main_id);
  GvPort* add_out_port(Int32 main_id);
  // Handlers allocated and not freed.
  int live_handlers() const { return live_handlers_; }
  // Make the handler of that input unavailable, or its calculation fail.
  std::map<Int32, bool> no_handler;
  std::map<Int32, bool> failing_calculation;
  // A handler whose port is missing (GetPort gives null).
  std::map<Int32, bool> portless_handler;

 private:
  explicit GvNode(Int32 id) : BaseList2D(id) {}
  std::vector<std::unique_ptr<GvPort>> ports_;
  std::vector<std::unique_ptr<GvValue>> handlers_;
  int live_handlers_ = 0;
};
