// The render record of a fluid container for one viewport draw: the frame
// from the cache or the live preview, the boxes, the signature, the display
// switches, the colour tables, the opacity curve and the value mapping.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "Core/rendering/transfer_tables.h"
#include "support/container_fixture.h"
#include "support/log_lines.h"

namespace {

using test_support::PreviewContainerFixture;
using test_support::two_knot_gradient;
using test_support::LogMark;

// FNV-1 written out: multiply by the prime, then xor the byte.
uint64_t fnv1(const std::string& bytes) {
  // Unsigned overflow wraps modulo 2^64, which the hash relies on. The loop variable is unsigned
  // char so that a byte of 0x80 or more is not sign-extended into the upper bits by the xor.
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) h = (h * 0x100000001b3ull) ^ b;
  return h;
}
std::string bytes_of(int32_t frame, double time) {
  std::string s(12, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((uint32_t(frame) >> (8 * i)) & 0xff);
  uint64_t t;
  std::memcpy(&t, &time, 8);
  for (int i = 0; i < 8; ++i) s[size_t(4 + i)] = char((t >> (8 * i)) & 0xff);
  return s;
}

// Takes one low and one high bound for all three axes, so it only suits cubic boxes. The tolerance
// leaves room for a voxel size held as float: 0.1f is off by about 1.5e-9, which grows to about
// 1.4e-8 over 9.5 voxels.
void expect_box(const vlx::AABBoxT<double, 3>& b, double lo, double hi) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(b.min[a], lo, 1e-7) << a;
    EXPECT_NEAR(b.max[a], hi, 1e-7) << a;
  }
}

// An empty box is inverted, with its minimum at the largest double and its maximum at the lowest.
// These are exact sentinels, hence the comparison without tolerance.
void expect_empty(const vlx::AABBoxT<double, 3>& b) {
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(b.min[a], std::numeric_limits<double>::max());
    EXPECT_EQ(b.max[a], -std::numeric_limits<double>::max());
  }
}

struct RecordTest : PreviewContainerFixture {};

TEST_F(RecordTest, CachedFrameGivesBoxesSignatureAndField) {
  write_frame(0);
  set_frame(0);
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetBool(kFcDrawBox, true);
  bc.SetBool(kFcDisplayLinearFilter, false);
  Matrix m;  // a quarter turn about x, moved
  m.v2 = Vector(0, 0, 1);
  m.v3 = Vector(0, -1, 0);
  m.off = Vector(10, 20, 30);
  op->SetMg(m);
  // Marked after the setup, so that only lines logged while the record is built count.
  LogMark mark;
  const C4DContainerRenderInfo r(op);
  EXPECT_TRUE(mark.since().empty());
  ASSERT_EQ(r.container, container());
  EXPECT_EQ(r.frame, 0);
  EXPECT_EQ(r.channel_name, "density");
  EXPECT_EQ(r.cache_dir, container()->get_cache(false)->get_directory());
  EXPECT_FLOAT_EQ(r.voxel_size, 0.1f);
  EXPECT_FLOAT_EQ(r.data_voxel_size, 0.1f);
  // Voxels 0 .. 9 at 0.1: the boxes reach half a voxel beyond.
  expect_box(r.container_box, -0.05, 0.95);
  expect_box(r.data_box, -0.05, 0.95);
  EXPECT_TRUE(r.has_data);
  ASSERT_TRUE(r.field.has_data());
  EXPECT_EQ(r.field.nx(), 10);
  // The hashed order is channel name, cache directory, frame, time. A cached frame goes in with
  // time 0; only a live preview brings a time of its own.
  EXPECT_EQ(r.signature, fnv1("density" + r.cache_dir + bytes_of(0, 0.0)));
  EXPECT_EQ(r.signature, r.compute_signature());
  EXPECT_TRUE(r.show_boxes);
  EXPECT_FALSE(r.linear_filter);
  // Neither the slice mode nor the slice density is set in this test, so 3 and 1.0 are what an
  // untouched container gives.
  EXPECT_EQ(r.slice_mode, 3);
  EXPECT_FLOAT_EQ(r.slices_per_voxel, 1.0f);
  // The object's matrix in metres seen through the z mirror: S M S with
  // S = diag(1, 1, -1), the offset in metres with z negated.
  const double want[4][4] = {{1, 0, 0, 0.1}, {0, 0, 1, 0.2}, {0, -1, 0, -0.3}, {0, 0, 0, 1}};
  // The columns of M are (1,0,0), (0,0,1) and (0,-1,0). S M S flips the entries that lie in the
  // third row or the third column but not in both, so the -1 in row 1 becomes 1 and the 1 in row 2
  // becomes -1. The offset (10, 20, 30) cm becomes (0.1, 0.2, -0.3) m.
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(r.transform[row][c], want[row][c], 1e-12) << row << c;
}

TEST_F(RecordTest, AFramePastTheCacheHasNoFieldButItsOwnSignature) {
  write_frame(0);
  // Only frame 0 was written. The record still carries the requested frame number, and as that
  // number is hashed, frames 5 and 6 differ in signature although neither has data.
  set_frame(5);
  const C4DContainerRenderInfo past(op);
  EXPECT_EQ(past.frame, 5);
  EXPECT_FALSE(past.cache_dir.empty());
  EXPECT_FALSE(past.has_data);
  EXPECT_FALSE(past.field.has_data());
  expect_empty(past.data_box);
  expect_box(past.container_box, -0.05, 0.95);  // still there
  set_frame(6);
  const C4DContainerRenderInfo later(op);
  EXPECT_NE(later.signature, past.signature);
}

TEST_F(RecordTest, ObjectsThatAreNoContainerOrSwitchedOffKeepTheInitialRecord) {
  struct Case {
    const char* name;
    BaseObject* object;
    int lines;
  };
  BaseObject* other = BaseObject::Alloc(5140);
  doc->InsertObject(other, nullptr);
  write_frame(0);
  // Frame 0 is in the cache, so the blank record of the second case comes from the switch and not
  // from missing data.
  op->SetDeformMode(false);
  for (const Case& c : {Case{"another object type", other, 1}, Case{"switched off", op, 0}}) {
    SCOPED_TRACE(c.name);
    LogMark mark;
    const C4DContainerRenderInfo r(c.object);
    // The field lines serves as a yes or no here: a wrong object type logs exactly this one
    // message, while a container that is switched off stays silent.
    EXPECT_EQ(mark.since(), c.lines ? std::vector<std::string>{"ContainerRenderInfo: unexpected object type"}
                                    : std::vector<std::string>{});
    EXPECT_EQ(r.container, nullptr);
    EXPECT_EQ(r.frame, -1);
    EXPECT_FALSE(r.field.has_data());
    expect_empty(r.container_box);
    expect_empty(r.data_box);
    EXPECT_EQ(r.signature, 0u);
  }
}

TEST_F(RecordTest, DisplayModesChooseSlicesAndTheSingleSlice) {
  write_frame(0);
  struct Case {
    const char* name;
    Int32 mode, axis;
    double position;
    bool has_data;
    float density, slice_position;
    int32_t slice_mode;
  };
  // The expected slice positions fit (position + 1) / 2, held at 0 from below: 0.5 gives 0.75, and
  // -3 gives -1, hence 0. The axis matters only in slice mode: 1348 yields slice mode 0 there but
  // leaves 3 in the volume case. The slice density of 2.5 reaches the record only in the volume
  // case.
  const Case cases[] = {
      {"off", 1336, 0, 0.0, false, 0.0f, 0.0f, 3},
      {"volume", 1345, 1348, 0.5, true, 2.5f, 0.0f, 3},
      {"slice along the view axis", 1337, 1348, 0.5, true, 0.0f, 0.75f, 0},
      {"slice on another axis, clamped", 1337, 1347, -3.0, true, 0.0f, 0.0f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one container, so each sets all the parameters that the table varies;
    // otherwise a value would carry over from the case before.
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetInt32(kFcDisplayMode, c.mode);
    bc.SetInt32(kFcSliceOrientation, c.axis);
    bc.SetFloat(kFcSlicePosition, c.position);
    bc.SetFloat(kFcSliceDensity, 2.5);
    const C4DContainerRenderInfo r(op);
    EXPECT_EQ(r.has_data, c.has_data);
    EXPECT_EQ(r.field.has_data(), c.has_data);  // display off takes no field
    EXPECT_FLOAT_EQ(r.slices_per_voxel, c.density);
    EXPECT_FLOAT_EQ(r.slice_position, c.slice_position);
    EXPECT_EQ(r.slice_mode, c.slice_mode);
  }
}

TEST_F(RecordTest, ValueMappingOfTheChannelGradient) {
  struct Case {
    const char* name;
    double lo, hi;
    Int32 channel, mode;
    float scale, offset;
  };
  // The mapping is scale = 1 / (high - low) and offset = -low * scale, with the ends put in order
  // first: 0.25 and 0.75 give 2 and -0.5 either way round. Equal ends count as a width of 2^-52,
  // so the scale is 2^52 and the offset -0.5 * 2^52. Channel 1144 in the volume display gets the
  // fixed pair -1 and 0 instead.
  const Case cases[] = {
      {"equal ends", 0.5, 0.5, 1097, 1345, 4503599627370496.0f, -2251799813685248.0f},
      {"range", 0.25, 0.75, 1097, 1345, 2.0f, -0.5f},
      {"swapped range", 0.75, 0.25, 1097, 1345, 2.0f, -0.5f},
      {"solid in the volume display", 0.25, 0.75, 1144, 1345, -1.0f, 0.0f},
      {"solid as a slice", 0.25, 0.75, 1144, 1337, 2.0f, -0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetFloat(kFcValueRangeLow, c.lo);
    bc.SetFloat(kFcValueRangeHigh, c.hi);
    bc.SetInt32(kFcDisplayChannel, c.channel);
    bc.SetInt32(kFcDisplayMode, c.mode);
    bc.SetFloat(kFcDisplayDensityScale, 7.0);
    const C4DContainerRenderInfo r(op);
    // Exact comparison works because the expected scales and offsets are zero or signed powers of
    // two, which a float holds without rounding.
    EXPECT_EQ(r.value_scale, c.scale);
    EXPECT_EQ(r.value_offset, c.offset);
    EXPECT_FLOAT_EQ(r.opacity, 7.0f);
    EXPECT_EQ(r.opacity_spline, nullptr);
  }
}

TEST_F(RecordTest, ShadingDisplaysTakeCurveOpacityAndColours) {
  BaseContainer& bc = *op->GetDataInstance();
  // The two gradients differ in green and blue, so a table built from the wrong one shows. At x =
  // 0.2 this one has green 0.2, the smoke gradient 0.1.
  bc.SetData(kFcDisplayGradient, GeData(CUSTOMDATATYPE_GRADIENT, two_knot_gradient(Vector(0, 0, 0), Vector(1, 1, 1))));
  bc.SetData(kFcSmokeGradient,
             GeData(CUSTOMDATATYPE_GRADIENT, two_knot_gradient(Vector(0, 0, 0), Vector(1, 0.5, 0.25))));
  vlx::RationalSpline curve;
  curve.add_knot(2.0f, 0.0f, 0, 0);
  curve.add_knot(6.0f, 1.0f, 0, 0);
  const BiasedSplineData value(String("curve"), curve, "density", nullptr, {{0, 0}}, {{1, 1}}, false, false);
  bc.SetData(kFcFireCurve, GeData(kBiasedSplineTypeId, value));
  bc.SetData(kFcSmokeCurve, GeData(kBiasedSplineTypeId, value));
  bc.SetFloat(kFcFireDensityScale, 4.0);
  bc.SetFloat(kFcSmokeColourScale, 3.0);
  bc.SetFloat(kFcSmokeColourFactor, 0.5);

  {  // fire shading, colours from the display gradient
    // The blocks below run in order on the same container, and settings made in one stay in force
    // in the next unless they are set again.
    bc.SetInt32(kFcDisplayColourMode, 1418);
    bc.SetBool(kFcDisplayRenderColours, false);
    const C4DContainerRenderInfo r(op);
    EXPECT_FLOAT_EQ(r.opacity, 4.0f);
    ASSERT_NE(r.opacity_spline, nullptr);
    EXPECT_EQ(r.opacity_spline->knot_count(), 2);
    // With knots at 2 and 6 the scale is 1 / (6 - 2) = 0.25 and the offset -2 * 0.25 = -0.5, so a
    // channel value of 4 lands at 0.5, the middle of the curve.
    EXPECT_FLOAT_EQ(r.value_scale, 0.25f);  // the curve's domain [2, 6]
    EXPECT_FLOAT_EQ(r.value_offset, -0.5f);
    ASSERT_EQ(r.color_table.samples.size(), 256u);
    EXPECT_NEAR(r.color_table.samples[51][1], 0.2f, 1e-6);  // the grey ramp of kFcDisplayGradient
  }
  {  // smoke shading with its own colours: kFcSmokeGradient times x times 3 * 0.5
    bc.SetInt32(kFcDisplayColourMode, 1419);
    bc.SetBool(kFcDisplayRenderColours, true);
    const C4DContainerRenderInfo r(op);
    // kFcSmokeColourScale acts twice: it is the opacity, and it also multiplies the colours
    // together with kFcSmokeColourFactor.
    EXPECT_FLOAT_EQ(r.opacity, 3.0f);
    ASSERT_EQ(r.color_table.samples.size(), 256u);
    EXPECT_EQ(r.color_table.x_min, 0.0);
    EXPECT_EQ(r.color_table.x_max, 1.0);
    // At i = 100, x is about 0.392, so red is about 0.231 and green half of that. At i = 255 red
    // is 1.5: the table is not limited to 1.
    for (int i : {0, 100, 255}) {
      const double x = i / 255.0;
      EXPECT_NEAR(r.color_table.samples[size_t(i)][0], x * x * 1.5, 1e-5) << i;
      EXPECT_NEAR(r.color_table.samples[size_t(i)][1], x * 0.5 * x * 1.5, 1e-5) << i;
      EXPECT_EQ(r.color_table.samples[size_t(i)][3], 1.0f);
    }
    bc.SetFloat(kFcSmokeColourFactor, -2.0);  // a negative factor counts as 0
    const C4DContainerRenderInfo dark(op);
    EXPECT_EQ(dark.color_table.samples[200][0], 0.0f);
  }
  {  // fire with the temperature colours; a high end below the low one
     // gives one temperature throughout
    bc.SetInt32(kFcDisplayColourMode, 1418);
    bc.SetBool(kFcDisplayRenderColours, true);
    bc.SetInt32(kFcFireColourMode, 1180);
    bc.SetFloat(kFcBlackBodyLow, 1500.0);
    bc.SetFloat(kFcBlackBodyHigh, 900.0);
    const C4DContainerRenderInfo r(op);
    ASSERT_EQ(r.color_table.samples.size(), 256u);
    // The smoke colour factor is still -2 from the block before, and red above 0 shows that it
    // does not darken the fire colours. Sample 0 is left out of both checks, and which of the two
    // temperatures applies is not pinned down.
    EXPECT_GT(r.color_table.samples[1][0], 0.0f);
    for (size_t i = 2; i < 256; ++i) EXPECT_EQ(r.color_table.samples[i], r.color_table.samples[1]) << i;
  }
}

// A curve of one knot spans no x range: the channel value is taken as it
// is (scale 1, offset 0), and every slab of the pre-integrated table is the
// curve's one value over one step, on the diagonal and off it.
TEST_F(RecordTest, AnOpacityCurveOfOneKnotGivesAConstantFiniteTable) {
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetData(kFcDisplayGradient, GeData(CUSTOMDATATYPE_GRADIENT, two_knot_gradient(Vector(0, 0, 0), Vector(1, 1, 1))));
  vlx::RationalSpline curve;
  curve.add_knot(0.5f, 0.4f, 1, 1);
  bc.SetData(kFcFireCurve, GeData(kBiasedSplineTypeId, BiasedSplineData(String("curve"), curve, "density", nullptr,
                                                                        {{0, 0}}, {{1, 1}}, false, false)));
  bc.SetInt32(kFcDisplayColourMode, 1418);
  bc.SetBool(kFcDisplayRenderColours, false);
  bc.SetFloat(kFcFireDensityScale, 2.0);
  C4DContainerRenderInfo r(op);
  ASSERT_NE(r.opacity_spline, nullptr);
  EXPECT_EQ(r.opacity_spline->knot_count(), 1);
  EXPECT_EQ(r.value_scale, 1.0f);
  EXPECT_EQ(r.value_offset, 0.0f);

  // These fields are overwritten after construction because the table takes its step from them
  // when it is built: 0.1 / 0.5 = 0.2.
  r.data_voxel_size = 0.1f;
  r.slices_per_voxel = 0.5f;  // a step of 0.2
  vlx::FieldT<vlx::Vec4f> table;
  r.preintegrate_transfer_map(table);
  ASSERT_EQ(table.nx(), 256);
  // Opacity 2 times the curve's 0.4 is an extinction of 0.8, so one step of 0.2 absorbs 1 -
  // exp(-0.16), about 0.148. The colour is looked up at the curve's value, not at the channel
  // value, and scaled by the step alone: 0.4 * 0.2 = 0.08.
  const double step = 0.2, alpha = 1.0 - std::exp(-2.0 * 0.4 * step);
  const vlx::Vec4f grey = r.color_table.evaluate(0.4);  // the grey ramp at the curve's value
  // Strides of 5 and 3 both end on 255, so the corners are covered, and the diagonal is met at
  // multiples of 15.
  for (int i = 0; i < 256; i += 5)
    for (int j = 0; j < 256; j += 3) {
      const vlx::Vec4f t = table(i, j, 0);
      ASSERT_NEAR(t[3], alpha, 1e-5) << i << " " << j;
      for (int k = 0; k < 3; ++k) ASSERT_NEAR(t[k], grey[k] * step, 1e-5) << i << " " << j;
    }
}

TEST_F(RecordTest, AnInteractiveRunOfTheContainerGivesItsPreviewField) {
  // A cached frame exists as well, so the empty cache_dir below shows that the running preview
  // takes precedence over the cache.
  write_frame(0);
  int probed = 0;
  C4DFluidContainer* live = container();
  set_interactive_run_probe([&](C4DFluidContainer& c) {
    ++probed;
    return &c == live;
  });
  live->preview().with_frame([](PreviewFrame& p) {
    p.preview_field = vlx::MField(std::make_shared<vlx::FieldT<float>>(4, 5, 6));
    p.preview_voxel_size = 0.2;
    p.preview_time = 1.25;
    p.preview_bounds = vlx::AABBoxT<int, 3>(vlx::Vec3i{{2, 2, 2}}, vlx::Vec3i{{5, 6, 7}});
  });
  const C4DContainerRenderInfo r(op);
  // The probe is asked once for each record built, also when the display is off, which is why the
  // count is 2 further down.
  EXPECT_EQ(probed, 1);
  EXPECT_TRUE(r.has_data);
  EXPECT_EQ(r.field.nz(), 6);
  EXPECT_TRUE(r.cache_dir.empty());
  EXPECT_DOUBLE_EQ(r.preview_time, 1.25);
  EXPECT_FLOAT_EQ(r.data_voxel_size, 0.2f);
  // The preview bounds are inclusive voxel indices, 2 to 5 along x for the field's 4 voxels, and
  // the box reaches half a voxel beyond them: 2 * 0.2 - 0.1 = 0.3 and, along z, 7 * 0.2 + 0.1 =
  // 1.5.
  EXPECT_NEAR(r.data_box.min[0], 0.3, 1e-6);
  EXPECT_NEAR(r.data_box.max[2], 1.5, 1e-6);
  // With no cache directory to hash, the preview time tells one state of the run from the next
  // while the frame stays at 0.
  EXPECT_EQ(r.signature, fnv1("density" + bytes_of(0, 1.25)));

  // Display off during the run: the field is taken, but there is nothing
  // to draw.
  op->GetDataInstance()->SetInt32(kFcDisplayMode, 1336);
  const C4DContainerRenderInfo off(op);
  EXPECT_EQ(probed, 2);
  EXPECT_TRUE(off.field.has_data());
  EXPECT_FALSE(off.has_data);
}

}  // namespace
