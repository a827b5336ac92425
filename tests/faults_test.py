"""power when its standard streams misbehave: unwritable or closed output, unreadable input."""

import os
import signal
import socket
import struct
import sys

import power_process
from power_process import FIRST_PROMPT, PROMPTS, SECOND_PROMPT, run

FULL = ("write", "No space left on device")

# What power under wine does with standard input and output both closed varies from run to
# run: the 32-bit build has mostly exited 0 with nothing reported, as wine gives the freed
# descriptor 1 to its own use, and the 64-bit one mostly 1, even where power's own status
# would have been another; either has now and then written its read error's line. Any of
# these, with the lines in power's order, is one of wine's outcomes.
REASON = rb"[^\r\n]+\n"
WINE_BOTH_CLOSED = rb"(power: read error: " + REASON + rb")?(power: write error: " + REASON + rb")?"


class UnwritableOutput(power_process.TestCase):
    """Output that cannot be written: one line on standard error, status 1."""

    def test_full_disk(self):
        # The first prompt's flush already meets the full disk, and the stream stays
        # failed. A failed read on the way must not take the place of the write's reason.
        closed_stdin = {"preexec_fn": power_process.closing(0)}
        cases = [
            ("a number", {"stdin_bytes": b"2 10\n"}, [FULL]),
            ("empty input", {"stdin_bytes": b""}, [FULL]),
            ("closed input", closed_stdin, [("read", "Bad file descriptor"), FULL]),
        ]
        for name, how, errors in cases:
            with self.subTest(name), open("/dev/full", "wb") as full:
                if how is closed_stdin:
                    self.skip_if_closed_streams_hidden()
                self.assert_failed(run(stdout=full, **how), None, *errors)

    def test_closed_stdout(self):
        self.skip_if_closed_streams_hidden()
        result = run(b"2 10\n", stdout=None, preexec_fn=power_process.closing(1))
        self.assert_failed(result, None, ("write", "Bad file descriptor"))

    def test_closed_stdin_and_stdout(self):
        def close_both():
            os.close(0)
            os.close(1)

        result = run(stdout=None, preexec_fn=close_both)
        if power_process.on_wasi():
            # What node opens in their place, /dev/null, gives nothing to read and takes
            # all that is written.
            self.assert_run(result, None, b"", 0)
        elif power_process.on_windows():
            self.assertIn(result.returncode, (0, 1), result.stderr)
            self.assertRegex(result.stderr, rb"\A" + WINE_BOTH_CLOSED + rb"\Z")
            said = [line.split(b":")[1].strip().decode() for line in result.stderr.splitlines()]
            print(f"\n  under wine: status {result.returncode}, "
                  f"{' and '.join(said) or 'nothing'} reported", end=" ... ", file=sys.stderr,
                  flush=True)
        else:
            self.assert_failed(result, None, ("read", "Bad file descriptor"),
                               ("write", "Bad file descriptor"))

    @power_process.again_if_wine_fails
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
        if power_process.on_wasi():
            self.skipTest("node ignores SIGPIPE: power meets a broken pipe, as with it ignored")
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
                if name == "closed":
                    self.skip_if_closed_streams_hidden()
                self.assert_failed(run(**how), PROMPTS + b"1", ("read", reason))

    def nonblocking_pipe(self, data):
        """A pipe that holds data and whose writer stays open, read without waiting."""
        if power_process.on_windows():
            self.skipTest("wine reads a non-blocking pipe as a blocking one")
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        self.addCleanup(os.close, write_end)
        os.write(write_end, data)
        os.set_blocking(read_end, False)
        return read_end

    def reset_connection(self, data):
        """A TCP connection on loopback whose peer sent data, then reset it."""
        with socket.create_server(("127.0.0.1", 0)) as server:
            peer = socket.create_connection(server.getsockname())
            ours, _ = server.accept()
        self.addCleanup(ours.close)
        peer.sendall(data)
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        peer.close()
        return ours

    def test_read_error_cuts_a_number_short(self):
        # The digits read before the failure make no number: the exponent keeps its 0.
        cases = [
            ("a pipe that would block", self.nonblocking_pipe, b"3 4",
             "Resource temporarily unavailable"),
            ("a connection reset by its peer", self.reset_connection, b"2 1",
             "Connection reset by peer"),
        ]
        for name, make_input, data, reason in cases:
            with self.subTest(name):
                result = run(stdin=make_input(data))
                self.assert_failed(result, PROMPTS + b"1", ("read", reason))


if __name__ == "__main__":
    power_process.main()
