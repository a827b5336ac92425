"""What the checks share: how a command is run, scratch folders, throwaway keys, README's
blocks, the release's own modules (scripts/releasing/, which the checks import and never the
other way round), and the release set: the folder it is in, and how a check of it is
started:  SCRIPT [--dist DIR] [unittest options]  (DIR: dist/ by default).
"""

import argparse
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
from releasing.set_checks import RECORD, listed  # noqa: E402

# The release set's folder, set by main() before any test runs.
dist = ROOT / "dist"


def differences(one, other, names=None):
    """Lines that say how two sets differ, none where they are the same: each released file
    (of names, if given) that one of them lacks or holds other bytes of, and then the packages
    whose versions differ between their records, which say why."""
    first, second = listed(one), listed(other)
    lines = []
    names = set(names) if names is not None else first.keys() | second.keys()
    for name in sorted(names - {RECORD, RECORD + ".asc"}):
        if name not in second:
            lines.append(f"{name}: only in {one}")
        elif name not in first:
            lines.append(f"{name}: only in {other}")
        elif first[name] != second[name]:
            lines.append(f"{name}: other bytes")
    if lines:
        lines += package_differences(one, other)
    return lines


def package_differences(one, other):
    """The packages whose versions differ between two sets' records, which are left out where
    two sets are compared, as they name this machine's packages."""
    records = []
    for directory in (one, other):
        path = pathlib.Path(directory) / RECORD
        if not path.is_file():
            return [f"no {path}: which packages made it is not known"]
        records.append(json.loads(path.read_text()).get("packages", {}))
    first, second = records
    changed = [f"  {name}: {first.get(name, 'none')} in {one}, {second.get(name, 'none')} in "
               f"{other}" for name in sorted(first.keys() | second.keys())
               if first.get(name) != second.get(name)]
    return (["packages of other versions:"] + changed) if changed else [
        "both records name the same version of every package"]


class Failed(AssertionError):
    """A command that failed: its words, its status, and the end of what it printed."""

    def __init__(self, command, status, said=""):
        self.command, self.status, self.said = command, status, said
        super().__init__(f"{command}: status {status}" + (f"\n{said}" if said else ""))


def finished(*command, check=True, show=False, **options):
    """A command run to its end, as a CompletedProcess of text; where it fails and check is
    set, a Failed. show: the command printed first and its output let through, as a long
    build's log has it."""
    words = [str(part) for part in command]
    if show:
        print("$", " ".join(words), flush=True)
    result = subprocess.run(words, capture_output=not show, text=True, **options)
    if check and result.returncode != 0:
        raise Failed(" ".join(words), result.returncode,
                     "" if show else f"{result.stdout[-8000:]}{result.stderr[-5000:]}")
    return result


def run(*command, **options):
    """A command's standard output; where it fails, a Failed with what it printed."""
    return finished(*command, **options).stdout


def scratch_folder(prefix):
    """A new folder for a check's work, under the one that POWER_SCRATCH names (a disk's: the
    work holds Debian roots), or under build/; the check removes it."""
    work = pathlib.Path(os.environ.get("POWER_SCRATCH", ROOT / "build"))
    work.mkdir(parents=True, exist_ok=True)
    return pathlib.Path(tempfile.mkdtemp(prefix=prefix, dir=work))


def throwaway_key(name, environment, *options):
    """A signing key made for a check (checks/throwaway-key NAME OPTION...) in the GNUPGHOME
    of environment; its fingerprint."""
    return run(ROOT / "checks/throwaway-key", name, *options, env=environment).strip()


def sandbox(*arguments):
    """bubblewrap's command that runs what follows it on this machine's files, but for what
    arguments put over them."""
    bwrap = shutil.which("bwrap")
    if not bwrap:
        raise AssertionError("needs bwrap: install Debian's bubblewrap "
                             "(scripts/install-prerequisites checks)")
    return [bwrap, "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", *arguments]


def without_git():
    """sandbox's command that runs what follows it where git is out of reach, as it is on a
    packager's machine that builds from the source tarball."""
    git = shutil.which("git")
    return sandbox(*[part for path in {git, os.path.realpath(git)}
                     for part in ("--ro-bind", "/dev/null", path)])


def shell_blocks(document, heading):
    """The ```sh blocks of a section of a Markdown document, each a list of its command lines."""
    text = (ROOT / document).read_text()
    section = re.search(rf"^#+ {re.escape(heading)}\n(.*?)(?=^#+ |\Z)", text, re.M | re.S)
    if not section:
        raise AssertionError(f"{document} has no section {heading!r}")
    return [[line for line in block.splitlines() if line.strip()]
            for block in re.findall(r"^```sh\n(.*?)^```$", section.group(1), re.M | re.S)]


def readme_block(heading):
    """The one ```sh block of a section of README.md, as a text."""
    blocks = shell_blocks("README.md", heading)
    if len(blocks) != 1:
        raise AssertionError(f"README.md's section {heading!r} has {len(blocks)} sh blocks, not 1")
    return "\n".join(blocks[0]) + "\n"


def markdown_table(document, heading):
    """The rows of the first table of a section of a document, as lists of cells, header left
    out."""
    text = (ROOT / document).read_text()
    section = re.search(rf"^#+ {re.escape(heading)}\n(.*?)(?=^#+ |\Z)", text, re.M | re.S)
    rows = [line for line in section.group(1).splitlines() if line.startswith("|")]
    return [[cell.strip() for cell in row.strip("|").split("|")] for row in rows[2:]]


def main():
    global dist
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--dist", type=pathlib.Path, default=dist)
    options, rest = parser.parse_known_args()
    dist = options.dist.resolve()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
