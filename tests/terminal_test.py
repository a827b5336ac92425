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


# The number of read(2) by the ELF machine (e_machine) of the program the kernel runs.
READ_CALLS = {
    62: 0,  # x86-64
    3: 3,  # i386
    40: 3,  # 32-bit Arm
    183: 63,  # arm64
    243: 63,  # RISC-V
    258: 63,  # LoongArch
    20: 3,  # 32-bit PowerPC
    21: 3,  # 64-bit PowerPC
    22: 3,  # s390
}
MIPS = 8
EF_MIPS_ABI2 = 0x20  # n32


def read_call_number(pid):
    """read(2)'s number for the process: that of the program the kernel runs for it,
    which is the emulator's (qemu, valgrind, node) when power runs under one."""
    with open(f"/proc/{pid}/exe", "rb") as program:
        header = program.read(52)
    order = "little" if header[5] == 1 else "big"
    is_64_bit = header[4] == 2
    machine = int.from_bytes(header[18:20], order)
    if machine == MIPS:  # three ABIs, each with its own numbers
        if is_64_bit:
            return 5000
        return 6000 if int.from_bytes(header[36:40], order) & EF_MIPS_ABI2 else 4003
    return READ_CALLS[machine]


def wait_until_blocked_in_read(pid):
    """Returns once the process waits in read(2).

    A read that starts after the terminal is gone sees the end of input; one
    that is waiting when it goes sees an error."""
    read_call = str(read_call_number(pid))
    deadline = time.monotonic() + power_process.DEADLINE_SECONDS
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/syscall") as syscall:
            if syscall.read().split()[0] == read_call:
                return
        time.sleep(0.01)
    raise AssertionError(f"power never waited for input in read(2), system call {read_call}")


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
        # Ctrl-D hands on "3 4" without a line break: the 4 is cut short by the failed read.
        for typed, echo in [(b"", b""), (b"3 4\x04", b"3 4" + SECOND_PROMPT)]:
            with self.subTest(typed=typed), self.at_terminal() as (child, screen):
                self.assert_reads(screen, FIRST_PROMPT)
                screen.write(typed)
                self.assert_reads(screen, echo)
                wait_until_blocked_in_read(child.pid)
                screen.close()
                gone = "Input/output error"
                errors = [("read", gone), ("write", gone)]
                result = power_process.finished(child)
                if power_process.on_wasi():
                    # node aborts after power has exited, as it fails to give its settings
                    # back to the terminal: only what power wrote before that is its own.
                    lines = power_process.error_lines(*errors)
                    self.assertEqual(result.stderr[: len(lines)], lines)
                else:
                    self.assert_failed(result, None, *errors)

if __name__ == "__main__":
    power_process.main()
