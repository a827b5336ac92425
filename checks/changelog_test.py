"""cmake/changelog.cmake, the one reader of packaging/debian/changelog: what it gives the build
(the version, the .rpm's changelog) and the scripts (cmake -P), and the changelogs it refuses.

Usage: changelog_test.py [unittest options]
"""

import json
import re
import shutil
import subprocess
import unittest

from helpers import ROOT, changelog, run, scratch_folder

READER = ROOT / "cmake/changelog.cmake"
# Two entries, newest first. The text has what a CMake list would break, a ';' and a '['
# that nothing closes, what JSON escapes, and a blank line between two items.
TWO_ENTRIES = """\
power (1.1.0) unstable; urgency=medium

  * Reads [numbers; signed or not.
    Continued, "quoted" \\ and\ttabbed.

  * A second item.

 -- A Person <person@example.invalid>  Mon, 04 Jan 2027 10:20:30 +0100

power (1.0.0) unstable; urgency=low

  * First.

 -- The power authors <authors@example.invalid>  Tue, 22 Dec 2026 00:00:00 +0000
"""
ENTRIES = [
    {"version": "1.1.0", "date": "Mon, 04 Jan 2027 10:20:30 +0100",
     "maintainer": "A Person <person@example.invalid>",
     "lines": ["* Reads [numbers; signed or not.", '  Continued, "quoted" \\ and\ttabbed.', "",
               "* A second item."]},
    {"version": "1.0.0", "date": "Tue, 22 Dec 2026 00:00:00 +0000",
     "maintainer": "The power authors <authors@example.invalid>", "lines": ["* First."]},
]
RPM = """\
* Mon Jan 04 2027 A Person <person@example.invalid> - 1.1.0-1
- Reads [numbers; signed or not.
  Continued, "quoted" \\ and\ttabbed.
- A second item.

* Tue Dec 22 2026 The power authors <authors@example.invalid> - 1.0.0-1
- First.

"""
TRAILER = " -- A Person <person@example.invalid>  Mon, 04 Jan 2027 10:20:30 +0100\n"
# Changelogs it refuses, and the line of each that it names.
REFUSED = {
    "empty": ("", 1),
    "text before the first entry": ("Changes:\n\n" + TWO_ENTRIES, 1),
    "a blank line before the first entry": ("\n" + TWO_ENTRIES, 1),
    "another package": (TWO_ENTRIES.replace("power (1.1.0)", "powers (1.1.0)"), 1),
    "no version": (TWO_ENTRIES.replace("(1.1.0)", "()"), 1),
    "a version that is no Debian version": (TWO_ENTRIES.replace("1.1.0", "1.1/0"), 1),
    "text that is not indented": (TWO_ENTRIES.replace("  * A second", "* A second"), 6),
    "an entry with no text": ("power (1.0.0) unstable; urgency=low\n\n" + TRAILER, 3),
    "an entry with no last line": (TWO_ENTRIES.split(TRAILER)[0], 7),
    "an entry that the next one follows with no last line": (TWO_ENTRIES.replace(TRAILER, ""), 9),
    "a last line with no address": (TWO_ENTRIES.replace(" <person@example.invalid>", ""), 8),
    "a date that date -R does not write": (TWO_ENTRIES.replace("Mon, 04 Jan", "04 Jan"), 8),
}


def read(path, form=None):
    """cmake -P of the reader on path: its status, standard output and error."""
    options = [f"-DFORMAT={form}"] if form else []
    result = subprocess.run(["cmake", f"-DCHANGELOG={path}", *options, "-P", READER],
                            capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


def said(stderr):
    """The lines of what CMake's error says, without the line that names where in CMake it was
    raised, or the call stack under it."""
    lines = [line.strip() for line in stderr.split("Call Stack")[0].splitlines()]
    return [line for line in lines if line and not line.startswith("CMake Error at ")]


def script_error(test, stderr):
    """The one line of cmake -P's error: CMake's line that names where it was raised, then it,
    the last, which the scripts report."""
    lines = [line.strip() for line in stderr.splitlines() if line.strip()]
    test.assertEqual(len(lines), 2, stderr)
    test.assertRegex(lines[0], r"^CMake Error at ")
    return lines[1]


class Reader(unittest.TestCase):
    def setUp(self):
        self.scratch = scratch_folder("changelog-test-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.changelog = self.scratch / "changelog"

    def test_the_version_and_the_entries(self):
        self.changelog.write_text(TWO_ENTRIES)
        self.assertEqual(read(self.changelog), (0, "1.1.0\n", ""))
        self.assertEqual(changelog(self.changelog), ENTRIES)
        self.assertEqual(read(self.changelog, "rpm"), (0, RPM, ""))

    def test_the_projects_changelog(self):
        entries = changelog(ROOT / "packaging/debian/changelog")
        self.assertEqual(read(ROOT / "packaging/debian/changelog")[1], entries[0]["version"] + "\n")
        self.assertEqual(json.loads(run("cmake", "-DFORMAT=json", "-P", READER)), entries)

    def test_the_build_takes_its_version_and_rpm_changelog_from_it(self):
        # The project as it stands, configured with the two entries for its changelog.
        tree = self.scratch / "tree"
        shutil.copytree(ROOT, tree, symlinks=True, ignore=lambda folder, names: [
            name for name in names if folder == str(ROOT) and name in {"build", "dist", ".git"}])
        (tree / "packaging/debian/changelog").write_text(TWO_ENTRIES)
        build = tree / "build"
        run("cmake", "-S", tree, "-B", build, "-G", "Ninja")
        cache = (build / "CMakeCache.txt").read_text()
        self.assertIn("\nCMAKE_PROJECT_VERSION:STATIC=1.1.0\n", cache)
        self.assertEqual((build / "rpm-changelog").read_text(), RPM)

    def test_a_changelog_it_cannot_read_is_one_line(self):
        project = self.scratch / "project"
        project.mkdir()
        (project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\n"
            f'include("{READER}")\n'
            f'changelog_read("{self.changelog}")\n'
            "project(reader NONE)\n")
        for case, (text, line) in REFUSED.items():
            with self.subTest(case):
                self.changelog.write_text(text)
                status, out, err = read(self.changelog)
                self.assertEqual((status, out), (1, ""), err)
                error = script_error(self, err)
                self.assertRegex(error, rf"^{re.escape(str(self.changelog))}:{line}: \S")
                configured = subprocess.run(
                    ["cmake", "-S", project, "-B", self.scratch / "configured"],
                    capture_output=True, text=True)
                self.assertEqual(configured.returncode, 1, configured.stderr)
                self.assertEqual(said(configured.stderr), [error])
        status, out, err = read(self.scratch / "missing")
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(script_error(self, err), f"{self.scratch}/missing: no such file")


if __name__ == "__main__":
    unittest.main(verbosity=2)
