"""power at a terminal, as a person uses it: a pseudo-terminal on standard input and output.

What is read back from the terminal is power's output together with the terminal's echo
of what is typed, with line feeds shown as CR LF.
"""

import contextlib
import os
import time
import unittest

import power_process
from power_process import FIRST_PROMPT, LABEL, SECOND_PROMPT


def wait_until_blocked_in_read(pid):
    """Returns once the process waits in read(2) (x86-64 call 0, i386 call 3).

    A read that starts after the terminal is gone sees the end of input; one
    that is waiting when it goes sees an error."""
    deadline = time.monotonic() + power_process.DEADLINE_SECONDS
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/syscall") as syscall:
            if syscall.read().split()[0] in ("0", "3"):
                return
        time.sleep(0.01)
    raise AssertionError("power never waited for input")


class AtATerminal(power_process.TestCase):
    def setUp(self):
        if not hasattr(os, "openpty") or power_process.on_windows():
            self.skipTest("needs a pseudo-terminal, which a Windows console is not")

    @contextlib.contextmanager
    def at_terminal(self):
        """Starts power on a new terminal; yields (child, the keyboard-and-screen end of it)."""
        screen_fd, terminal = os.openpty()
        with open(screen_fd, "r+b", buffering=0) as screen:
            try:
                with power_process.started(stdin=terminal, stdout=terminal) as child:
                    os.close(terminal)
                    terminal = None
                    yield child, screen
            finally:
                if terminal is not None:
                    os.close(terminal)

    def test_typed_answers(self):
        with self.at_terminal() as (child, screen):
            self.assert_reads(screen, FIRST_PROMPT)
            screen.write(b"2\n")
            self.assert_reads(screen, b"2\r\n" + SECOND_PROMPT)
            screen.write(b"10\n")
            self.assert_reads(screen, b"10\r\n" + LABEL + b"1024")
            self.assert_run(power_process.finished(child), None)
            self.assertEqual(power_process.read_exactly(screen.fileno(), 1), b"", "output after the result")

    def test_end_of_input_at_the_first_prompt(self):
        with self.at_terminal() as (child, screen):
            self.assert_reads(screen, FIRST_PROMPT)
            screen.write(b"\x04")  # Ctrl-D
            self.assert_reads(screen, SECOND_PROMPT + LABEL + b"1")
            self.assert_run(power_process.finished(child), None)

    @unittest.skipUnless(os.path.exists("/proc/self/syscall"), "needs /proc to see power wait")
    def test_terminal_goes_away(self):
        with self.at_terminal() as (child, screen):
            self.assert_reads(screen, FIRST_PROMPT)
            wait_until_blocked_in_read(child.pid)
            screen.close()
            gone = "Input/output error"
            self.assert_failed(power_process.finished(child), None, ("read", gone), ("write", gone))


if __name__ == "__main__":
    power_process.main()
