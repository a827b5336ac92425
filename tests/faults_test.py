"""power when its standard streams misbehave: unwritable or closed output, unreadable or odd input."""

import os
import signal
import time
import unittest

import power_process
from power_process import FIRST_PROMPT, LABEL, PROMPTS, SECOND_PROMPT, WHITESPACE, run

FULL = ("write", "No space left on device")


class UnwritableOutput(power_process.TestCase):
    """Output that cannot be written: one line on standard error, status 1."""

    def test_full_disk(self):
        # Empty input fails every read, so all three writes meet the full disk. A
        # failed read on the way must not take the place of the write's reason.
        closed_stdin = {"preexec_fn": power_process.closing(0)}
        cases = [
            ("a number", {"stdin_bytes": b"2 10\n"}, [FULL]),
            ("empty input", {"stdin_bytes": b""}, [FULL]),
            ("closed input", closed_stdin, [("read", "Bad file descriptor"), FULL]),
        ]
        for name, how, errors in cases:
            with self.subTest(name), open("/dev/full", "wb") as full:
                self.assert_failed(run(stdout=full, **how), None, *errors)

    def test_closed_stdout(self):
        result = run(b"2 10\n", stdout=None, preexec_fn=power_process.closing(1))
        self.assert_failed(result, None, ("write", "Bad file descriptor"))

    def leave_after(self, prompt, **popen_args):
        """Answers each prompt up to this one, then closes the pipe that power writes to."""
        with power_process.started(**popen_args) as child:
            self.assert_reads(child.stdout, FIRST_PROMPT)
            answer = b"2 10\n"
            if prompt == SECOND_PROMPT:
                child.stdin.write(b"2\n")
                child.stdin.flush()
                self.assert_reads(child.stdout, SECOND_PROMPT)
                answer = b"10\n"
            child.stdout.close()
            child.stdin.write(answer)
            child.stdin.close()
            return power_process.finished(child)

    def test_reader_leaves_with_sigpipe_ignored(self):
        ignore_sigpipe = lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN)
        for prompt in (FIRST_PROMPT, SECOND_PROMPT):
            with self.subTest(after=prompt):
                result = self.leave_after(prompt, preexec_fn=ignore_sigpipe)
                self.assert_failed(result, None, ("write", "Broken pipe"))

    def test_reader_leaves_with_default_sigpipe(self):
        if power_process.on_windows():
            self.skipTest("Windows has no SIGPIPE")
        for prompt in (FIRST_PROMPT, SECOND_PROMPT):
            with self.subTest(after=prompt):
                result = self.leave_after(prompt)
                self.assert_run(result, None, b"", -signal.SIGPIPE)


class UnreadableInput(power_process.TestCase):
    """Input the system cannot read: reported like a write error; the output keeps its shape."""

    def test_read_error(self):
        directory = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
        self.addCleanup(os.close, directory)
        cases = [
            ("closed", {"preexec_fn": power_process.closing(0)}, "Bad file descriptor"),
            ("a directory", {"stdin": directory}, "Is a directory"),
        ]
        for name, how, reason in cases:
            with self.subTest(name):
                self.assert_failed(run(**how), PROMPTS + b"1", ("read", reason))


class OddInput(power_process.TestCase):
    def test_megabytes_of_whitespace_before_each_number(self):
        padding = WHITESPACE * (4 * 1024 * 1024 // len(WHITESPACE))
        self.assert_dialogue(run(padding + b"2" + padding + b"10"), b"1024")

    def test_megabytes_of_leading_zeros(self):
        zeros = b"0" * (4 * 1024 * 1024)
        self.assert_dialogue(run(b"-" + zeros + b"3 " + zeros + b"3"), b"-27")

    @unittest.skipUnless(os.path.exists("/proc/self/stat"), "needs /proc to read CPU time")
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
            self.assertEqual(child.wait(power_process.DEADLINE_SECONDS), 0)


if __name__ == "__main__":
    power_process.main()
