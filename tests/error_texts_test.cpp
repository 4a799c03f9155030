// Error texts as users see them in the log: the file part names the unit
// or the path below the repository, never a folder of the build machine.
// The build maps its source paths below the repository at compile time;
// VLX_SOURCE_DIR is the machine's folder of the repository.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "Core/io/compression.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/mfield.h"
#include "Core/util/exception.h"
#include "device_support.h"
#include "io/io_test_util.h"

using namespace vlx;
using iotest::error_of;

namespace {

class ErrorTexts : public test_support::EmulatedDevice {};

// The repository as the build machine spells its folder.
std::string repository_root() { return VLX_SOURCE_DIR; }

// "<type> in <file>:<digits>: " at the start of the text.
bool starts_with_location(const std::string& text, const std::string& type, const std::string& file) {
  const std::string head = type + " in " + file + ":";
  if (text.rfind(head, 0) != 0) return false;
  size_t i = head.size(), digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  return digits > 0 && text.compare(i, 2, ": ") == 0;
}

}  // namespace

TEST(SourcePath, CompiledPathsAreRelativeToTheRepository) {
  EXPECT_STREQ(__FILE__, "tests/error_texts_test.cpp");
  EXPECT_EQ(std::string(Exception("m", __FILE__, 5, "T").what()), "T in tests/error_texts_test.cpp:5: m");
  EXPECT_EQ(std::string(Exception("m", "Core/x.cpp", 5, "T").what()), "T in Core/x.cpp:5: m");
}

// Errors raised by the units themselves, one of each kind.
TEST_F(ErrorTexts, RaisedErrorsNameTheirUnit) {
  const std::string root = repository_root();
  const uint8_t ff[8] = {0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  FieldT<float> one(1, 1, 1);
  CUDAField a(4, 4, 4), b(4, 4, 5), u(5, 4, 4), v(4, 5, 4), w(4, 4, 4);
  auto pool = HostFieldPool::get_pool(9);
  Field stranger;
  const struct {
    const char* what;
    std::string text, type, file;
  } cases[] = {
      {"codec", error_of([&] { decompress_predictive(ff, sizeof ff, one); }), "IOException", "Core/io/compression.cpp"},
      {"pool", error_of([&] { pool->release(&stranger); }), "Exception", "Core/util/field_pool"},
      {"dual field", error_of([&] { MField().cpu(); }), "Exception", "Core/math/mfield"},
      {"device blur", error_of([&] { box_blur3D(a, b, 1.0); }), "FieldDimensionMismatchException",
       "Core/math/cuda_field"},
      {"advection buffer", error_of([&] { cuda_advection_buffer(u, v, w, 1.0f, AABBoxT<int, 3>(), nullptr); }),
       "FieldDimensionMismatchException", "Core/math/cuda_field_kernels"},
      {"device grid", error_of([&] {
         cuda_emu::fail_calls(700);
         a.upload(test_support::make_grid(4, 4, 4));
       }),
       "CUDAException", "Core/math/cuda_field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(starts_with_location(c.text, c.type, c.file)) << c.text;
    EXPECT_EQ(c.text.find(root), std::string::npos) << c.text;
  }
}

TEST_F(ErrorTexts, LoggedCudaErrorsNameTheirUnit) {
  const size_t before = test_support::read_log().size();
  check_cuda_error(2, __FILE__, 7, true);
  const std::string added = test_support::read_log().substr(before);
  EXPECT_NE(added.find(std::string("CUDAError(2) in tests/error_texts_test.cpp(7): ") + cuda_error_string(2)),
            std::string::npos)
      << added;
  EXPECT_EQ(added.find(repository_root()), std::string::npos) << added;
}
