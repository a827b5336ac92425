"""The source release in dist/: the source as committed, which builds and passes its tests
without git, as a distribution's packager starts from it.

Usage: source_release_test.py [--dist DIR] [unittest options]
"""

import pathlib
import subprocess
import tarfile
import tempfile
import unittest

import helpers
from helpers import ROOT
from releasing import set_checks


class SourceRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        manifest = set_checks.manifest(helpers.dist)
        cls.commit, cls.tarball = manifest["commit"], helpers.dist / manifest["source"]
        cls.name = cls.tarball.name.removesuffix(".tar.gz")

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="power-source-")
        self.addCleanup(scratch.cleanup)
        with tarfile.open(self.tarball) as archive:
            self.members = archive.getnames()
        subprocess.run(["tar", "-xzf", self.tarball, "-C", scratch.name], check=True)
        self.source = pathlib.Path(scratch.name, self.name)

    def test_the_commit_as_committed(self):
        committed = subprocess.run(["git", "ls-tree", "-r", "--name-only", self.commit], cwd=ROOT,
                                   capture_output=True, text=True, check=True).stdout.split()
        files = sorted(str(path.relative_to(self.source)) for path in self.source.rglob("*")
                       if not path.is_dir())
        self.assertEqual(files, sorted(committed))
        self.assertEqual([member for member in self.members
                          if member.split("/")[0] not in (self.name, "pax_global_header")], [])
        # Where the packages take their time stamps from, without git; and the commit that a
        # release made from the tarball names in its manifest.
        self.assertRegex((self.source / "packaging/source-date-epoch").read_text(), r"^\d+\n$")
        self.assertEqual((self.source / "packaging/commit").read_text(), f"{self.commit}\n")

    def test_tests_pass_without_git(self):
        """The README's test command, in the unpacked source, with git out of reach."""
        result = subprocess.run([*helpers.without_git(), "cmake", "--workflow", "--preset", "test"],
                                cwd=self.source, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout[-5000:] + result.stderr[-3000:])
        self.assertIn("100% tests passed", result.stdout)


if __name__ == "__main__":
    helpers.main()
