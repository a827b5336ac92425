"""The sources and documents as they are committed: formatted, and saying what is so.

Usage: sources_test.py [unittest options]
"""

import pathlib
import shutil
import subprocess
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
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
                                 "(scripts/install-prerequisites test)")
        files = sources("**/*.cpp", "**/*.hpp")
        self.assertIn(ROOT / "src/power.cpp", files)
        result = subprocess.run([clang_format, "--dry-run", "--Werror", *files],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
