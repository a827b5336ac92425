"""The console examples of the README and the manual page, run as they stand.

Usage: examples_test.py [--system NAME] [--runtime NAME] --readme README.md... --manual power.1
                        [unittest options] -- COMMAND...
The examples are the READMEs' ```console blocks and the .nf/.fi (or .EX/.EE) blocks of the
manual page's EXAMPLES section. In them a line that starts with "$ " is a command typed at
a shell, and the lines after it, up to the next such line, are what the terminal shows; a
"$" that ends the last of them is the shell's next prompt, after output that ends with no
line break. Each command runs under /bin/sh, in a scratch directory, with `power` on PATH
being COMMAND. A bare `power` reads the terminal, so it runs on a pseudo-terminal and
gets typed, after each prompt, what its line shows there; any other command runs with
its standard output and error on one pipe, as the terminal shows them.
"""

import argparse
import dataclasses
import os
import re
import shlex
import signal
import subprocess
import tempfile

import power_process
from power_process import FIRST_PROMPT, SECOND_PROMPT, read_exactly

# The documents' paths, from --readme and --manual.
documents = {}

# What power shows before a typed answer: the rest of such a line is what was typed.
PROMPTS_BEFORE_ANSWERS = (FIRST_PROMPT.decode(), SECOND_PROMPT.decode())

# The roff escapes the examples may hold, and what they print. Any other fails the test,
# so that an escape is never run as its literal text.
ROFF_ESCAPES = {"\\-": "-", "\\e": "\\", "\\(dq": '"', "\\(aq": "'", "\\&": ""}
ROFF_ESCAPE = re.compile(r"\\(\(..|\[[^\]]*\]|.|$)")

SHELL_OPERATOR = re.compile(r"[;&|<>()]+")
ERROR_LINE = re.compile(r"power: (read|write) error: (.*)")


@dataclasses.dataclass
class Example:
    where: str  # document and line, for messages
    command: str
    output: list[str]  # the lines the terminal shows after the command

    def expected(self):
        """The bytes the terminal shows, line feeds as LF; the prompt "$" is the shell's."""
        text = "\n".join(self.output)
        if text.endswith("$"):
            return text[:-1].encode()
        return (text + "\n").encode() if self.output else b""

    def reads_the_terminal(self):
        """True for power with no pipe, redirection or list: its input is the keyboard."""
        words = list(shlex.shlex(self.command, posix=True, punctuation_chars=True))
        return words[:1] == ["power"] and not any(SHELL_OPERATOR.fullmatch(w) for w in words)


def transcripts(lines, where, first_line):
    """The examples of one block: each "$ " line and the lines that follow it."""
    examples = []
    for number, line in enumerate(lines, first_line):
        if line.startswith("$ "):
            examples.append(Example(f"{where} line {number}", line[2:], []))
        elif examples:
            examples[-1].output.append(line)
        else:
            raise ValueError(f"{where} line {number}: output before any command: {line!r}")
    if not examples:
        raise ValueError(f"{where} line {first_line}: an example block with no command")
    return examples


def readme_examples(path):
    """The examples of the ```console blocks; other fenced blocks are not transcripts."""
    name = os.path.basename(path)
    with open(path, encoding="utf-8") as readme:
        lines = readme.read().splitlines()
    examples, fence, block = [], None, []
    for number, line in enumerate(lines, 1):
        if fence is None:
            opening = re.match(r" {0,3}(`{3,}|~{3,})\s*([^\s`]*)", line)
            if opening:
                fence, info, block, start = opening.group(1), opening.group(2), [], number + 1
        elif re.fullmatch(r" {0,3}%s{%d,}\s*" % (re.escape(fence[0]), len(fence)), line):
            if info == "console":
                examples += transcripts(block, name, start)
            fence = None
        else:
            block.append(line)
    if fence is not None:
        raise ValueError(f"{name} line {start - 1}: a code block that is never closed")
    return examples


def roff_text(line, where):
    """A text line of a no-fill block as man prints it."""

    def replace(match):
        if match.group(0) not in ROFF_ESCAPES:
            raise ValueError(f"{where}: roff escape {match.group(0)!r} is not known to this test")
        return ROFF_ESCAPES[match.group(0)]

    return ROFF_ESCAPE.sub(replace, line)


def manual_examples(path):
    """The examples of the no-fill blocks of the EXAMPLES section."""
    name = os.path.basename(path)
    with open(path, encoding="utf-8") as manual:
        lines = manual.read().splitlines()
    examples, section, block = [], None, None
    for number, line in enumerate(lines, 1):
        where = f"{name} line {number}"
        request = re.match(r"[.']\s*(\S*)\s*(.*)", line)
        if request and request.group(1).startswith('\\"'):
            continue  # a comment
        if block is None:
            if request and request.group(1) == "SH":
                section = request.group(2).strip('"')
            elif section == "EXAMPLES" and request and request.group(1) in ("nf", "EX"):
                block, start = [], number + 1
            elif section == "EXAMPLES" and not request and line.startswith("$ "):
                raise ValueError(f"{where}: a command outside a .nf block: {line!r}")
        elif request and request.group(1) in ("fi", "EE"):
            examples += transcripts(block, name, start)
            block = None
        elif request:
            raise ValueError(f"{where}: request {line!r} inside an example is not known to this test")
        else:
            block.append(roff_text(line, where))
    if block is not None:
        raise ValueError(f"{name} line {start - 1}: a no-fill block that is never ended")
    return examples


def skip_reason(example):
    """Why an example cannot mean the same for this target, or None."""
    if example.reads_the_terminal() and (power_process.on_windows() or not hasattr(os, "openpty")):
        return "needs a pseudo-terminal, which a Windows console is not"
    for device in re.findall(r"/dev/[\w.-]+", example.command):
        if not os.path.exists(device):
            return f"needs {device}"
    closes_a_stream = re.search(r"[<>]&-", example.command)
    if power_process.on_wasi() and closes_a_stream:
        return "node opens /dev/null in place of a closed standard stream"
    for line in example.output:
        error = ERROR_LINE.fullmatch(line)
        if error and power_process.on_windows():
            return "Windows C runtimes under wine word an error's reason their own way"
        if error and power_process.error_lines(error.groups()) != (line + "\n").encode():
            return f"as a WASI module, power words {error.group(2)!r} otherwise"
    return None


def absolute_paths(words):
    """The command with its relative paths made absolute, as it runs in another directory."""
    return [os.path.abspath(w) if "/" in w and os.path.exists(w) else w for w in words]


class Examples(power_process.TestCase):
    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="power-examples-")
        self.addCleanup(scratch.cleanup)
        bin_dir = os.path.join(scratch.name, "bin")
        self.directory = os.path.join(scratch.name, "work")
        os.mkdir(bin_dir)
        os.mkdir(self.directory)
        # exec: power itself is then what the example's shell started, with the streams it
        # gave (a closed one included), and power's status or signal is the shell's $?.
        # PATH as it was, so that the command is found as it would be without this shim.
        path = os.environ.get("PATH", os.defpath)
        shim = os.path.join(bin_dir, "power")
        with open(shim, "w") as script:
            script.write(f"#!/bin/sh\nPATH={shlex.quote(path)}; export PATH\n"
                         f"exec {shlex.join(absolute_paths(power_process.command))} \"$@\"\n")
        os.chmod(shim, 0o755)
        self.environment = dict(os.environ, PATH=bin_dir + os.pathsep + path)

    def shell(self, example, **popen_args):
        return ["/bin/sh", "-c", example.command], dict(
            cwd=self.directory, env=self.environment, **popen_args)

    def check_in_shell(self, example):
        args, popen_args = self.shell(
            example, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

        @power_process.again_if_wine_fails
        def shown():
            return power_process.wine_ran(
                subprocess.run(args, timeout=power_process.DEADLINE_SECONDS, **popen_args)).stdout

        self.assertEqual(shown(), example.expected())

    def check_at_terminal(self, example):
        """Types each answer once its prompt is on the screen, and reads back the screen."""
        screen_fd, terminal = os.openpty()
        self.addCleanup(os.close, screen_fd)
        try:
            args, popen_args = self.shell(example, stdin=terminal, stdout=terminal, stderr=terminal,
                                          start_new_session=True)
            child = subprocess.Popen(args, **popen_args)
        finally:
            os.close(terminal)
        with child:
            try:
                screen, as_shown = self.converse(screen_fd, example)
                if as_shown:
                    try:
                        child.wait(power_process.DEADLINE_SECONDS)
                    except subprocess.TimeoutExpired:
                        self.fail(f"{example.where}: power still runs where the example ends")
            finally:
                if child.poll() is None:
                    os.killpg(child.pid, signal.SIGKILL)
        screen += read_exactly(screen_fd, 1 << 16)  # what else is there: nothing, when all went well
        self.assertEqual(screen.replace(b"\r\n", b"\n"), example.expected())

    @staticmethod
    def converse(screen_fd, example):
        """(the screen, whether it is all the example's) once the example's last line is there,
        or as soon as the screen shows anything else."""
        expected = example.expected().replace(b"\n", b"\r\n")
        screen = b""

        def see(count):
            nonlocal screen
            screen += read_exactly(screen_fd, count)
            return screen == expected[: len(screen)]

        for line in example.output[:-1]:
            at = max((line.rfind(p) + len(p) for p in PROMPTS_BEFORE_ANSWERS if p in line), default=0)
            shown, typed = line[:at].encode(), line[at:].encode()
            if not see(len(shown)):
                return screen, False
            os.write(screen_fd, typed + b"\n")
            if not see(len(typed) + len(b"\r\n")):
                return screen, False
        as_shown = see(len(expected) - len(screen))
        return screen, as_shown

    def check_examples(self, examples, document):
        self.assertTrue(examples, f"no console examples found in {document}")
        ran = 0
        for example in examples:
            with self.subTest(example.where, command=example.command):
                reason = skip_reason(example)
                if reason:
                    self.skipTest(reason)
                ran += 1
                if example.reads_the_terminal():
                    self.check_at_terminal(example)
                else:
                    self.check_in_shell(example)
        if not ran:
            self.skipTest(f"every example of {document} skipped")

    def test_readme(self):
        for readme in documents["readme"]:
            with self.subTest(readme):
                self.check_examples(readme_examples(readme), readme)

    def test_manual_page(self):
        self.check_examples(manual_examples(documents["manual"]), documents["manual"])


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--readme", required=True, action="append",
                        help="a README, in Markdown (again for another)")
    parser.add_argument("--manual", required=True, help="the manual page as built")
    options, rest = power_process.configure(parser=parser)
    documents.update(readme=options.readme, manual=options.manual)
    power_process.main(rest)
