#pragma once
// The fluid container's parameters that hold a plain value (a real, an
// integer, a flag, a vector or a time): one table of their ids, the value a
// new container gets, and, for the settings of a run, the member of the
// run's record that each fills with its scale, its conversion and the value
// read for a missing parameter. set_parameter_defaults writes the defaults
// and prepare_upres and fill_sim_parameters read the members through it;
// what needs more than a scale and a conversion (curves, channel choices,
// directions, schemes, the turbulence, the couplings) is read in code.
#include <span>
#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/simulation_parameters.h"
#include "c4d.h"

enum class ParameterKind { kReal, kInteger, kFlag, kVector, kTime };

// How a read value x (after its scale) reaches its member.
enum class Conversion {
  kAsIs,                 // x
  kClamp,                // x limited to [low, high]
  kPositive,             // x, 0 when not positive
  kTruncate,             // x truncated to an integer
  kTruncateAtLeastOne,   // x truncated to an integer, at least 1
};

// Which of the container's readers takes the parameter into the record.
enum class Reader { kNone, kRun, kUpres, kRunAndUpres };

// The member of the run's record that a parameter fills: one of the record
// members, or a member of the parameters of one channel.
struct RecordMember {
  double vlx::SimulationParameters::*real = nullptr;
  float vlx::SimulationParameters::*single = nullptr;
  int32_t vlx::SimulationParameters::*integer = nullptr;
  bool vlx::SimulationParameters::*flag = nullptr;
  const std::string* channel = nullptr;
  double vlx::ChannelParameters::*channel_real = nullptr;
};

struct ContainerParameter {
  Int32 id;
  ParameterKind kind;
  // The value a new container gets: the number (reals, integers, flags; a
  // time in seconds) or the vector's components.
  double value[3] = {0.0, 0.0, 0.0};
  // Where a run's record takes it; kNone: the record does not.
  Reader reader = Reader::kNone;
  RecordMember member = {};
  // x = value read (reals as floats, widened) x scale, and also x the run's
  // frame rate where per_frame_rate is set; then the conversion.
  double scale = 1.0;
  bool per_frame_rate = false;
  Conversion conversion = Conversion::kAsIs;
  double low = 0.0, high = 0.0;
  // The value read when the parameter is missing (an older scene).
  double read_default = 0.0;
};

// Every row, in the order set_parameter_defaults writes them.
std::span<const ContainerParameter> container_parameters();

// Writes the value of every row into a container's parameters.
void write_parameter_defaults(BaseContainer& bc);

// Reads the rows of `reader` (kRun or kUpres; rows of kRunAndUpres belong to
// both) into the record; `frame_rate` is the run's frames per second.
void read_record_parameters(const BaseContainer& bc, Reader reader, double frame_rate,
                            vlx::SimulationParameters& record);

// The record member of a row as a number (flags as 0 and 1).
double record_member_value(const ContainerParameter& row, const vlx::SimulationParameters& record);
