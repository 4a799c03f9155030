#pragma once
// The host of the simulation control's tests and benchmark: a fresh host
// stand-in with the plug-in's string resources, the fluid container and the
// emitter tag registered, the plug-in's main-thread queue drained by the
// host loop, a temporary cache base folder in the preferences, and an active
// document at 24 frames per second; all undone when it goes.
#include <boost/filesystem.hpp>

#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/shell/host_services.h"
#include "C4D/tag/volume_tag.h"
#include "C4D/windows/pref_dialog.h"
#include "C4D/windows/simulation_dialog.h"
#include "Core/io/cache_hive.h"
#include "Core/util/signal.h"
#include "c4d.h"
#include "host_gui_stub.h"
#include "host_stub.h"
#include "tests/support/scene_run.h"

namespace test_support {

class SimControlHost {
 public:
  SimControlHost() {
    host_stub::reset();
    install_host_services();  // the host's boxes as the plug-in's start installs them
    host_stub::set_plugin_path(VLX_PLUGIN_DIR);
    resources = g_resource.Init();
    registered = register_fluid_container() && register_volume_tag();
    host_stub::set_main_loop_hook([] { vlx::SignalQueue::instance()->process(); });
    base = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("solvane-simcontrol-%%%%%%");
    boost::filesystem::create_directories(base);
    BaseContainer* world = GetWorldContainerInstance();
    world->SetContainer(kPrefsId, BaseContainer(kPrefsId));
    world->GetContainerInstance(kPrefsId)->SetFilename(kPrefCacheBase, Filename(base.string().c_str()));
    doc = GetActiveDocument();
    doc->SetFps(24);
  }
  ~SimControlHost() {
    SimulationDialog::free_instance();
    vlx::SignalQueue::instance()->process();
    host_stub::reset();
    vlx::SignalQueue::instance()->process();
    vlx::CacheHive::release_instance();
    boost::system::error_code ec;
    boost::filesystem::remove_all(base, ec);
  }
  SimControlHost(const SimControlHost&) = delete;
  SimControlHost& operator=(const SimControlHost&) = delete;

  // A cube of `edge` host units about the origin with an enabled emitter
  // tag that fills its inside with `density` (and `temperature`).
  PolygonObject* add_emitting_cube(double edge, double density, double temperature = 0.0) {
    const double h = edge / 2.0;
    PolygonObject* cube = test_support::box_object(Vector(-h, -h, -h), Vector(h, h, h), "cube");
    doc->InsertObject(cube, nullptr);
    BaseContainer& tag = *cube->MakeTag(kVolumeTagId)->GetDataInstance();
    tag.SetFloat(kVolumeTagDensity, density);
    tag.SetFloat(kVolumeTagTemperature, temperature);
    tag.SetBool(kVolumeTagFillInside, true);
    tag.SetFloat(kVolumeTagThickness, 10.0);
    return cube;
  }

  bool resources = false;
  bool registered = false;
  boost::filesystem::path base;
  BaseDocument* doc = nullptr;
};

}  // namespace test_support
