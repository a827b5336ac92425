// The reading rules as a user reads them, for the fuzzer to hold the program to.
// A unit of its own, so that libFuzzer's coverage is the program's alone.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "reading.hpp"

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One read: whitespace, a sign, the decimal digits; a value only when there are
// digits and they are in range. Returns it and where the next read starts.
std::pair<std::optional<std::int32_t>, std::size_t> read_number(std::string_view bytes,
                                                                std::size_t at) {
  while (at < bytes.size() && is_space(bytes[at])) ++at;
  bool negative = false;
  if (at < bytes.size() && (bytes[at] == '+' || bytes[at] == '-')) negative = bytes[at++] == '-';
  const std::size_t digits = at;
  std::int64_t magnitude = 0;
  for (; at < bytes.size() && is_digit(bytes[at]); ++at) {
    // Held at 2^32: out of range either way.
    magnitude = std::min(magnitude * 10 + (bytes[at] - '0'), std::int64_t{1} << 32);
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (at == digits || value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    return {std::nullopt, at};
  }
  return {static_cast<std::int32_t>(value), at};
}

}  // namespace

// Both numbers start at 0 and a failed read stores nothing, after which the next
// fails at once. A read that gets to the end needs one more read(2); where that
// fails, the number it was on is dropped and standard input is left at the end.
Answer by_the_rules(const Script& script) {
  Answer answer;
  std::size_t at = 0;
  for (std::int32_t* variable : {&answer.base, &answer.exponent}) {
    const auto [value, next] = read_number(script.bytes, at);
    at = next;
    if (at == script.bytes.size() && script.fails) {
      answer.read_errno = EIO;
      answer.bad = true;
      break;
    }
    if (!value) break;
    *variable = *value;
  }
  answer.offset = static_cast<std::int64_t>(at);
  return answer;
}
