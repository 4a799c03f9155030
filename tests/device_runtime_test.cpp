// The default back end on this machine: the CUDA runtime without a GPU (or
// no CUDA at all). No devices, every thread on the CPU, nothing thrown.
#include <gtest/gtest.h>

#include "Core/math/convolution.h"
#include "Core/math/field_ops.h"
#include "Core/math/memory_stats.h"
#include "Core/math/mfield.h"
#include "Core/util/cuda_host_util.h"
#include "Core/util/thread_id.h"
#include "device_support.h"

using namespace vlx;
using test_support::count_of;
using test_support::make_grid;
using test_support::read_log;
using test_support::same_cells;

namespace {

TEST(DeviceRuntime, NoDevicesEveryThreadOnTheCpu) {
  ASSERT_NE(cuda::backend(), cuda::Backend::Emulated);
  int n = -1;
  if (cuda::device_count(&n) == 0 && n > 0) GTEST_SKIP() << "a CUDA device is present";
  EXPECT_NO_THROW(print_cuda_device_info());
  EXPECT_NO_THROW(print_cuda_memory_info());
  const std::string log = read_log();
  EXPECT_EQ(count_of(log, "No CUDA Devices available"), 1);
  EXPECT_EQ(count_of(log, "CUDA Driver Version "), 1);
  EXPECT_EQ(count_of(log, "CUDA memory free "), 1);
  std::vector<std::string> names;
  EXPECT_NO_THROW(names = cuda_device_names());
  EXPECT_TRUE(names.empty());
  select_compute_device(0, false);
  EXPECT_FALSE(thread_uses_gpu(current_thread_id()));
  EXPECT_EQ(compute_device_name(current_thread_id()), "CPUs");
  EXPECT_NO_THROW(log_memory_stats());
  EXPECT_NO_THROW(purge_field_pools());

  // A field operation simply runs on the CPU.
  const Field src = make_grid(6, 5, 4);
  Field filter(2, 1, 1);
  filter(0, 0, 0) = 0.5f;
  filter(1, 0, 0) = 0.25f;
  MField f, t;
  f.copy_from(src);
  t.allocate(FIELD_MEMORY_CPU, src.dims());
  convolve_field(filter, f, t);
  Field a(6, 5, 4), b(6, 5, 4);
  copy_field(a, src);
  convolve3D(filter, a, b);
  EXPECT_TRUE(same_cells(f.cpu(), a));
}

TEST(DeviceRuntime, EmulatedDeviceReport) {
  cuda::select_backend(cuda::Backend::Emulated);
  cuda_emu::Config c;
  c.device_count = 2;
  c.driver_version = 11020;
  cuda_emu::configure(c);
  log_message("report follows", LogLevel::Detail);  // the log file and its header exist now
  const size_t before = read_log().size();
  print_cuda_device_info();
  const std::string added = read_log().substr(before);
  EXPECT_EQ(count_of(added, "CUDA Driver Version 11.2"), 1);
  EXPECT_EQ(count_of(added, "\n"), 2 + 62);
  EXPECT_EQ(count_of(added, "CUDA Device 1 Emulated CUDA Device, CC 7.5, "), 1);
  EXPECT_EQ(count_of(added, "maxThreadsDim 1024,1024,64"), 2);
  int d = -1;
  ASSERT_EQ(cuda::get_device(&d), 0);
  EXPECT_EQ(d, 1);

  cuda_emu::fail_calls(3);
  print_cuda_memory_info();  // the line is still written
  EXPECT_NE(read_log().find("CUDA memory free 0"), std::string::npos);
}

TEST(DeviceRuntime, PhysicalMemoryCheck) {
  EXPECT_TRUE(fits_in_physical_memory(0));
  EXPECT_FALSE(fits_in_physical_memory(~uint64_t(0)));  // no underflow into "fits"
  EXPECT_TRUE(fits_in_physical_memory(1 << 20));
}

}  // namespace
