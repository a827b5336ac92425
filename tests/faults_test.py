"""power when its standard streams misbehave: unwritable or closed output, odd input."""

import os
import signal
import subprocess
import time
import unittest

import power_process
from power_process import LABEL, PROMPTS, SECOND_PROMPT, error_line, run


class UnwritableOutput(unittest.TestCase):
    """Output that cannot be written is the one failure power reports."""

    def assert_write_error(self, result, reason=None):
        """One line on stderr, with this reason or, for reason=None, any."""
        if reason is None:
            self.assertRegex(result.stderr, b"^power: write error: [^\r\n]+" + error_line(""))
        else:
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

    def leave_after_the_first_prompt(self, **popen_args):
        """Reads the first prompt, then closes the pipe that power writes to."""
        with power_process.started(**popen_args) as child:
            first = power_process.FIRST_PROMPT
            self.assertEqual(power_process.read_exactly(child.stdout, len(first)), first)
            child.stdout.close()
            child.stdin.write(b"2 10\n")
            child.stdin.close()
            stderr = child.stderr.read()
            return subprocess.CompletedProcess(child.args, child.wait(), None, stderr)

    def test_reader_leaves_with_sigpipe_ignored(self):
        ignore_sigpipe = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        result = self.leave_after_the_first_prompt(preexec_fn=ignore_sigpipe)
        # Windows C runtimes name this error their own way (wine's: "Invalid argument").
        self.assert_write_error(result, None if power_process.on_windows() else "Broken pipe")

    def test_reader_leaves_with_default_sigpipe(self):
        if power_process.on_windows():
            self.skipTest("Windows has no SIGPIPE")
        result = self.leave_after_the_first_prompt()
        self.assertEqual((result.returncode, result.stderr), (-signal.SIGPIPE, b""))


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
            first = power_process.FIRST_PROMPT
            self.assertEqual(power_process.read_exactly(child.stdout, len(first)), first)
            before = cpu_ticks(child.pid)
            time.sleep(1)
            used = cpu_ticks(child.pid) - before
            self.assertIsNone(child.poll(), "power did not wait for its input")
            # A busy loop would use about a second's worth of ticks (100 or so).
            self.assertLessEqual(used, 5, f"{used} clock ticks of CPU in one second of waiting")
            child.stdin.write(b"2 10\n")
            child.stdin.close()
            self.assertEqual(child.stdout.read(), SECOND_PROMPT + LABEL + b"1024")
            self.assertEqual(child.wait(power_process.DEADLINE_SECONDS), 0)


if __name__ == "__main__":
    unittest.main(argv=power_process.configure())
