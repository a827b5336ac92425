// The value power's $power must compute, by its plainest definition: multiply
// 1 by the base, exponent times, keeping the low 32 bits at each step. Tests
// compare against it and benchmarks time it; it is not part of the program.
#ifndef POWER_REFERENCE_PLAIN_LOOP_POWER_HPP
#define POWER_REFERENCE_PLAIN_LOOP_POWER_HPP

#include <cstdint>

inline std::int32_t plain_loop_power(std::int32_t base, std::int32_t exponent) {
  std::uint32_t product = 1;
  for (std::int32_t step = 0; step < exponent; ++step) product *= static_cast<std::uint32_t>(base);
  return static_cast<std::int32_t>(product);
}

#endif
