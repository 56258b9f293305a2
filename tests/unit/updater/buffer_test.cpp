/*
 * Grows a byte buffer through many uneven appends, with a `std::string` as the model of what it
 * must hold, then moves it twice. A second test checks that one large reservation carries later
 * appends without changing the capacity.
 */
#include "platform/plugins/updater/buffer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace platform::updater {
namespace {

TEST(GrowBuffer, KeepsEveryByteAcrossGrowthAndMoves) {
  GrowBuffer b;
  EXPECT_EQ(b.view(), "");
  std::string expected;
  // Odd chunk sizes across many remappings, from nothing to several MiB.
  for (int i = 0; i < 700; ++i) {
    // The sizes run from 1 to 12000: i = 0 gives 1, i = 1 gives 7920, i = 2 gives 3839.
    const std::string chunk(1 + (i * 7919) % 12000, static_cast<char>('a' + i % 26));
    ASSERT_TRUE(b.append(chunk.data(), chunk.size()));
    expected += chunk;
  }
  ASSERT_EQ(b.size(), expected.size());
  EXPECT_TRUE(b.view() == expected);
  EXPECT_GE(b.capacity(), b.size());

  GrowBuffer moved(std::move(b));
  EXPECT_EQ(b.size(), 0u);
  EXPECT_EQ(b.view(), "");
  EXPECT_TRUE(moved.view() == expected);
  GrowBuffer assigned;
  ASSERT_TRUE(assigned.append("x", 1));
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.view() == expected);
  // A moved-from buffer is empty and usable again.
  ASSERT_TRUE(moved.append("again", 5));
  EXPECT_EQ(moved.view(), "again");
}

TEST(GrowBuffer, ReserveSizesOnceAndKeepsContent) {
  GrowBuffer b;
  ASSERT_TRUE(b.append("head", 4));
  ASSERT_TRUE(b.reserve(5u << 20));
  const std::size_t reserved = b.capacity();
  EXPECT_GE(reserved, 5u << 20);
  const std::string rest(5u << 20, 'r');
  // The 4 bytes of "head" plus 5 MiB - 4 fill the reserved 5 MiB exactly, so this checks the
  // boundary.
  ASSERT_TRUE(b.append(rest.data(), rest.size() - 4));
  EXPECT_EQ(b.capacity(), reserved) << "no growth within the reservation";
  EXPECT_EQ(b.view().substr(0, 4), "head");
  EXPECT_EQ(b.size(), 5u << 20);
  ASSERT_TRUE(b.reserve(16));
  EXPECT_EQ(b.capacity(), reserved) << "reserve never shrinks";
}

}  // namespace
}  // namespace platform::updater
