// power: asks for an integer base and exponent and prints base^exponent in
// wrapping 32-bit signed arithmetic.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>

// The value is that of multiplying 1 by base, exponent times, keeping the low
// 32 bits at each step; exponent <= 0 gives 1. Square-and-multiply reaches it
// in at most 62 multiplications. Unsigned arithmetic keeps the wrap defined.
std::int32_t $power(std::int32_t base, std::int32_t exponent) {
  std::uint32_t product = 1;
  std::uint32_t square = static_cast<std::uint32_t>(base);
  for (std::uint32_t rest = exponent > 0 ? static_cast<std::uint32_t>(exponent) : 0; rest != 0;
       rest >>= 1) {
    if (rest & 1u) product *= square;
    square *= square;
  }
  return static_cast<std::int32_t>(product);
}

namespace {

// Why the first write to standard output failed. Taken at once: the reads
// that follow may change errno.
int write_errno = 0;

void note_write_failure() {
  if (!std::cout && write_errno == 0) write_errno = errno;
}

// Writes and flushes at once, so that a prompt is on screen before the read
// that follows it, and a failed write is noted before a read can change errno.
template <typename... Items>
void show(const Items&... items) {
  (std::cout << ... << items) << std::flush;
  note_write_failure();
}

// A failed read keeps the variable's value instead of the 0 or range limit the
// library would store; the stream stays failed, so later reads fail at once.
void read_into(std::int32_t& variable) {
  std::int32_t value = 0;
  if (std::cin >> value) variable = value;
}

}  // namespace

int main() {
  std::int32_t base = 0;
  std::int32_t exponent = 0;

  show("enter an integer value ");
  read_into(base);
  show("enter the power ");
  read_into(exponent);
  const std::int32_t result = $power(base, exponent);
  show("the product is ", result);

  // A failed stream stays failed, so this sees a failure of any earlier write.
  if (!std::cout) {
    std::fprintf(stderr, "power: write error: %s\n", std::strerror(write_errno));
    return 1;
  }
  return 0;
}
