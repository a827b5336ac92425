"""The sources and documents as they are committed: formatted, and saying what is so.

Usage: sources_test.py [unittest options]
"""

import re
import shutil
import subprocess
import sys
import unittest

from helpers import ROOT, markdown_table, run

# What is built or made here, not written.
NOT_SOURCES = {"build", "dist", ".git"}


def sources(*patterns):
    return sorted(path for pattern in patterns for path in ROOT.glob(pattern)
                  if not NOT_SOURCES & set(path.relative_to(ROOT).parts))


class Format(unittest.TestCase):
    def test_cpp_formatted_as_clang_format_has_it(self):
        clang_format = shutil.which("clang-format")
        if not clang_format:
            raise AssertionError("needs clang-format: install Debian's clang-format "
                                 "(scripts/install-prerequisites checks)")
        files = sources("**/*.cpp", "**/*.hpp")
        self.assertIn(ROOT / "src/power.cpp", files)
        result = subprocess.run([clang_format, "--dry-run", "--Werror", *files],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)


class Documents(unittest.TestCase):
    def test_readme_names_every_target_of_the_release_set(self):
        # What tests each and what it packs are held to a release's manifest by the dist checks.
        rows = {re.fullmatch(r"`([^`]+)`", row[1]).group(1)
                for row in markdown_table("README.md", "Platforms")}
        release_set = [line.split()[0] for line in
                       run(sys.executable, ROOT / "scripts/presets.py", "release-set").splitlines()]
        self.assertEqual(sorted(rows), sorted(release_set),
                         "the README's targets, against the presets")

    def test_documents_ask_for_the_cmake_and_cxx_the_build_does(self):
        build = (ROOT / "CMakeLists.txt").read_text()
        cmake = re.search(r"cmake_minimum_required\(VERSION ([\d.]+)\)", build).group(1)
        standard = re.search(r"cxx_std_(\d+)", build).group(1)
        for document, wanted in [("BUILDING.md", f"CMake {cmake} or later"),
                                 ("BUILDING.md", f"C++{standard} compiler")]:
            with self.subTest(document, wanted=wanted):
                self.assertIn(wanted, " ".join((ROOT / document).read_text().split()))

    def test_contributing_layout_names_every_top_level_entry(self):
        named = {name for row in markdown_table("CONTRIBUTING.md", "Layout")
                 for name in re.findall(r"`([^`/]+)/?`", row[0])}
        self.assertEqual([name for name in sorted(named) if not (ROOT / name).exists()], [],
                         "named in the layout, and not there")
        folders = {path.name for path in ROOT.iterdir() if path.is_dir()} - NOT_SOURCES - {
            "__pycache__"}
        self.assertEqual(sorted(folders - named), [], "folders the layout does not name")


if __name__ == "__main__":
    unittest.main(verbosity=2)
