// Seeds of the scene-upgrade target: the stored values of a fluid container
// and of an emitter tag as the plug-in writes them (a new container's and
// tag's defaults), stamped with the first version of every upgrade step and
// with the versions no step takes, the older ones with the gradients and
// colours that their scenes kept in place of curves and gradients, and a
// few with animated rates.
#include "scene_upgrade_seeds.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/object/scene_upgrade.h"
#include "C4D/tag/volume_tag.h"
#include "c4d.h"
#include "host_stub.h"
#include "scene_upgrade_input.h"

namespace fs = boost::filesystem;
namespace up = vlx_fuzz::upgrade;

namespace {

Gradient gradient(std::initializer_list<std::pair<double, double>> pos_brightness, Int32 interpolation) {
  Gradient g;
  g.SetData(1005, GeData(interpolation));
  for (auto [pos, brightness] : pos_brightness) {
    GradientKnot k;
    k.pos = pos;
    k.brightness = brightness;
    k.bias = pos < 0.5 ? 0.25 : 0.5;
    g.InsertKnot(k);
  }
  return g;
}

void write_seed(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(file.string().c_str(), "wb");
  if (!f || (bytes.size() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) || std::fclose(f) != 0) {
    std::fprintf(stderr, "fuzz_seeds: cannot write %s\n", file.string().c_str());
    std::exit(1);
  }
}

}  // namespace

void write_scene_upgrade_seeds(const fs::path& folder) {
  fs::create_directories(folder);
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  host_stub::set_resource_string(10004, "Fluid Emitter");
  if (!register_fluid_container() || !register_volume_tag()) {
    std::fprintf(stderr, "fuzz_seeds: the container and the tag do not register\n");
    std::exit(1);
  }
  BaseDocument* doc = GetActiveDocument();
  BaseObject* op = BaseObject::Alloc(kFluidContainerId);
  doc->InsertObject(op, nullptr);
  BaseObject* holder = BaseObject::Alloc(Onull);
  doc->InsertObject(holder, nullptr, op);
  const BaseContainer current = *op->GetDataInstance();
  const BaseContainer tag = *holder->MakeTag(kVolumeTagId)->GetDataInstance();

  // The first version of every step, and 0, 38, 39 and none.
  std::vector<Int32> stamps = {0, 38, 39, -1};
  for (const SceneUpgradeStep& s : scene_upgrade_steps()) stamps.push_back(s.first);
  const Int32 rates[] = {25, 30, 24};
  int n = 0;
  for (Int32 stamp : stamps) {
    BaseContainer bc = current;
    if (stamp < 0)
      bc.RemoveData(kFcSceneVersion);
    else
      bc.SetInt32(kFcSceneVersion, stamp);
    if (stamp >= 1 && stamp <= 8) {  // gradients where curves are now
      bc.SetData(kFcSmokeCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient({{0.0, 0.0}, {1.0, 2.0}}, 3)));
      bc.SetData(kFcFireCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient({{0.0, 1.0}, {0.4, 3.0}, {1.0, 0.5}}, 2)));
      bc.SetData(kFcFireSecondCurve, GeData(CUSTOMDATATYPE_GRADIENT, gradient({{0.2, 1.0}}, 3)));
    }
    if (stamp >= 1 && stamp <= 19)  // colours where gradients are now
      for (Int32 id : {kFcSmokeGradient, kFcSmokeSecondGradient, kFcSmokeThirdGradient})
        bc.SetVector(id, Vector(0.8, 0.6, 0.4));
    std::vector<uint8_t> bytes;
    up::write_header(bytes, rates[n % 3]);
    up::write_values(bytes, bc, false);
    up::write_values(bytes, tag, true);
    if (stamp == 7 || stamp == 8) {
      up::write_track(bytes, kFcDensityLoss, {0.5, 2.0});
      up::write_track(bytes, kFcFuelLoss, {0.7});
      up::write_track(bytes, kFcBurnLoss, {});
    }
    write_seed(folder / ("stamp" + std::to_string(stamp) + "_" + std::to_string(n++)), bytes);
  }
  host_stub::reset();
}
