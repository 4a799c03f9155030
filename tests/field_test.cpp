#include <gtest/gtest.h>

#include "Core/math/field.h"

using vlx::FieldT;

TEST(FieldResize, StrideRuleAndCapacity) {
  struct Case {
    int nx, ny, nz, stride;
    size_t capacity;
  };
  const Case cases[] = {{0, 5, 5, 0, 0}, {-3, 2, 2, 0, 0}, {1, 1, 1, 64, 64}, {65, 2, 3, 128, 768}};
  for (const Case& c : cases) {
    FieldT<float> f;
    f.resize(c.nx, c.ny, c.nz);
    EXPECT_EQ(f.stride(), c.stride) << c.nx;
    EXPECT_EQ(f.capacity(), c.capacity) << c.nx;
    EXPECT_EQ(f.nx(), c.nx < 0 ? 0 : c.nx);
  }
}
