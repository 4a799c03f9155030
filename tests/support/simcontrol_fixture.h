#pragma once
// The simulation control's tests: the host of support/simcontrol_host.h
// for every test, and tiny containers on the CPU in its document.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/run/simulation_thread.h"
#include "C4D/windows/simulation_dialog.h"
#include "Core/io/cache_hive.h"
#include "Core/util/signal.h"
#include "c4d.h"
#include "host_gui_stub.h"
#include "host_stub.h"
#include "support/simcontrol_host.h"

namespace test_support {

namespace fs = boost::filesystem;

// Runs `work` on a thread of its own and waits at most `limit` for it. A
// hang is reported and ends the process: the stuck thread could not be
// joined.
inline void finishes_within(std::chrono::milliseconds limit, const std::function<void()>& work, const char* what) {
  std::packaged_task<void()> task(work);
  std::future<void> done = task.get_future();
  std::thread t(std::move(task));
  if (done.wait_for(limit) != std::future_status::ready) {
    std::fprintf(stderr, "HANG: %s did not finish within %lld ms\n", what, static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  t.join();
  done.get();
}

struct SimControlTest : ::testing::Test {
  void SetUp() override {
    host = std::make_unique<SimControlHost>();
    ASSERT_TRUE(host->resources);
    ASSERT_TRUE(host->registered);
    doc = host->doc;
    tmp = host->base;
  }
  void TearDown() override { host.reset(); }

  // A cube container of `edge` cm at the default voxel size of 2 cm,
  // simulating frames 0 to `frames` with a wind along x (0.48 m/s), so
  // that the velocity it caches is not zero.
  BaseObject* add_container(int frames = 3, double edge = 20.0) {
    BaseObject* op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    BaseContainer& bc = *op->GetDataInstance();
    bc.SetVector(kFcSize, Vector(edge, edge, edge));
    bc.SetInt32(kFcTimeRange, 1253);
    bc.SetTime(kFcCustomRangeStart, BaseTime(0.0, 24.0));
    bc.SetTime(kFcCustomRangeEnd, BaseTime(double(frames), 24.0));
    bc.SetBool(kFcAdaptiveContainer, false);
    bc.SetFloat(kFcInitialVelocitySpeed, 48.0);
    bc.SetBool(kFcCacheVelocity, true);  // the velocity is cached
    return op;
  }
  static C4DFluidContainer* fc(BaseObject* op) { return op->GetNodeData<C4DFluidContainer>(); }
  // The cache folder of the first container of a fresh base folder.
  fs::path cache_folder() const { return tmp / "Solvane Caches 001" / "Cache 001"; }

  SimulationDialog& window() { return SimulationDialog::instance(); }
  std::string gadget_text(Int32 id) {
    const DialogGadget* g = window().gadget(id);
    return g ? g->text : std::string("<no gadget>");
  }
  bool enabled(Int32 id) {
    const DialogGadget* g = window().gadget(id);
    return g && g->enabled;
  }
  static std::string res(Int32 id) { return GeLoadString(id).GetUtf8(); }

  // Turns the host loop until `done` (true) or the time is over (false).
  static bool pump_until(const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    return host_stub::run_loop_until(done, limit);
  }
  // The window holds no thread any more, or its thread is no longer
  // running.
  bool run_ended() { return !window().thread() || !window().thread()->is_running(); }

  // The message boxes shown so far, as "<caption>\n\n<text>".
  static std::vector<std::string> boxes() {
    std::vector<std::string> out;
    for (const auto& b : host_stub::message_boxes()) out.push_back(b.text);
    return out;
  }
  static std::string box(Int32 caption, Int32 text) { return res(caption) + "\n\n" + res(text); }

  std::unique_ptr<SimControlHost> host;
  BaseDocument* doc = nullptr;
  fs::path tmp;
};

}  // namespace test_support
