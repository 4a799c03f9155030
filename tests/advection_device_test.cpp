// The device path of the advection on the emulated CUDA device, held against
// the CPU path, and the out-of-memory fallback within one call.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "Core/math/mfield.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "support/emulated_device.h"
#include "support/grids.h"

using namespace vlx;

namespace {

using test_support::ComputeOn;
using test_support::copy_of;
using test_support::on_gpu;
using test_support::random_mfield;

// The emulated device, the test's thread on the CPU.
class AdvectionDevice : public test_support::EmulatedDevice {
 protected:
  AdvectionDevice() : EmulatedDevice(true) {}
  void TearDown() override {
    EmulatedDevice::TearDown();
    cuda::select_backend(cuda::Backend::None);
  }

  // Fills a context of 9 x 8 x 7 cells with random face velocities.
  void fill(AdvectionBufferSet& set, SimulationParameters& p) {
    set.u = random_mfield(10, 8, 7, 1, -1.2f, 1.2f);
    set.v = random_mfield(9, 9, 7, 2, -1.2f, 1.2f);
    set.w = random_mfield(9, 8, 8, 3, -1.2f, 1.2f);
    set.dt = 0.75;
    set.dx = 1.0;
    set.params = &p;
  }
};

}  // namespace

// Every tracer, interpolation, stagger and scheme gives the CPU result (the
// zero-ignoring interpolation on a source with zero cells).
TEST_F(AdvectionDevice, DeviceResultsEqualCpuResults) {
  SimulationParameters p;
  for (int mac = 0; mac < 2; ++mac)
    for (int tracer = 0; tracer < 3; ++tracer)
      for (int interp : {0, 1, 2})
        for (int stagger = 0; stagger < 4; ++stagger) {
          AdvectionBufferSet cpu_set, gpu_set;
          fill(cpu_set, p);
          fill(gpu_set, p);
          for (AdvectionBufferSet* s : {&cpu_set, &gpu_set}) {
            s->tracer = tracer;
            s->interpolation = interp;
            s->stagger = stagger;
          }
          VectorT<int, 3> n{{9, 8, 7}};
          if (stagger < 3) n[stagger] += 1;
          MField src = random_mfield(n[0], n[1], n[2], 40 + stagger, 0.0f, 3.0f);
          if (interp == 2)
            for (int k = 0; k < n[2]; ++k)
              for (int j = 0; j < n[1]; ++j)
                for (int i = 0; i < n[0]; ++i)
                  if ((i + 2 * j + k) % 3 == 0) src.cpu()(i, j, k) = 0.0f;
          MField src_gpu = copy_of(src);
          MField a, b;
          if (mac) {
            advect_maccormack(a, src, cpu_set);
          } else {
            advect_field(a, src, cpu_set);
          }
          {
            const ComputeOn gpu(true);
            ASSERT_TRUE(on_gpu());
            if (mac) {
              advect_maccormack(b, src_gpu, gpu_set);
            } else {
              advect_field(b, src_gpu, gpu_set);
            }
            // The velocity boundaries run on the host for now; cell-centred
            // results stay on the device.
            if (stagger == 3) {
              EXPECT_EQ(b.memory_type(), FIELD_MEMORY_CUDA);
            }
          }
          int diff = 0;
          for (int k = 0; k < n[2]; ++k)
            for (int j = 0; j < n[1]; ++j)
              for (int i = 0; i < n[0]; ++i) diff += a.cpu()(i, j, k) == b.cpu()(i, j, k) ? 0 : 1;
          EXPECT_EQ(diff, 0) << "mac " << mac << " tracer " << tracer << " interp " << interp << " stagger "
                             << stagger;
        }
}

TEST_F(AdvectionDevice, ZeroBorderOnEitherDevice) {
  MField a = random_mfield(5, 6, 7, 9, 1.0f, 2.0f);
  MField b = copy_of(a);
  set_field_border(a, 0.0f);
  {
    const ComputeOn gpu(true);
    set_field_border(b, 0.0f);
  }
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 5; ++i) {
        const bool outer = i == 0 || j == 0 || k == 0 || i == 4 || j == 5 || k == 6;
        EXPECT_EQ(a.cpu()(i, j, k), b.cpu()(i, j, k));
        if (outer) EXPECT_EQ(a.cpu()(i, j, k), 0.0f);
        else EXPECT_GE(a.cpu()(i, j, k), 1.0f);
      }
}

// A field without data has no border: either device raises the CPU form's
// "Empty CPU field", and the field keeps its memory type.
TEST_F(AdvectionDevice, EmptyFieldBorderRaisesOnEitherDevice) {
  for (bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "GPU thread" : "CPU thread");
    const ComputeOn compute(gpu);
    MField empty;
    try {
      set_field_border(empty, 0.0f);
      ADD_FAILURE() << "an empty field was accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("Empty CPU field"), std::string::npos) << e.what();
    }
    EXPECT_EQ(empty.memory_type(), FIELD_MEMORY_CPU);
    EXPECT_FALSE(empty.has_data());
  }
}

// Running out of device memory mid-call switches the thread to the CPU and
// the same call completes with the CPU result.
TEST_F(AdvectionDevice, OutOfMemoryFallsBackWithinTheCall) {
  SimulationParameters p;
  AdvectionBufferSet cpu_set, gpu_set;
  fill(cpu_set, p);
  fill(gpu_set, p);
  for (AdvectionBufferSet* s : {&cpu_set, &gpu_set}) {
    s->tracer = 1;
    s->stagger = 3;
  }
  MField src = random_mfield(9, 8, 7, 5, 0.0f, 1.0f);
  MField src_gpu = copy_of(src);
  MField a, b;
  advect_field(a, src, cpu_set);
  {
    const ComputeOn gpu(true);
    cuda_emu::fail_allocations_after(2);
    advect_field(b, src_gpu, gpu_set);
    EXPECT_FALSE(on_gpu());
    cuda_emu::clear_faults();
  }
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 9; ++i) ASSERT_EQ(a.cpu()(i, j, k), b.cpu()(i, j, k));
}
