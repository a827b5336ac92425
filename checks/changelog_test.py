"""The changelog's two readers: the build's, of the version alone (cmake/changelog.cmake), and
dpkg-parsechangelog, which reads the rest. They read one version; the .rpm's changelog is made
from dpkg's reading of the entries; and the build refuses, in one line, a changelog whose first
line is no entry's heading.

Usage: changelog_test.py [unittest options]
"""

import re
import shutil
import subprocess
import unittest

from helpers import ROOT, run, scratch_folder, shell_blocks

READER = ROOT / "cmake/changelog.cmake"
CHANGELOG = ROOT / "packaging/debian/changelog"
# Two entries, newest first. The text has what a CMake list would break, a ';' and a '['
# that nothing closes, and a blank line between two items.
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
RPM = """\
* Mon Jan 04 2027 A Person <person@example.invalid> - 1.1.0-1
- Reads [numbers; signed or not.
  Continued, "quoted" \\ and\ttabbed.
- A second item.

* Tue Dec 22 2026 The power authors <authors@example.invalid> - 1.0.0-1
- First.

"""
# First lines that the build refuses: what they are, and what it says.
REFUSED = {
    "empty": ("", "no entry's heading"),
    "text before the first entry": ("Changes:\n\n" + TWO_ENTRIES, "no entry's heading"),
    "a blank line before the first entry": ("\n" + TWO_ENTRIES, "no entry's heading"),
    "another package": (TWO_ENTRIES.replace("power (1.1.0)", "powers (1.1.0)"),
                        "no entry's heading"),
    "no version": (TWO_ENTRIES.replace("(1.1.0)", "()"), "no Debian version"),
    "a version that is no Debian version": (TWO_ENTRIES.replace("1.1.0", "1.1/0"),
                                            "no Debian version"),
}


class Readers(unittest.TestCase):
    def setUp(self):
        self.scratch = scratch_folder("changelog-test-")
        self.addCleanup(shutil.rmtree, self.scratch)
        self.changelog = self.scratch / "changelog"
        # A project of the reader alone, which prints the version that it reads.
        self.project = self.scratch / "project"
        self.project.mkdir()
        (self.project / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\n"
            "project(reader NONE)\n"
            f'include("{READER}")\n'
            f'changelog_version("{self.changelog}" version)\n'
            'message(NOTICE "version ${version}")\n')

    def build_reads(self, text):
        """What the build's reader makes of a changelog: its status and what it said."""
        self.changelog.write_text(text)
        shutil.rmtree(self.scratch / "configured", ignore_errors=True)
        configured = subprocess.run(["cmake", "-S", self.project, "-B", self.scratch / "configured"],
                                    capture_output=True, text=True)
        return configured.returncode, configured.stderr

    def test_the_build_and_dpkg_read_one_version(self):
        # The project's, as CONTRIBUTING.md has a developer read it.
        (command,), = shell_blocks("CONTRIBUTING.md", "Layout")
        dpkg = run("sh", "-c", command, cwd=ROOT).strip()
        for case, text, version in (("the project's", CHANGELOG.read_text(), dpkg),
                                    ("two entries", TWO_ENTRIES, "1.1.0")):
            with self.subTest(case):
                status, said = self.build_reads(text)
                self.assertEqual(status, 0, said)
                self.assertEqual(re.findall(r"^version (.*)$", said, re.M), [version])
                self.assertEqual(run("dpkg-parsechangelog", "-l", self.changelog, "-S",
                                     "Version").strip(), version)

    def test_the_build_takes_its_version_and_rpm_changelog_from_them(self):
        # The project as it stands, configured with the two entries for its changelog.
        tree = self.scratch / "tree"
        shutil.copytree(ROOT, tree, symlinks=True, ignore=lambda folder, names: [
            name for name in names if folder == str(ROOT) and name in {"build", "dist", ".git"}])
        (tree / "packaging/debian/changelog").write_text(TWO_ENTRIES)
        build = tree / "build"
        run("cmake", "-S", tree, "-B", build, "-G", "Ninja", "-DPOWER_PACKAGES=ON")
        cache = (build / "CMakeCache.txt").read_text()
        self.assertIn("\nCMAKE_PROJECT_VERSION:STATIC=1.1.0\n", cache)
        self.assertEqual((build / "rpm-changelog").read_text(), RPM)

    def test_a_changelog_it_cannot_read_is_one_line(self):
        for case, (text, wanted) in REFUSED.items():
            with self.subTest(case):
                status, said = self.build_reads(text)
                self.assertEqual(status, 1, said)
                # CMake's line that names where the error was raised, then the one line.
                lines = [line.strip() for line in said.split("Call Stack")[0].splitlines()
                         if line.strip() and not line.startswith("CMake Error at ")]
                self.assertEqual(len(lines), 1, said)
                self.assertRegex(lines[0], rf"^{re.escape(str(self.changelog))}:1: {wanted}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
