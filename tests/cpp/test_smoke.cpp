/*
 * Packing a tensor as 11, 22, 33, 12, 13, 23 reads the upper triangle; unpacking mirrors it below.
 */
#include <gtest/gtest.h>

#include "Voigt.hpp"

TEST(Voigt, RoundTripIgnoresLowerTriangle) {
  Matrix3d M;
  M << 1, 4, 5, 40, 2, 6, 50, 60, 3;
  Vector6d v = tensor_to_voigt(M);
  Vector6d expected;
  expected << 1, 2, 3, 4, 5, 6;
  EXPECT_EQ(v, expected);
  Matrix3d back = voigt_to_tensor(v);
  EXPECT_EQ(back(1, 0), 4);
  EXPECT_EQ(back(2, 1), 6);
}
