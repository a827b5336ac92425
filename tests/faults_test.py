"""power when its standard streams misbehave: unwritable or closed output, odd input."""

import os
import time
import unittest

import power_process
from power_process import PROMPTS, error_line, run


class UnwritableOutput(unittest.TestCase):
    """Output that cannot be written is the one failure power reports."""

    def assert_write_error(self, result, reason):
        self.assertEqual(result.stderr, error_line("power: write error: " + reason))
        self.assertEqual(result.returncode, 1)

    def test_full_disk(self):
        # Empty input fails every read, so all three writes meet the full disk.
        for stdin in (b"2 10\n", b""):
            with self.subTest(stdin=stdin), open("/dev/full", "wb") as full:
                self.assert_write_error(run(stdin, stdout=full), "No space left on device")

    def test_closed_stdout(self):
        result = run(b"2 10\n", stdout=None, preexec_fn=power_process.closing(1))
        self.assert_write_error(result, "Bad file descriptor")


class OddInput(unittest.TestCase):
    def assert_dialogue(self, result, number):
        self.assertEqual(result.stdout, PROMPTS + number)
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.returncode, 0)

    def test_unreadable_stdin_reads_as_empty_input(self):
        with self.subTest("closed"):
            self.assert_dialogue(run(preexec_fn=power_process.closing(0)), b"1")
        with self.subTest("a directory"):
            directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
            try:
                self.assert_dialogue(run(stdin=directory), b"1")
            finally:
                os.close(directory)

    def test_megabytes_of_whitespace_before_the_first_number(self):
        padding = b" \t\n\v\f\r" * (4 * 1024 * 1024 // 6)
        self.assert_dialogue(run(padding + b"2" + padding + b"10"), b"1024")

    @unittest.skipUnless(os.path.exists("/proc/self/stat"), "needs /proc to read CPU time")
    def test_waits_for_input_without_spinning(self):
        def cpu_ticks(pid):
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime + stime

        with power_process.started() as child:
            first = b"enter an integer value "
            self.assertEqual(power_process.read_exactly(child.stdout, len(first)), first)
            before = cpu_ticks(child.pid)
            time.sleep(1)
            used = cpu_ticks(child.pid) - before
            self.assertIsNone(child.poll(), "power did not wait for its input")
            # A busy loop would use about a second's worth of ticks (100 or so).
            self.assertLessEqual(used, 5, f"{used} clock ticks of CPU in one second of waiting")
            child.stdin.write(b"2 10\n")
            child.stdin.close()
            self.assertEqual(child.stdout.read(), b"enter the power the product is 1024")
            self.assertEqual(child.wait(power_process.DEADLINE_SECONDS), 0)


if __name__ == "__main__":
    unittest.main(argv=power_process.configure())
