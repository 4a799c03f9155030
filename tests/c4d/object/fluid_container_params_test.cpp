// The container's table of plain parameters, checked through a container
// made by the host stand-in: a new container holds every row's value, and
// every row read into a run's record reaches its member through its scale
// and conversion, for written values and for missing ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/object/fluid_container.h"
#include "C4D/object/fluid_container_params.h"
#include "c4d.h"
#include "host_stub.h"

namespace {

constexpr int kFps = 25;

struct ParamsTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    host_stub::set_resource_string(10000, "Fluid Container");
    ASSERT_TRUE(register_fluid_container());
    doc = GetActiveDocument();
    doc->SetFps(kFps);
  }
  BaseObject* add_container() {
    BaseObject* op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    return op;
  }
  // The record as a run reads it: prepare_upres for the up-resolution rows,
  // fill_sim_parameters for the others.
  vlx::SimulationParameters read(BaseObject* op, Reader reader) {
    auto* c = op->GetNodeData<C4DFluidContainer>();
    vlx::SimulationParameters p;
    p.start_frame.rate = vlx::Rational(kFps, 1);
    if (reader == Reader::kUpres)
      c->prepare_upres(p);
    else
      c->fill_sim_parameters(p, p);
    return p;
  }
  BaseDocument* doc = nullptr;
};

std::string name_of(const ContainerParameter& row) { return "parameter " + std::to_string(row.id); }

bool read_by(const ContainerParameter& row, Reader reader) {
  return row.reader == reader || row.reader == Reader::kRunAndUpres;
}

// What a member holds for the stored number x, by the rules of the
// conversions: reals at float precision, the frame rate and the scale, then
// the limit, the sign or the truncation.
double expected(const ContainerParameter& row, double x) {
  if (row.kind == ParameterKind::kFlag) return x != 0.0 ? 1.0 : 0.0;
  double v = row.kind == ParameterKind::kReal ? double(float(x)) : x;
  if (row.per_frame_rate) v *= kFps;
  v *= row.scale;
  switch (row.conversion) {
    case Conversion::kAsIs: break;
    case Conversion::kClamp: v = std::min(std::max(v, row.low), row.high); break;
    case Conversion::kPositive: v = std::max(v, 0.0); break;
    case Conversion::kTruncate: v = std::trunc(v); break;
    case Conversion::kTruncateAtLeastOne: v = std::max(std::trunc(v), 1.0); break;
  }
  if (row.member.single) v = double(float(v));
  return v;
}

void store(BaseContainer& bc, const ContainerParameter& row, double x) {
  if (row.kind == ParameterKind::kFlag)
    bc.SetBool(row.id, x != 0.0);
  else if (row.kind == ParameterKind::kInteger)
    bc.SetInt32(row.id, Int32(x));
  else
    bc.SetFloat(row.id, x);
}

TEST_F(ParamsTest, ANewContainerHoldsEveryRowsValueOnceUnderItsType) {
  const BaseContainer& bc = *add_container()->GetDataInstance();
  const std::set<Int32> computed = {kFcCustomRangeStart, kFcCustomRangeEnd, kFcTemperatureHalfLife,
                                    kFcDensityHalfLife, kFcBurnHalfLife};
  std::set<Int32> ids;
  for (const ContainerParameter& row : container_parameters()) {
    SCOPED_TRACE(name_of(row));
    EXPECT_TRUE(ids.insert(row.id).second) << "a second row";
    const GeData* d = bc.GetDataPointer(row.id);
    ASSERT_NE(d, nullptr);
    switch (row.kind) {
      case ParameterKind::kReal:
        EXPECT_EQ(d->GetType(), DA_REAL);
        EXPECT_EQ(bc.GetFloat(row.id), row.value[0]);
        break;
      case ParameterKind::kInteger:
        EXPECT_EQ(d->GetType(), DA_LONG);
        EXPECT_EQ(bc.GetInt32(row.id), Int32(row.value[0]));
        break;
      case ParameterKind::kFlag:
        EXPECT_EQ(bc.GetBool(row.id, row.value[0] == 0.0), row.value[0] != 0.0);
        break;
      case ParameterKind::kVector:
        EXPECT_EQ(bc.GetVector(row.id), Vector(row.value[0], row.value[1], row.value[2]));
        break;
      case ParameterKind::kTime:
        EXPECT_EQ(d->GetType(), DA_TIME);
        // The custom range takes the document's times and each half-life
        // follows from its rate after the table is written.
        if (!computed.count(row.id)) {
          EXPECT_EQ(bc.GetTime(row.id).Get(), row.value[0]);
        }
        break;
    }
  }
}

// Numbers that meet every conversion from both sides: negative, zero (a
// switch off), between 0 and 1, above every limit, not a whole number and
// one that a float cannot hold exactly.
TEST_F(ParamsTest, EveryRecordRowReachesItsMemberThroughItsConversion) {
  const double probes[] = {-2.75, 0.0, 0.37, 1.0, 1234.5, 0.1};
  int rows = 0;
  for (Reader reader : {Reader::kRun, Reader::kUpres}) {
    for (const ContainerParameter& row : container_parameters()) {
      if (!read_by(row, reader)) continue;
      ++rows;
      for (double x : probes) {
        SCOPED_TRACE(name_of(row) + (reader == Reader::kUpres ? " (up-res)" : " (run)") + " = " +
                     std::to_string(x));
        BaseObject* op = add_container();
        store(*op->GetDataInstance(), row, x);
        const vlx::SimulationParameters p = read(op, reader);
        EXPECT_EQ(record_member_value(row, p), expected(row, x));
      }
    }
  }
  EXPECT_GT(rows, 0);  // the table does drive the readers
}

TEST_F(ParamsTest, AMissingRecordRowReadsItsReadDefault) {
  for (Reader reader : {Reader::kRun, Reader::kUpres}) {
    for (const ContainerParameter& row : container_parameters()) {
      if (!read_by(row, reader)) continue;
      SCOPED_TRACE(name_of(row) + (reader == Reader::kUpres ? " (up-res)" : " (run)"));
      BaseObject* op = add_container();
      ASSERT_TRUE(op->GetDataInstance()->RemoveData(row.id));
      const vlx::SimulationParameters p = read(op, reader);
      EXPECT_EQ(record_member_value(row, p), expected(row, row.read_default));
    }
  }
}

}  // namespace
