// The program's reader of standard input itself, reached as the fuzzer reaches
// it: the unit included, main renamed by the build. fd 0 holds "2 10", which
// the test's command puts there (tests/with_input.cmake).

#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "power.cpp"

namespace {

// The program's reader has static storage, whose bytes start at 0; one made
// anywhere else, as the fuzzer's is, must read no byte that nothing wrote.
// The spaces are written through volatile, or g++ drops them as dead stores
// before a construction.
TEST(StandardInput, ReadsOverMemoryFullOfSpaces) {
  // static: larger than a WebAssembly module's whole stack
  alignas(StandardInput) static unsigned char memory[sizeof(StandardInput)];
  for (unsigned char& byte : memory) static_cast<volatile unsigned char&>(byte) = ' ';
  StandardInput* const input = new (memory) StandardInput;
  std::streambuf* const library_input = std::cin.rdbuf(input);
  std::int32_t base = 0;
  std::int32_t exponent = 0;
  read_into(base, *input);
  read_into(exponent, *input);
  std::cin.rdbuf(library_input);
  input->~StandardInput();
  EXPECT_EQ(base, 2);
  EXPECT_EQ(exponent, 10);
}

}  // namespace
