// libFuzzer on the reading of standard input: main's own read_numbers, with fd 0
// a file made from each input, against the reading rules written out again
// (rules.cpp).
//
// An input is the bytes of standard input, but for commands, each a byte 0xFF
// and what follows it:
//   FF FF         a byte 0xFF of standard input
//   FF '|'        a cut: no read(2) returns bytes from both sides of it
//   FF '!'        the end, where a read fails with EIO (and every read after it);
//                 the rest of the input is ignored
//   FF '*' H L C  H * 256 + L bytes C (standard input stops growing at 128 KiB)
//   FF '#' K      no read returns more than 2^(K % 17) bytes, as a pipe fed a byte
//                 or a page at a time gives them
//   FF and any other byte, or a command the input ends in: nothing
// With no FF '!', standard input ends where the input does: reads then return 0.
// A read returns what it asks for, up to the next cut or the end.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>

#include "reading.hpp"

// The unit as power is built from it, main renamed (by the build), to reach what
// its anonymous namespace holds.
#include "power.cpp"

namespace {

// Two buffers full: room for a refill after a read that filled one.
constexpr std::size_t kMostBytes = std::size_t{1} << 17;

Script parse(const std::uint8_t* data, std::size_t size) {
  Script script;
  const auto add = [&script](std::uint8_t byte, std::size_t count) {
    script.bytes.append(std::min(count, kMostBytes - script.bytes.size()), static_cast<char>(byte));
  };
  std::size_t at = 0;
  while (at < size) {
    if (data[at] != 0xff) {
      add(data[at++], 1);
      continue;
    }
    if (size - at < 2) break;
    const std::uint8_t command = data[at + 1];
    at += 2;
    if (command == 0xff) {
      add(0xff, 1);
    } else if (command == '|') {
      script.cuts.push_back(script.bytes.size());
    } else if (command == '!') {
      script.fails = true;
      break;
    } else if (command == '#') {
      if (size - at < 1) break;
      script.most_per_read = std::size_t{1} << (data[at++] % 17);
    } else if (command == '*') {
      if (size - at < 3) break;
      add(data[at + 2], std::size_t{data[at]} * 256 + data[at + 1]);
      at += 3;
    }
  }
  return script;
}

// fd 0 while an input runs: a file that holds the script's bytes.
struct {
  const Script* script = nullptr;  // none: fd 0 is the real one
  off_t position = 0;
} standard_input_file;

}  // namespace

// What -Wl,--wrap=read and --wrap=lseek turn the unit's calls into.
extern "C" {
ssize_t __real_read(int fd, void* buffer, std::size_t size);
off_t __real_lseek(int fd, off_t offset, int whence);

ssize_t __wrap_read(int fd, void* buffer, std::size_t size) {
  auto& file = standard_input_file;
  if (fd != 0 || file.script == nullptr) return __real_read(fd, buffer, size);
  const Script& script = *file.script;
  const auto at = static_cast<std::size_t>(file.position);
  if (at >= script.bytes.size()) {
    if (!script.fails) return 0;
    errno = EIO;
    return -1;
  }
  const auto cut = std::upper_bound(script.cuts.begin(), script.cuts.end(), at);
  const std::size_t stop = cut == script.cuts.end() ? script.bytes.size() : *cut;
  const std::size_t count = std::min({size, stop - at, script.most_per_read});
  script.bytes.copy(static_cast<char*>(buffer), count, at);
  file.position += static_cast<off_t>(count);
  return static_cast<ssize_t>(count);
}

off_t __wrap_lseek(int fd, off_t offset, int whence) {
  auto& file = standard_input_file;
  if (fd != 0 || file.script == nullptr) return __real_lseek(fd, offset, whence);
  off_t from = -1;
  if (whence == SEEK_SET) from = 0;
  if (whence == SEEK_CUR) from = file.position;
  if (whence == SEEK_END) from = static_cast<off_t>(file.script->bytes.size());
  // As the system has it: no offset before the start, none past what off_t holds.
  if (from < 0 || offset < -from || offset > std::numeric_limits<off_t>::max() - from) {
    errno = from < 0 || offset < -from ? EINVAL : EOVERFLOW;
    return -1;
  }
  file.position = from + offset;
  return file.position;
}
}

namespace {

// Where the prompt between the reads goes: nowhere, and never failing.
class Discard final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
} discard;

// main's reads, each input on a new buffer: its state (digits_, end_) is
// what refills carry, and must start afresh. It is too large for the stack.
Answer by_the_program(const Script& script) {
  standard_input_file = {&script, 0};
  const auto input = std::make_unique<StandardInput>();
  std::streambuf* const library_input = std::cin.rdbuf(input.get());  // and clears the state
  Answer answer;
  read_numbers(*input, answer.base, answer.exponent);
  answer.read_errno = input->read_errno();
  answer.bad = std::cin.bad();
  std::cin.rdbuf(library_input);
  answer.offset = standard_input_file.position;
  standard_input_file = {};
  return answer;
}

// The script as an input that makes it, in C's escapes, long runs of a byte shortened.
void print_script(const Script& script) {
  if (script.most_per_read != Script{}.most_per_read) {
    int power_of_two = 0;
    while (std::size_t{1} << power_of_two != script.most_per_read) ++power_of_two;
    std::fprintf(stderr, "\\xff#\\x%02x", power_of_two);
  }
  const std::string& bytes = script.bytes;
  auto cut = script.cuts.begin();
  std::size_t at = 0;
  while (at < bytes.size()) {
    for (; cut != script.cuts.end() && *cut <= at; ++cut) std::fputs("\\xff|", stderr);
    std::size_t run = at + 1;
    while (run < bytes.size() && bytes[run] == bytes[at] &&
           (cut == script.cuts.end() || run < *cut)) {
      ++run;
    }
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (run - at >= 16) {
      std::fprintf(stderr, "\\xff*<%zu x 0x%02x>", run - at, byte);
      at = run;
      continue;
    }
    if (byte >= 0x20 && byte < 0x7f && byte != '\\')
      std::fputc(byte, stderr);
    else if (byte == 0xff)
      std::fputs("\\xff\\xff", stderr);
    else
      std::fprintf(stderr, "\\x%02x", byte);
    ++at;
  }
  for (; cut != script.cuts.end(); ++cut) std::fputs("\\xff|", stderr);
  std::fputs(script.fails ? "\\xff!\n" : "\n", stderr);
}

void print_answer(const char* whose, const Answer& answer) {
  std::fprintf(stderr, "%s: base %d, exponent %d, read errno %d, stream %s, left at %lld\n", whose,
               answer.base, answer.exponent, answer.read_errno, answer.bad ? "bad" : "not bad",
               static_cast<long long>(answer.offset));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::cout.rdbuf(&discard);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Script script = parse(data, size);
  const Answer expected = by_the_rules(script);
  const Answer read = by_the_program(script);
  if (read == expected) return 0;
  std::fputs("standard input: ", stderr);
  print_script(script);
  print_answer("the rules", expected);
  print_answer("the program", read);
  std::abort();
}
