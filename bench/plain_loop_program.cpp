// power's dialogue with the plain loop in place of $power: what a whole run
// would cost if the value were computed by its definition.
#include <cstdint>
#include <iostream>

#include "plain_loop_power.hpp"

int main() {
  std::int32_t base = 0;
  std::int32_t exponent = 0;
  std::int32_t value = 0;
  std::cout << "enter an integer value " << std::flush;
  if (std::cin >> value) base = value;
  std::cout << "enter the power " << std::flush;
  if (std::cin >> value) exponent = value;
  std::cout << "the product is " << plain_loop_power(base, exponent) << std::flush;
  return std::cout ? 0 : 1;
}
