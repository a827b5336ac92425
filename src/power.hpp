// The program's arithmetic, declared for the tests and benchmarks that call it.
#ifndef POWER_SRC_POWER_HPP
#define POWER_SRC_POWER_HPP

#include <cstdint>

// base multiplied into 1, exponent times, keeping the low 32 bits at each
// step; an exponent of 0 or less gives 1.
std::int32_t $power(std::int32_t base, std::int32_t exponent);

#endif
