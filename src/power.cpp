// power: asks for an integer base and exponent and prints base^exponent in
// wrapping 32-bit signed arithmetic.

#include "power.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

// Square-and-multiply reaches the value in at most 62 multiplications.
// Unsigned arithmetic keeps the wrap defined.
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

#ifdef _WIN32
int read_input(char* buffer, unsigned size) { return _read(0, buffer, size); }
void seek_input(long long offset) { _lseeki64(0, offset, SEEK_CUR); }
#else
long read_input(char* buffer, unsigned size) { return read(0, buffer, size); }
void seek_input(long long offset) { lseek(0, static_cast<off_t>(offset), SEEK_CUR); }
#endif

// Standard input, read with read(2) into a buffer of our own rather than the
// C++ library's, so that every library reads the same bytes: a failed read
// keeps its errno, what was read ahead can be given back, and a long run of
// digits costs no memory (libc++ would keep every digit of it).
//
// The stream is handed only the bytes that can change what it reads: a run of
// whitespace stands for itself by its last byte, and needless digits are left
// out. The C library's string scans step over the rest many bytes at a time,
// where the C++ library's formatted read would take them one by one.
class StandardInput final : public std::streambuf {
 public:
  // The first scan, before any read, stops at a closing NUL too; only static
  // storage would hold one already.
  StandardInput() {
    *end_ = '\0';
    setg(buffer_, buffer_, buffer_);
  }

  // The errno of the read(2) that failed; 0 while none has.
  int read_errno() const { return read_errno_; }

  // Leaves a file just past the last byte the reads took, for whoever reads
  // it next, as the GNU tools do; a pipe or a terminal cannot seek and is
  // left as it is. A run of whitespace that the stream stopped at, by its
  // last byte, is unread from its first.
  void give_back_unread() { seek_input((gptr() == kept_ ? run_ : gptr()) - end_); }

 protected:
  // Gives the stream the bytes from the next one it needs up to the next one
  // it can do without, refilling the buffer as often as that takes.
  int_type underflow() override {
    char* next = egptr();
    for (;;) {
      char* const from = next;
      next = skip(from);
      if (is_space(*from)) {
        run_ = from;
        kept_ = next;
      }
      if (next != end_) break;
      const auto count = read_input(buffer_, sizeof buffer_ - 1);
      if (count < 0) read_errno_ = errno;
      next = buffer_;
      end_ = buffer_ + (count > 0 ? count : 0);
      *end_ = '\0';  // stops the string scans
      kept_ = nullptr;
      if (count <= 0) {
        setg(buffer_, end_, end_);
        return traits_type::eof();
      }
    }
    char* stop = next;
    do stop = pass(stop);
    while (stop != end_ && skip(stop) == stop);
    setg(buffer_, next, stop);
    return traits_type::to_int_type(*next);
  }

 private:
  static constexpr const char* kDigits = "0123456789";
  static constexpr const char* kSpaces = " \t\n\v\f\r";
  static constexpr const char* kDigitsAndSpaces = "0123456789 \t\n\v\f\r";

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

  // Where the bytes from `at` on that the stream can do without end: all but
  // the last of a run of whitespace; a zero after a lone leading zero; any
  // digit after 12 of them, which put a number out of range whatever follows.
  // The buffer's closing NUL ends every scan.
  char* skip(char* at) const {
    if (is_space(*at)) return at + std::strspn(at, kSpaces) - 1;
    if (digits_ == 12) return at + std::strspn(at, kDigits);
    if (digits_ == 1 && leading_zero_) return at + std::strspn(at, "0");
    return at;
  }

  // Counts the byte at `at` into the run of digits it belongs to, and returns
  // where the stream's bytes go on. Any other byte ends the run, and the
  // bytes after it that are neither digits nor whitespace go along with it:
  // there is nothing to count or skip in them.
  char* pass(char* at) {
    if (!is_digit(*at)) {
      digits_ = 0;
      return at + 1 + std::strcspn(at + 1, kDigitsAndSpaces);
    }
    leading_zero_ = digits_ == 0 && *at == '0';
    ++digits_;
    return at + 1;
  }

  char buffer_[(1 << 16) + 1];
  char* end_ = buffer_;  // of what read(2) gave
  int read_errno_ = 0;
  int digits_ = 0;             // of the run of digits given to the stream last
  bool leading_zero_ = false;  // that run is a single 0 so far
  char* run_ = nullptr;        // the last run of whitespace in the buffer
  char* kept_ = nullptr;       // that run's last byte, which stands for it
};

// Not on main's stack: the buffer is larger than a WebAssembly module's
// whole stack.
StandardInput standard_input;

// The errno of the first failure of standard output (0: no reason known).
// Whether it failed is the stream's own state.
int write_errno = 0;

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

// Stores only a number read whole: not one whose read failed, nor one that a
// failed read(2) cut short. Either way the stream stays failed, so later
// reads fail at once without taking any input.
void read_into(std::int32_t& variable, const StandardInput& input) {
  std::int32_t value = 0;
  std::cin >> value;
  if (input.read_errno() != 0) std::cin.setstate(std::ios_base::badbit);
  if (std::cin) variable = value;
}

// Everything main reads, from the first read to the give-back; the fuzzer
// runs it too, against the reading rules.
void read_numbers(StandardInput& input, std::int32_t& base, std::int32_t& exponent) {
  read_into(base, input);
  show("enter the power ");
  read_into(exponent, input);
  input.give_back_unread();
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
#ifdef _WIN32
  // The bytes as they are, as everywhere else: an error's line ends in LF,
  // not CR LF, and each byte read, CR and Ctrl-Z too, counts for the offset
  // that standard input is left at.
  _setmode(0, _O_BINARY);
  _setmode(2, _O_BINARY);
#endif
  std::streambuf* const library_input = std::cin.rdbuf(&standard_input);

  std::int32_t base = 0;
  std::int32_t exponent = 0;

  show("enter an integer value ");
  read_numbers(standard_input, base, exponent);
  std::cin.rdbuf(library_input);
  const std::int32_t result = $power(base, exponent);
  show("the product is ", result);

  // Both stay failed once they have: these see any failure of the run.
  const bool read_failed = standard_input.read_errno() != 0;
  const bool write_failed = !std::cout;
  if (read_failed) report("read", standard_input.read_errno());
  if (write_failed) report("write", write_errno);
  return read_failed || write_failed ? 1 : 0;
}
