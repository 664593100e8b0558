#include <gtest/gtest.h>
#include "discotune/variates.hpp"
TEST(Smoke, FirstDraw) {
  discotune::randgen::StandaloneGenerator gen;
  EXPECT_NEAR(discotune::randgen::uniform(gen), 0.00541116810102385, 1e-17);
}
