// The fluid container's parameters: the defaults of a new container.
#include <cmath>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "C4D/cache_list.h"
#include "C4D/plugin_ids.h"
#include "Core/util/logger.h"

namespace {

// The nearest float of a decimal, widened (how the reals marked so are
// stored).
constexpr double f32(double v) { return double(float(v)); }

// Each row type matches one host setter in set_parameter_defaults, so a parameter's row belongs in
// the table of its stored type: a Real goes through SetFloat, an Int through SetInt32.
struct Real {
  Int32 id;
  double value;
};
struct Int {
  Int32 id;
  Int32 value;
};
struct Flag {
  Int32 id;
  bool value;
};
struct Vec {
  Int32 id;
  Vector value;
};

// Container geometry and run.
const Vec kGeometry[] = {{1033, Vector(400.0, 400.0, 400.0)}, {1429, Vector(0.0, 0.0, 0.0)}};

// Whole numbers and 0.5 are exact as floats and stand bare; 0.01 goes through f32 and is stored as
// about 0.0099999998. The temperature colours run from 600 (1234) to 2200 (1127), not the 1000 and
// 2000 that build_temperature_color_table assumes for missing values.
const Real kReals[] = {
    {1001, f32(0.01)}, {1359, 1.0},  {1279, 0.0},  {1002, 1.0},        {1258, 1.0},   {1428, 1.0},  {1365, 3.0},
    {1366, f32(0.56)},
    // Velocity and forces.
    {1248, 0.0},  {1315, 1000.0}, {1262, 0.0},  {1003, 0.0},  {1146, 0.0},  {1356, 4.0},  {1357, 4.0},
    {1358, f32(0.56)}, {1147, 20.0}, {1148, 1.0}, {1149, 1.0}, {1260, 0.0},
    // Channel settings (the loss rates with their half-lives come later).
    {1012, 0.0}, {1005, 20.0}, {1268, f32(0.001)}, {1132, 0.0}, {1004, 0.0}, {1267, f32(0.001)}, {1063, 1.0},
    {1206, 0.0}, {1010, 0.0}, {1011, 1.0}, {1014, 1.0}, {1371, 2.0}, {1269, 0.0}, {1205, 1.0}, {1375, f32(0.1)},
    {1244, 0.0}, {1270, f32(0.001)},
    // Viewport display.
    {1088, 0.0}, {1346, 1.0}, {1347, 50.0}, {1140, 0.0}, {1141, 1.0},
    // Fire shading.
    {1182, 2.0}, {1042, 1.0}, {1234, 600.0}, {1127, 2200.0}, {1299, 1.0}, {1403, 5.0}, {1300, 1.0}, {1301, 1.0},
    {1302, 1.0}, {1273, 0.0}, {1181, 1.0}, {1272, 0.0}, {1390, 0.0}, {1392, 0.0}, {1393, 2.0}, {1394, 2.0},
    {1395, f32(0.56)}, {1303, f32(0.3)},
    // Smoke shading.
    {1018, 15.0}, {1204, 1.0}, {1386, 1.0}, {1387, 1.0}, {1388, 1.0}, {1400, 0.0}, {1016, 0.0}, {1020, 0.0},
    {1271, 0.0}, {1379, 0.0}, {1367, 1.0}, {1380, 2.0}, {1381, 2.0}, {1382, f32(0.56)},
    // Other shading values.
    {1241, 0.5}, {1397, 0.5},
};

// Some values are ids of choices. 1335, the display mode, starts at 1345 and not at 1336, the mode
// without a volume, so update_preview_field copies frames for a new container.
const Int kInts[] = {
    {1250, 1252}, {1423, 1426}, {1424, 1426}, {1421, 1185}, {1321, 1185}, {1369, 1185}, {1288, 1291},
    {1289, 1291}, {1372, 1373}, {1335, 1345}, {1089, 1098}, {1087, 1348}, {1416, 1417}, {1162, 1098},
    {1178, 1180}, {1170, 1185}, {1186, 1185}, {1280, 1281}, {1384, 1},    {1385, 3},    {1399, 1185},
    {1207, 1209},
};

const Flag kFlags[] = {
    {1123, true},  {1308, false}, {1309, false}, {1310, false}, {1311, false}, {1312, false}, {1313, false},
    {1074, false}, {1118, true},  {1120, true},  {1412, true},  {1350, false}, {1325, false}, {1032, false},
    {1407, false}, {1070, true},  {1074, false}, {1420, true},  {1237, false}, {1353, true},  {1349, true},
    {1316, false}, {1085, false}, {1383, false}, {1408, false}, {1035, false}, {1036, false}, {1124, false},
    // Channels simulated and cached.
    {1107, false}, {1108, true},  {1109, false}, {1110, false}, {1295, true},  {1294, true},  {1296, false},
    {1297, true},  {1106, false}, {1111, false}, {1112, false},
};

const Vec kVectors[] = {
    {1247, Vector(1.0, 0.0, 0.0)}, {1150, Vector(0.0, 0.0, 0.0)}, {1122, Vector(0.0, 1.0, 0.0)},
    {1121, Vector(0.0, -1.0, 0.0)},
};

// label is a string resource number for GeLoadString; the fields after the knots go unchanged to
// the BiasedSplineData constructor.
struct CurveDefault {
  Int32 id;
  Int32 label;
  std::vector<std::pair<double, double>> knots;
  const char* channel;
  double view_offset[2];
  double view_scale[2];
  bool flag1, flag2;
};

// Knots are (x, y) pairs in rising x. The curve of 1200 climbs to 1 at x = 0.16 and falls back to
// 0 at x = 1; it alone starts with a channel, a zero view scale and flag2 set.
const CurveDefault kCurves[] = {
    {1422, 10129, {{0.1, 0.0}, {0.3, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {1322, 10080, {{0.1, 0.0}, {0.3, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {1370, 10092, {{0.0, 0.0}, {0.1, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {1409, 10106, {{0.0, 0.0}, {1.0, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {1201, 10073, {{0.0, 0.0}, {1.0, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {1401, 10103, {{0.0, 0.0}, {1.0, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {1200, 10074, {{0.0, 0.0}, {0.16, 1.0}, {1.0, 0.0}}, "temperature", {0, 0}, {0, 0}, false, true},
    {1041, 10072, {{0.1, 0.0}, {0.25, 1.0}, {0.3, 0.0}}, "", {0, 0}, {1, 1}, false, false},
};

GradientKnot knot(const Vector& col, double pos, double brightness = 1.0) {
  GradientKnot k;
  k.col = col;
  k.pos = pos;
  k.brightness = brightness;
  return k;
}

// The colour knots of the value gradients 1090 and 1339: blue, cyan, green,
// yellow, red.
void add_value_ramp(Gradient& g) {
  // The step of 0.25 fits five colours exactly onto 0 to 1, with yellow (i = 3) at 0.75; another
  // number of colours needs another step.
  const Vector cols[] = {Vector(0, 0, 1), Vector(0, 1, 1), Vector(0, 1, 0), Vector(1, 1, 0), Vector(1, 0, 0)};
  for (int i = 0; i < 5; ++i) g.InsertKnot(knot(cols[i], 0.25 * i));
}

}  // namespace

// Overwrites what the node's container holds, and does nothing when there is no container. The
// document is optional: each value taken from it has a fallback.
void C4DFluidContainer::set_parameter_defaults() {
  BaseContainer* bcp = data();
  if (!bcp) return;
  BaseContainer& bc = *bcp;
  BaseDocument* doc = document();

  // read_scene_version takes a container without a stamp for version 1, so a new one is stamped
  // with the current version.
  write_scene_version(bc);
  bc.SetData(kFcCacheList, GeData(kCacheListTypeId, CacheList()));

  for (const Vec& v : kGeometry) bc.SetVector(v.id, v.value);
  // A 400-unit edge holds 200 voxels of this size, so the default box comes to about 8 million.
  bc.SetFloat(kFcVoxelSize, 2.0);
  bc.SetBool(kFcUncachedAdvection, false);
  bc.SetFloat(kFcUpresFactor, 2.0);
  for (const Real& r : kReals) bc.SetFloat(r.id, r.value);
  for (const Int& i : kInts) bc.SetInt32(i.id, i.value);
  for (const Flag& f : kFlags) bc.SetBool(f.id, f.value);
  for (const Vec& v : kVectors) bc.SetVector(v.id, v.value);
  for (Int32 id : {1261, 1410, 1411}) bc.SetTime(id, BaseTime(1.0, 1.0));

  bc.SetTime(1117, doc ? doc->GetMinTime() : BaseTime(0.0, 1.0));
  bc.SetTime(1217, doc ? doc->GetMaxTime() : BaseTime(3.0, 1.0));

  // Length of one frame: about 0.033 s at 30 frames per second, or 0.04 s without a document or a
  // positive rate.
  const double frame_seconds = doc && doc->GetFps() > 0 ? 1.0 / double(doc->GetFps()) : 0.04;
  for (auto [rate_id, life_id] : {std::pair<Int32, Int32>{1013, 1305}, {1015, 1304}, {1040, 1306}}) {
    const double rate = rate_id == 1040 ? f32(0.1) : f32(0.02);
    // The rate goes in first because rate_to_half_life gets only the ids, the container and the
    // frame length, not the rate itself.
    bc.SetFloat(rate_id, rate);
    rate_to_half_life(bc, rate_id, life_id, frame_seconds);
  }

  for (const CurveDefault& c : kCurves) {
    vlx::RationalSpline spline;
    for (const auto& [x, y] : c.knots) spline.add_knot(float(x), float(y), 0, 0);
    const BiasedSplineData value(GeLoadString(c.label), spline, c.channel, Get(),
                                 {{c.view_offset[0], c.view_offset[1]}}, {{c.view_scale[0], c.view_scale[1]}}, c.flag1,
                                 c.flag2);
    bc.SetData(c.id, GeData(kBiasedSplineTypeId, value));
  }

  {
    Gradient g;
    g.SetData(1002, GeData(Int32(2)));
    g.SetData(1005, GeData(Int32(3)));
    add_value_ramp(g);
    // The alpha gradient is part of g, so it is filled before g is stored. If it cannot be
    // allocated, the colours are still stored, without alpha.
    if (Gradient* alpha = g.AllocAlphaGradient()) {
      alpha->SetData(1005, GeData(Int32(3)));
      alpha->InsertKnot(knot(Vector(1, 1, 1), 0.0));
      alpha->InsertKnot(knot(Vector(1, 1, 1), 1.0));
    } else {
      vlx::log_message("No slice alpha gradient", 3);
    }
    bc.SetData(1090, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }
  {
    Gradient g;
    g.SetData(1002, GeData(Int32(2)));
    g.SetData(1005, GeData(Int32(3)));
    add_value_ramp(g);
    if (Gradient* alpha = g.AllocAlphaGradient()) {
      alpha->SetData(1005, GeData(Int32(3)));
      // Alpha rises from 0.05 to 1 here, so low values are nearly transparent, while the ramp of
      // 1090 is opaque throughout.
      alpha->InsertKnot(knot(Vector(0.05, 0.05, 0.05), 0.0));
      alpha->InsertKnot(knot(Vector(1, 1, 1), 1.0));
    } else {
      vlx::log_message("No particle alpha gradient", 3);
    }
    bc.SetData(1339, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }
  const std::pair<Int32, Vector> single_colour[] = {
      {1202, Vector(0.5, 0.47, 0.44)}, {1324, Vector(1, 1, 1)}, {1203, Vector(0, 0, 0)}};
  for (const auto& [id, col] : single_colour) {
    Gradient g;
    g.SetData(1002, GeData(Int32(0)));
    g.SetData(1005, GeData(Int32(3)));
    g.SetData(1003, GeData(Int32(0)));
    g.InsertKnot(knot(col, 0.0));
    bc.SetData(id, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }
  {
    // Black at 0.1 rises to an orange of brightness 20 at 1. The orange follows from its hue,
    // saturation and value: blue is 1 - 0.815 = 0.185, and hue 1/24 lies a quarter of the way from
    // red to yellow, so green is 0.185 + 0.25 · 0.815 = 0.38875.
    Gradient g;
    g.SetData(1002, GeData(Int32(0)));
    g.SetData(1005, GeData(Int32(2)));
    g.SetData(1003, GeData(Int32(1)));
    g.InsertKnot(knot(Vector(0, 0, 0), 0.1, 1.0));
    // Hue 1/24, saturation 0.815, value 1.
    g.InsertKnot(knot(Vector(1.0, 0.38875, 0.185), 1.0, 20.0));
    bc.SetData(1037, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }

  // The status text of the values just written.
  update_status_text();
}
