// The fluid container's parameter panel: which parameters it shows for the
// chosen modes, the information about the frame at the current time, and
// which parameters are enabled.
#include <cmath>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace {

// Values of the mode and channel choices read here.
constexpr Int32 kNoChannel = 1185;
constexpr Int32 kFireColourMode = 1178;
constexpr Int32 kFireColourGradientMode = 1179;
constexpr Int32 kFireColourBlackBody = 1180;
constexpr Int32 kBurnLossMode = 1372;
constexpr Int32 kBurnLossLinear = 1373;
constexpr Int32 kSliceDisplay = 1338;
constexpr Int32 kViewAlignedDisplay = 1345;
constexpr Int32 kTimeRangeMode = 1250;
constexpr Int32 kTimeRangePreview = 1251;
constexpr Int32 kTimeRangeDocument = 1252;

// A description property of the gradient parameters, set to 1.
constexpr Int32 kGradientDescriptionProperty = 8;

// Information about the frame at the current time.
enum : Int32 {
  // The first three are texts, the other five are flags for the channels the frame holds.
  // frame_information writes them into the container's own parameters, from which the base class
  // then answers the panel.
  kInfoGrid = 1225,
  kInfoTime = 1226,
  kInfoFrame = 1227,
  kInfoVelocity = 1228,
  kInfoDensity = 1229,
  kInfoTemperature = 1230,
  kInfoFuel = 1231,
  kInfoBurn = 1232,
};

using Rule = bool (*)(const BaseContainer&);

bool flag(const BaseContainer& bc, Int32 id, bool def = false) { return bc.GetBool(id, def); }
// An unset choice reads as def. The usual 0 differs from kNoChannel, so a test against kNoChannel
// takes an unset parameter for a chosen channel unless the call passes another default.
Int32 choice(const BaseContainer& bc, Int32 id, Int32 def = 0) { return bc.GetInt32(id, def); }
// Above 0 in single precision: a value too small for a float counts as 0.
bool positive(const BaseContainer& bc, Int32 id) { return float(bc.GetFloat(id, 0.0)) > 0.0f; }

bool fire_gradient_mode(const BaseContainer& bc) {
  return choice(bc, kFireColourMode, kFireColourBlackBody) == kFireColourGradientMode;
}

// Parameters hidden while their rule holds, in the order they are set.
struct Hiding {
  std::vector<Int32> ids;
  // A Rule is a plain function pointer, so the lambdas in the tables cannot capture anything;
  // whatever they test has to come from the container.
  Rule hidden;
};

const std::vector<Hiding>& hiding_rules() {
  // Row order matters where an id appears twice, because each row overwrites the hide flag set
  // before it. 1353 is first shown by the row that answers false and then hidden by its own row
  // when the display mode is kFcNoVolumeDisplay; with these two rows swapped it would never be
  // hidden.
  static const std::vector<Hiding> rules = {
      {{1265, 1127, 1234, 1300, 1301, 1302, 1299, 1403, 1293}, [](const BaseContainer& bc) { return fire_gradient_mode(bc); }},
      {{1037, 1042}, [](const BaseContainer& bc) { return !fire_gradient_mode(bc); }},
      {{1351, 1352}, [](const BaseContainer&) { return true; }},
      {{1089, 1237, 1139, 1140, 1141, 1090, 1335, 1353}, [](const BaseContainer&) { return false; }},
      {{1087, 1088}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kSliceDisplay; }},
      {{1346, 1347}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kViewAlignedDisplay; }},
      {{1353}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) == kFcNoVolumeDisplay; }},
      {{1040, 1306}, [](const BaseContainer& bc) { return choice(bc, kBurnLossMode) == kBurnLossLinear; }},
      {{1375}, [](const BaseContainer& bc) { return choice(bc, kBurnLossMode) != kBurnLossLinear; }},
  };
  return rules;
}

// The two channel tests differ in their defaults: without a stored value smoke counts as having a
// channel (1097), fire as having none.
bool smoke_channel(const BaseContainer& bc) { return choice(bc, 1186, 1097) != kNoChannel; }
bool fire_channel(const BaseContainer& bc) { return choice(bc, 1162, kNoChannel) != kNoChannel; }
bool lit_smoke(const BaseContainer& bc) {
  // An unset 1280 reads as 0, which neither comparison excludes, so smoke with a channel then
  // counts as lit.
  const Int32 shadows = choice(bc, 1280);
  return smoke_channel(bc) && shadows != 1355 && shadows != 1284;
}

// Parameters enabled while their rule holds; a parameter takes the first
// row that lists it.
struct Enabling {
  std::vector<Int32> ids;
  Rule enabled;
};

const std::vector<Enabling>& enabling_rules() {
  // Rules read stored values, not whether the parameter they depend on is itself enabled. A
  // dependent row therefore repeats the condition of the row it hangs on: 1422 tests 1003 again
  // besides the choice in 1421. A parameter that no row lists is left to the base class.
  static const std::vector<Enabling> rules = {
      {{1294, 1013, 1305, 1012, 1005, 1122}, [](const BaseContainer& bc) { return flag(bc, 1108); }},
      {{1295, 1015, 1304, 1132, 1004, 1121}, [](const BaseContainer& bc) { return flag(bc, 1107); }},
      {{1296, 1063, 1206, 1289, 1205, 1369, 1011, 1014, 1010}, [](const BaseContainer& bc) { return flag(bc, 1109); }},
      {{1297, 1372, 1244, 1040, 1306, 1375}, [](const BaseContainer& bc) { return flag(bc, 1110); }},
      {{1228, 1298, 1229, 1230, 1231, 1232, 1257}, [](const BaseContainer&) { return false; }},
      {{1119, 1120}, [](const BaseContainer& bc) { return !flag(bc, 1118, true); }},
      {{1366}, [](const BaseContainer& bc) { return positive(bc, 1365); }},
      {{1421}, [](const BaseContainer& bc) { return positive(bc, 1003); }},
      {{1422}, [](const BaseContainer& bc) { return positive(bc, 1003) && choice(bc, 1421) != kNoChannel; }},
      {{1147, 1356, 1357, 1358, 1148, 1261, 1149, 1150, 1321}, [](const BaseContainer& bc) { return positive(bc, 1146); }},
      {{1322}, [](const BaseContainer& bc) { return positive(bc, 1146) && choice(bc, 1321) != kNoChannel; }},
      {{1315}, [](const BaseContainer& bc) { return flag(bc, 1123); }},
      {{1268}, [](const BaseContainer& bc) { return flag(bc, 1108) && flag(bc, 1123); }},
      {{1267}, [](const BaseContainer& bc) { return flag(bc, 1107) && flag(bc, 1123); }},
      {{1269}, [](const BaseContainer& bc) { return flag(bc, 1109) && flag(bc, 1123); }},
      {{1370, 1371}, [](const BaseContainer& bc) { return flag(bc, 1109) && choice(bc, 1369) != kNoChannel; }},
      {{1270}, [](const BaseContainer& bc) { return flag(bc, 1110) && flag(bc, 1123); }},
      {{1420}, [](const BaseContainer& bc) { return choice(bc, 1416) != 1417; }},
      {{1347, 1090}, [](const BaseContainer& bc) { return choice(bc, 1416) == 1417 || !flag(bc, 1420); }},
      {{1237}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kFcNoVolumeDisplay && choice(bc, 1416) == 1417; }},
      {{1140, 1141, 1139},
       [](const BaseContainer& bc) {
         // 1237 defaults to true here, so while it is unset these three stay disabled.
         return choice(bc, kFcDisplayMode) != kFcNoVolumeDisplay && choice(bc, 1416) == 1417 && !flag(bc, 1237, true);
       }},
      {{1089}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kFcNoVolumeDisplay; }},
      {{1087, 1088}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) == kSliceDisplay; }},
      {{1339, 1340, 1341}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) == 1337; }},
      {{1201, 1154, 1155, 1156, 1157, 1158, 1017, 1333, 1271, 1202, 1324, 1203, 1018, 1204, 1280, 1016, 1378, 1379,
        1380, 1381, 1382, 1410},
       [](const BaseContainer& bc) { return smoke_channel(bc); }},
      {{1401, 1400},
       [](const BaseContainer& bc) {
         return choice(bc, 1186, kNoChannel) != kNoChannel && choice(bc, 1399, kNoChannel) != kNoChannel;
       }},
      {{1020}, [](const BaseContainer& bc) { return smoke_channel(bc) && choice(bc, 1280) != 1355; }},
      {{1367, 1383}, [](const BaseContainer& bc) { return lit_smoke(bc); }},
      {{1384, 1385, 1386, 1387, 1388}, [](const BaseContainer& bc) { return flag(bc, 1383) && lit_smoke(bc); }},
      {{1200, 1042, 1182, 1303, 1272, 1334, 1178, 1170, 1181, 1390, 1391, 1392, 1393, 1394, 1395},
       [](const BaseContainer& bc) { return fire_channel(bc); }},
      {{1409}, [](const BaseContainer& bc) { return flag(bc, 1408); }},
      {{1041, 1273}, [](const BaseContainer& bc) { return fire_channel(bc) && choice(bc, 1170, kNoChannel) != kNoChannel; }},
      {{1037}, [](const BaseContainer& bc) { return fire_channel(bc) && fire_gradient_mode(bc); }},
      {{1265, 1127, 1234, 1300, 1301, 1302, 1299, 1403, 1293},
       [](const BaseContainer& bc) { return fire_channel(bc) && !fire_gradient_mode(bc); }},
      {{1065, 1066}, [](const BaseContainer& bc) { return flag(bc, 1138); }},
  };
  return rules;
}

// The rule of each parameter: the first row that lists it.
const std::unordered_map<Int32, Rule>& enabling_by_id() {
  static const std::unordered_map<Int32, Rule> by_id = [] {
    std::unordered_map<Int32, Rule> m;
    // emplace leaves an id alone that is already in the map, which is what makes the first row
    // win; assigning by index would let the last row win.
    for (const Enabling& row : enabling_rules())
      for (Int32 id : row.ids) m.emplace(id, row.enabled);
    return m;
  }();
  return by_id;
}

// "<nx>x<ny>x<nz> (<count>) at (<lx>,<ly>,<lz>)".
std::string grid_text(const vlx::AABBoxT<int, 3>& box) {
  int n[3] = {0, 0, 0};
  // One inverted axis makes the whole box empty and leaves all three counts at 0. Bounds are
  // inclusive: a box from (-8,0,-8) to (7,31,7) gives 16x32x16, a count of 8192, at (-8,0,-8).
  if (!(box.max[0] < box.min[0] || box.max[1] < box.min[1] || box.max[2] < box.min[2]))
    for (int a = 0; a < 3; ++a) n[a] = box.max[a] - box.min[a] + 1;
  std::ostringstream os;
  // Each factor is widened before the product, since a grid of 2048 voxels per axis has 8589934592
  // of them, more than 32 bits hold.
  os << n[0] << "x" << n[1] << "x" << n[2] << " ("
     << vlx::format_byte_size(uint64_t(n[0]) * uint64_t(n[1]) * uint64_t(n[2]), "V", 2) << ") at (" << box.min[0]
     << "," << box.min[1] << "," << box.min[2] << ")";
  return os.str();
}

// Refreshes the information parameters in bc from the cache frame at the document's current time.
// A standard exception on the way is logged and ends in empty texts, so the panel still gets an
// answer.
void frame_information(C4DFluidContainer& c, BaseContainer& bc, BaseDocument* doc) {
  bool shown = false;
  try {
    // The frame lives to the end of the try block, so its guard outlasts every read through g. A
    // missing guard or a frame that is not loaded leaves shown false.
    C4DFluidContainer::CurrentFrame frame = c.frame_at_time(doc);
    if (frame.guard && frame.guard->is_loaded()) {
      vlx::CacheFrameGuard& g = *frame.guard;
      // Velocity counts as present only when all three component channels are there.
      bc.SetBool(kInfoVelocity, g.has_channel(vlx::kVelocityUChannel) && g.has_channel(vlx::kVelocityVChannel) &&
                                    g.has_channel(vlx::kVelocityWChannel));
      bc.SetBool(kInfoDensity, g.has_channel(vlx::kDensityChannel));
      bc.SetBool(kInfoTemperature, g.has_channel(vlx::kTemperatureChannel));
      bc.SetBool(kInfoFuel, g.has_channel(vlx::kFuelChannel));
      bc.SetBool(kInfoBurn, g.has_channel(vlx::kBurnChannel));
      bc.SetString(kInfoGrid, String::FromUtf8(grid_text(g.voxel_bounds())));
      bc.SetString(kInfoTime, String::FromUtf8(vlx::format_duration(0x3e, g.time())));
      bc.SetString(kInfoFrame, String::FromUtf8(std::to_string(g.frame_time().frame)));
      // Set last, so that an exception part of the way through also clears the texts.
      shown = true;
    }
  } catch (const std::exception& e) {
    vlx::log_message(std::string("Failed to read the cache frame of the current time: ") + e.what(), 2);
  }
  if (shown) return;
  // Only the texts are cleared; the channel flags keep the values last written.
  for (Int32 id : {kInfoGrid, kInfoTime, kInfoFrame}) bc.SetString(id, String());
}

}  // namespace

Bool C4DFluidContainer::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) {
  if (serves_as_proxy()) {
    // The host's own description alone: nothing of the container's is
    // loaded into the panel.
    Description unused;
    XPModifierObject2::GetDDescription(node, &unused, flags);
    flags = flags | DESCFLAGS_DESC::LOADED;
    return false;
  }
  // The description has to be loaded first, because the loops below change its entries in place.
  if (!description || !node || !description->LoadDescription(node->GetType())) return false;
  const BaseContainer* bc = data();
  // Stands in when the object has no data, so that every rule sees its defaults. Being const like
  // *bc, it lets params bind to either one without a copy.
  const BaseContainer none;
  const BaseContainer& params = bc ? *bc : none;
  for (const Hiding& rule : hiding_rules()) {
    const bool hidden = rule.hidden(params);
    // The flag is written for false as well as true, so a parameter hidden in one mode comes back
    // when the mode changes. An id without an entry in the description is passed over.
    for (Int32 id : rule.ids)
      if (BaseContainer* entry = description->GetParameterI(DescID(id))) entry->SetBool(DESC_HIDE, hidden);
  }
  for (Int32 id : {1037, 1202, 1324, 1203})
    if (BaseContainer* entry = description->GetParameterI(DescID(id))) entry->SetInt32(kGradientDescriptionProperty, 1);
  flags = flags | DESCFLAGS_DESC::LOADED;
  return XPModifierObject2::GetDDescription(node, description, flags);
}

// Derived values are written into the container first, and the base class then reads the parameter
// from there as usual. Without data or a document the stored values are returned unrefreshed.
Bool C4DFluidContainer::GetDParameter(GeListNode* node, const DescID& id, GeData& t_data, DESCFLAGS_GET& flags) {
  BaseContainer* bc = data();
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  if (bc && doc) {
    const Int32 p = id.GetId();
    // Only a query for the grid text refreshes the frame information. The other information
    // parameters return what the last such query stored, so they depend on the grid being asked
    // for before them.
    if (p == kInfoGrid) {
      frame_information(*this, *bc, doc);
    } else if (p == 1117 || p == 1217) {
      // A query for either end of the range updates both, so they always come from the same
      // source. In modes other than these two the stored times are left as they are.
      const Int32 mode = bc->GetInt32(kTimeRangeMode, kTimeRangePreview);
      if (mode == kTimeRangePreview) {
        bc->SetTime(1117, doc->GetLoopMinTime());
        bc->SetTime(1217, doc->GetLoopMaxTime());
      } else if (mode == kTimeRangeDocument) {
        bc->SetTime(1117, doc->GetMinTime());
        bc->SetTime(1217, doc->GetMaxTime());
      }
    }
  }
  return XPModifierObject2::GetDParameter(node, id, t_data, flags);
}

Bool C4DFluidContainer::GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                                     const BaseContainer* itemdesc) {
  // A container that serves as a proxy has every parameter disabled, before any rule is looked at.
  if (serves_as_proxy()) return false;
  const BaseContainer* bc = data();
  const auto& rules = enabling_by_id();
  // A rule from the table decides alone, without asking the base class. The base class answers for
  // parameters without a rule, and for all of them when the container has no data.
  if (auto it = rules.find(id.GetId()); bc && it != rules.end()) return it->second(*bc);
  return XPModifierObject2::GetDEnabling(node, id, t_data, flags, itemdesc);
}
