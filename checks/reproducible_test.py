"""Another clone of this commit, at another path, packs the same release set as dist/ holds.

Usage: reproducible_test.py [unittest options]
POWER_CLONE in the environment names where the clone goes (default: under build/); it is
removed afterwards.
"""

import os
import pathlib
import shutil
import subprocess
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent


class Reproducible(unittest.TestCase):
    def test_another_clone_packs_the_same_bytes(self):
        sums = ROOT / "dist/SHA256SUMS"
        if not sums.is_file():
            raise AssertionError(f"no {sums}: make the release set first (scripts/release)")
        clone = pathlib.Path(os.environ.get(
            "POWER_CLONE", ROOT / "build/another-clone-of-power-at-a-longer-path"))
        shutil.rmtree(clone, ignore_errors=True)
        self.addCleanup(shutil.rmtree, clone, ignore_errors=True)
        subprocess.run(["git", "clone", "--quiet", ROOT, clone], check=True)
        # Files older than their commit, as an edited checkout has: the packages still take
        # the commit's time.
        for path in clone.rglob("*"):
            if ".git" not in path.relative_to(clone).parts:
                os.utime(path, (0, 0), follow_symlinks=False)
        packed = subprocess.run([clone / "scripts/release", "--skip-tests"], capture_output=True,
                                text=True)
        self.assertEqual(packed.returncode, 0, packed.stdout[-5000:] + packed.stderr[-5000:])
        self.assertEqual((clone / "dist/SHA256SUMS").read_text(), sums.read_text(),
                         "not the same bytes: the clone's set against dist/")


if __name__ == "__main__":
    unittest.main(verbosity=2)
