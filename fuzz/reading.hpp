// What the fuzzer gives standard input, and what reading it comes to: the types
// the harness and the rules share.
#ifndef POWER_FUZZ_READING_HPP
#define POWER_FUZZ_READING_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What standard input holds, and how it is read.
struct Script {
  std::string bytes;
  std::vector<std::size_t> cuts;                     // ascending
  std::size_t most_per_read = std::size_t{1} << 16;  // power's buffer takes no more
  bool fails = false;                                // reads at the end fail, rather than return 0
};

// What a run reads, and where it leaves standard input.
struct Answer {
  std::int32_t base = 0;
  std::int32_t exponent = 0;
  int read_errno = 0;
  bool bad = false;
  std::int64_t offset = 0;
  bool operator==(const Answer&) const = default;
};

// The reading rules, written out again, with no buffer between them and the bytes.
Answer by_the_rules(const Script& script);

#endif
