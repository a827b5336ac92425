"""The dialogue as scripts see it: bytes in on standard input, exact bytes and status out."""

import os
import tempfile
import time
import unittest

import power_process
from power_process import FIRST_PROMPT, LABEL, SECOND_PROMPT, WHITESPACE, run

MIN = b"-2147483648"
MAX = b"2147483647"

# stdin -> the number after the prompts. Any read that fails leaves the exponent
# at 0, so every unreadable input prints 1.
DIALOGUE = [
    ("one line", b"2 10\n", b"1024"),
    ("many lines", b"2\n10\n", b"1024"),
    ("CRLF line ends", b"2\r\n10\r\n", b"1024"),
    ("no final line break", b"2 10", b"1024"),
    ("whitespace before each number", b"\n" + WHITESPACE + b"2\r\n" + WHITESPACE + b"10 \n", b"1024"),
    ("text after the exponent", b"2 10 99 junk\n", b"1024"),
    ("exponent ended by junk", b"3 4abc\n", b"81"),
    ("plus sign", b"+7 2\n", b"49"),
    ("leading zeros are decimal", b"007 0002\n", b"49"),
    ("negative base", b"-3 3\n", b"-27"),
    ("negative exponent", b"5 -2\n", b"1"),
    ("wraps to the minimum", b"2 31\n", MIN),
    ("wraps past the maximum", b"3 20\n", b"-808182895"),
    ("largest exponent", b"3 2147483647\n", b"-1431655765"),
    ("maximum base", MAX + b" 1\n", MAX),
    ("minimum base", MIN + b" 1\n", MIN),
    ("base past the maximum", b"2147483648 3\n", b"1"),
    ("base past the minimum", b"-2147483649 3\n", b"1"),
    ("exponent past the maximum", b"2 2147483648\n", b"1"),
    ("decimal point", b"2.5\n", b"1"),
    ("hexadecimal prefix", b"0x10 2\n", b"1"),
    ("base ended by junk", b"3abc 4\n", b"1"),
    ("sign alone", b"- 5 3\n", b"1"),
    ("two signs", b"+-5 3\n", b"1"),
    ("input ends after the base", b"7\n", b"1"),
    ("empty input", b"", b"1"),
    ("only whitespace", b" \n\t\r\n", b"1"),
    ("junk", b"abc\n", b"1"),
]


# What power reads of a file at a time.
BUFFER = 1 << 16

# A file on standard input that the next program goes on reading, as in
# { power; cat; } < file: (name, what power reads, the number, how much of it is
# power's). Each is followed by more than power's buffer holds.
SHARED_FILE = [
    ("both numbers", b"2 10", b"1024", 4),
    ("whitespace after the exponent", b"2 10 \t\r\n ", b"1024", 4),
    ("whitespace after a sign", b"-  \n5 3", b"1", 1),
    ("CRLF line ends", b"2\r\n10\r\n", b"1024", 5),
    ("after a buffer's worth of whitespace", b" " * 70000 + b"2\n10", b"1024", 70004),
    ("after a long run of leading zeros", b"0" * 100000 + b"3 02", b"9", 100004),
    # The reading stops (at the newline after "10") a buffer on, at the offset
    # where the run of spaces ended: what the reader keeps of a run ends with
    # its buffer.
    ("a buffer past a run of whitespace", b" " * 5 + b"0" * (BUFFER - 5) + b"2 10", b"1024",
     BUFFER + 4),
    ("bad input", b"2.5", b"1", 1),
    ("junk", b"abc", b"1", 0),
]
NEXT_READERS_PART = b"\nthe rest is for the next reader\n" * 4000


class Dialogue(power_process.TestCase):
    def test_table(self):
        for name, stdin, number in DIALOGUE:
            with self.subTest(name, stdin=stdin):
                self.assert_dialogue(run(stdin), number)

    def test_file_is_left_just_past_what_was_read(self):
        for name, ours, number, taken in SHARED_FILE:
            with self.subTest(name), tempfile.TemporaryFile() as shared:
                shared.write(ours + NEXT_READERS_PART)
                shared.seek(0)
                self.assert_dialogue(run(stdin=shared), number)
                if power_process.wasi_runtime() == "browser_wasi_shim":
                    self.skipTest("node has no lseek(2), so the shim cannot give back what"
                                  " power read ahead")
                self.assertEqual(shared.read(), (ours + NEXT_READERS_PART)[taken:])

    def test_arguments_are_ignored(self):
        self.assert_dialogue(run(b"2 10\n", arguments=["--help", "5"]), b"1024")

    @power_process.again_if_wine_fails
    def test_each_prompt_is_shown_before_its_read(self):
        with power_process.started() as child:
            self.assert_reads(child.stdout, FIRST_PROMPT)
            child.stdin.write(b"2\n")
            child.stdin.flush()
            self.assert_reads(child.stdout, SECOND_PROMPT)
            child.stdin.write(b"10\n")
            child.stdin.close()
            self.assertEqual(child.stdout.read(), LABEL + b"1024")
            self.assert_run(power_process.finished(child), None)


class LargeAndSlowInput(power_process.TestCase):
    def test_megabytes_of_whitespace_before_each_number(self):
        padding = WHITESPACE * (4 * 1024 * 1024 // len(WHITESPACE))
        self.assert_dialogue(run(padding + b"2" + padding + b"10"), b"1024")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc to read memory use")
    @power_process.again_if_wine_fails
    def test_a_gigabyte_of_leading_zeros(self):
        # What power holds does not grow with the length of a number. (libc++ keeps every
        # digit it reads, and a WASI module of it ran out of memory on 2^30 zeros.)
        def resident_kilobytes(pid):
            with open(f"/proc/{pid}/status") as status:
                line = next(line for line in status if line.startswith("VmRSS:"))
            return int(line.split()[1])

        sixteen_megabytes = b"0" * (1 << 24)
        with power_process.started() as child:
            self.assert_reads(child.stdout, FIRST_PROMPT)
            before = resident_kilobytes(child.pid)
            child.stdin.write(b"-")
            for _ in range(65):
                child.stdin.write(sixteen_megabytes)
            grown = resident_kilobytes(child.pid) - before
            child.stdin.write(b"3 3")
            child.stdin.close()
            self.assertEqual(child.stdout.read(), SECOND_PROMPT + LABEL + b"-27")
            self.assert_run(power_process.finished(child), None)
        self.assertLess(grown, 64 * 1024, f"{grown} kB more held after 1040 MB of zeros")

    @unittest.skipUnless(os.path.exists("/proc/self/stat"), "needs /proc to read CPU time")
    @power_process.again_if_wine_fails
    def test_waits_for_input_without_spinning(self):
        def cpu_ticks(pid):
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime

        with power_process.started() as child:
            self.assert_reads(child.stdout, FIRST_PROMPT)
            before = cpu_ticks(child.pid)
            time.sleep(1)
            used = cpu_ticks(child.pid) - before
            self.assertIsNone(child.poll(), "power did not wait for its input")
            # A busy loop would use about a second's worth of ticks (100 or so).
            self.assertLessEqual(used, 5, f"{used} clock ticks of CPU in one second of waiting")
            child.stdin.write(b"2 10\n")
            child.stdin.close()
            self.assertEqual(child.stdout.read(), SECOND_PROMPT + LABEL + b"1024")
            self.assert_run(power_process.finished(child), None)


if __name__ == "__main__":
    power_process.main()
