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

// The errno of the first failure of standard output and of standard input
// (0: no reason known). Whether each failed is the stream's own state.
int write_errno = 0;
int read_errno = 0;

// Writes and flushes at once. The flush is what makes a failed write show on
// the stream now, while errno still holds its reason; the last one above all,
// or the result would only be written, unchecked, on the way out.
template <typename... Items>
void show(const Items&... items) {
  const bool writable = static_cast<bool>(std::cout);
  errno = 0;
  (std::cout << ... << items) << std::flush;
  if (writable && !std::cout) write_errno = errno;
}

// Whether standard input has met an error of the read itself; the end of input
// and malformed text set failbit only. libstdc++'s own buffer and mingw's set
// badbit. libc++ and WASI's libc read through C stdio, whose getc gives EOF
// for an error as for the end, so there only stdin's error flag shows it. (The
// coverage build is libstdc++'s, which never sets that flag.)
bool input_broken() {
  return std::cin.bad() || std::ferror(stdin) != 0;  // GCOVR_EXCL_BR_LINE
}

// A failed read keeps the variable's value instead of the 0 or range limit the
// library would store; the stream stays failed, so later reads fail at once.
// When the read itself failed, errno still holds its reason.
void read_into(std::int32_t& variable) {
  const bool readable = !input_broken();
  std::int32_t value = 0;
  errno = 0;
  if (std::cin >> value) {
    variable = value;
  } else if (readable && input_broken()) {
    read_errno = errno;
  }
}

// One line on standard error; with no reason when errno gave none, rather
// than "Success". No failure met so far has left errno at 0.
void report(const char* what, int error) {
  if (error != 0)  // GCOVR_EXCL_BR_LINE
    std::fprintf(stderr, "power: %s error: %s\n", what, std::strerror(error));
  else
    std::fprintf(stderr, "power: %s error\n", what);  // GCOVR_EXCL_LINE
}

}  // namespace

int main() {
  // libstdc++ then reads through the streams' own buffer instead of calling
  // C stdio for every character; libc++ ignores it and keeps to stdio.
  // bench/whole_run.py gives the input speed of both.
  std::ios_base::sync_with_stdio(false);

  std::int32_t base = 0;
  std::int32_t exponent = 0;

  show("enter an integer value ");
  read_into(base);
  show("enter the power ");
  read_into(exponent);
  const std::int32_t result = $power(base, exponent);
  show("the product is ", result);

  // Both stay failed once they have: these see any failure of the run.
  const bool read_failed = input_broken();
  const bool write_failed = !std::cout;
  if (read_failed) report("read", read_errno);
  if (write_failed) report("write", write_errno);
  return read_failed || write_failed ? 1 : 0;
}
