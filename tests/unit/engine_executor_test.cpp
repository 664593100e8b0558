// The executor's ordered reduction of the pieces' slots: strictly left to right from the initial
// value, whatever the combination, and the initial value itself when there are no slots.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/executor.hpp"

namespace discotune::engine {
namespace {

TEST(ReduceInOrder, CombinesTheSlotsInPieceOrder) {
  const std::vector<int> pieces = {3, 1, 4, 1, 5};
  const std::string joined = reduce_in_order(
      pieces, std::string("<"),
      [](std::string text, int piece) { return std::move(text) + std::to_string(piece); });
  EXPECT_EQ(joined, "<31415");
}

TEST(ReduceInOrder, SumsLeftToRightWithItsRounding) {
  // ((((0 + 1e16) + 1) - 1e16) + 1): the first 1 is lost to the rounding at 1e16, the second is
  // not. Pairwise, or from the last slot back, the sum is 0; exactly, 2.
  const std::vector<double> slots = {1e16, 1.0, -1e16, 1.0};
  const double sum = reduce_in_order(slots, 0.0, [](double total, double s) { return total + s; });
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sum), std::bit_cast<std::uint64_t>(1.0));
}

TEST(ReduceInOrder, NoSlotsGiveTheInitialValue) {
  const std::vector<double> none;
  const double sum = reduce_in_order(none, -0.0, [](double total, double s) { return total + s; });
  EXPECT_EQ(std::bit_cast<std::uint64_t>(sum), std::bit_cast<std::uint64_t>(-0.0));
  const std::vector<int> no_pieces;
  EXPECT_EQ(reduce_in_order(no_pieces, std::string("init"),
                            [](std::string text, int) { return text + "x"; }),
            "init");
}

}  // namespace
}  // namespace discotune::engine
