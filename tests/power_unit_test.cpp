#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <random>

#include "plain_loop_power.hpp"
#include "power.hpp"

namespace {

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kSeed = 20261222;

struct Case {
  std::int32_t base;
  std::int32_t exponent;
  std::int32_t expected;
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.base << "^" << c.exponent << "=" << c.expected;
}

class PowerCase : public testing::TestWithParam<Case> {};

TEST_P(PowerCase, GivesTheWrappedProduct) {
  const Case& c = GetParam();
  EXPECT_EQ($power(c.base, c.exponent), c.expected) << c.base << " ^ " << c.exponent;
}

// Results written out by hand, so that the table does not trust the loop either.
INSTANTIATE_TEST_SUITE_P(
    Table, PowerCase,
    testing::Values(
        // Exponent zero or negative gives 1 for every base.
        Case{0, 0, 1}, Case{kMin, 0, 1}, Case{5, -1, 1}, Case{0, -1, 1}, Case{7, kMin, 1},
        Case{kMin, kMin, 1},
        // Plain products.
        Case{2, 10, 1024}, Case{10, 9, 1000000000}, Case{0, 5, 0}, Case{-3, 3, -27},
        Case{-3, 4, 81}, Case{kMax, 1, kMax}, Case{kMin, 1, kMin},
        // Reaching the ends of the range exactly, and wrapping past them.
        Case{-2, 31, kMin}, Case{2, 30, 1073741824}, Case{2, 31, kMin}, Case{2, 32, 0},
        Case{2, kMax, 0}, Case{3, 19, 1162261467}, Case{3, 20, -808182895},
        Case{10, 10, 1410065408}, Case{46341, 2, -2147479015}, Case{65536, 2, 0}, Case{kMin, 2, 0},
        Case{kMax, 2, 1}, Case{kMax, 3, kMax},
        // The largest exponent, where a loop would take 2^31 - 1 steps.
        Case{1, kMax, 1}, Case{-1, kMax, -1}, Case{-1, kMax - 1, 1}, Case{0, kMax, 0},
        Case{3, kMax, -1431655765}, Case{7, kMax, -1227133513}, Case{-7, kMax - 1, 438261969}));

TEST(PowerAgreesWithPlainLoop, OnRandomPairs) {
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<std::int32_t> any_base(kMin, kMax);
  std::uniform_int_distribution<std::int32_t> small_base(-20, 20);
  std::uniform_int_distribution<std::int32_t> small_exponent(-5, 80);
  for (int i = 0; i < 20000; ++i) {
    const std::int32_t base = i % 2 ? any_base(random) : small_base(random);
    const std::int32_t exponent = small_exponent(random);
    ASSERT_EQ($power(base, exponent), plain_loop_power(base, exponent))
        << base << " ^ " << exponent << " (seed " << kSeed << ")";
  }
}

TEST(PowerAgreesWithPlainLoop, OnLargeExponents) {
  std::mt19937 random(kSeed);
  std::uniform_int_distribution<std::int32_t> any_base(kMin, kMax);
  std::uniform_int_distribution<std::int32_t> large_exponent(1 << 20, 1 << 22);
  for (int i = 0; i < 4; ++i) {
    const std::int32_t base = any_base(random);
    const std::int32_t exponent = large_exponent(random);
    ASSERT_EQ($power(base, exponent), plain_loop_power(base, exponent))
        << base << " ^ " << exponent << " (seed " << kSeed << ")";
  }
}

}  // namespace
