"""Other clones of this commit pack the same release set as dist/ holds: one at another path,
and one on a filesystem that lists directory entries in a new order each time (disorderfs),
packed with another umask and in another time zone.

Usage: reproducible_test.py [--dist DIR] [unittest options]
POWER_CLONE in the environment names where the clone goes (default: under build/), and the
shuffled one goes beside it; both are removed afterwards. Where two sets differ, the packages
whose versions differ between their records (buildinfo.json) are named.
"""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import helpers
from helpers import ROOT
from releasing import set_checks

# Targets of every kind of package: .deb, .rpm and tarball; zip; tarball and npm package.
SHUFFLED_TARGETS = "package,windows64,wasi"


def unmount(mount):
    fusermount = shutil.which("fusermount3") or shutil.which("fusermount")
    subprocess.run([fusermount, "-u", mount] if fusermount else ["umount", mount],
                   capture_output=True)


class Reproducible(unittest.TestCase):
    def setUp(self):
        self.clone = pathlib.Path(os.environ.get(
            "POWER_CLONE", ROOT / "build/another-clone-of-power-at-a-longer-path"))

    def make_clone(self, path):
        shutil.rmtree(path, ignore_errors=True)
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        subprocess.run(["git", "clone", "--quiet", ROOT, path], check=True)
        # Files older than their commit, as an edited checkout has: the packages still take
        # the commit's time.
        for file in path.rglob("*"):
            if ".git" not in file.relative_to(path).parts:
                os.utime(file, (0, 0), follow_symlinks=False)

    def assert_packs_the_same(self, clone, *options, names=None, **settings):
        set_checks.listed(helpers.dist)
        packed = subprocess.run([clone / "scripts/release", "--skip-tests", *options],
                                capture_output=True, text=True, **settings)
        self.assertEqual(packed.returncode, 0, packed.stdout[-5000:] + packed.stderr[-5000:])
        if names is not None:
            names = names(set_checks.listed(clone / "dist"))
        differences = helpers.differences(helpers.dist, clone / "dist", names)
        if differences:
            self.fail("not the same bytes:\n" + "\n".join(differences))

    def test_another_clone_packs_the_same_bytes(self):
        self.make_clone(self.clone)
        self.assert_packs_the_same(self.clone)

    def test_shuffled_directory_entries_pack_the_same_bytes(self):
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse here (inside a root?), which disorderfs mounts with: "
                          "run this on the host")
        disorderfs = shutil.which("disorderfs")
        if not disorderfs:
            raise AssertionError("needs disorderfs: install Debian's disorderfs "
                                 "(scripts/install-prerequisites checks)")
        under, mount = (self.clone.with_name(self.clone.name + suffix)
                        for suffix in ("-under-disorderfs", "-on-disorderfs"))
        unmount(mount)  # as a killed run left it
        self.make_clone(under)
        mount.mkdir(exist_ok=True)
        self.addCleanup(mount.rmdir)
        subprocess.run([disorderfs, "--shuffle-dirents=yes", under, mount], check=True,
                       capture_output=True)
        self.addCleanup(unmount, mount)
        # A few targets: the manifest, which names them, is the one file that differs. Packed
        # too with a umask that lets others read nothing, and in a time zone far from UTC,
        # as a zip holds local times.
        self.assert_packs_the_same(mount, "--targets", SHUFFLED_TARGETS,
                                   names=lambda packed: set(packed) - {"manifest.json"},
                                   umask=0o077, env=dict(os.environ, TZ="Pacific/Kiritimati"))


class Differences(unittest.TestCase):
    """How two sets are compared: on what SHA256SUMS lists, never the record, which then says
    why they differ."""

    def make_set(self, name, sums, packages):
        directory = pathlib.Path(self.scratch.name, name)
        directory.mkdir()
        (directory / "SHA256SUMS").write_text("".join(f"{digest}  {file}\n"
                                                      for file, digest in sums.items()))
        (directory / set_checks.RECORD).write_text(json.dumps(
            {"tests ran": False, "emulators": {}, "packages": packages}))
        return directory

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def test_named_files_and_the_packages_of_other_versions(self):
        one = self.make_set("one", {"power.deb": "aa", "manifest.json": "bb",
                                    set_checks.RECORD: "cc"},
                            {"libc6-dev": "2.36-9+deb12u9", "g++-12": "12.2.0-14", "gone": "1"})
        other = self.make_set("other", {"power.deb": "ab", "manifest.json": "bb",
                                        set_checks.RECORD: "cd", "extra.zip": "ee"},
                              {"libc6-dev": "2.36-9+deb12u10", "g++-12": "12.2.0-14"})
        self.assertEqual(helpers.differences(one, other), [
            f"extra.zip: only in {other}",
            "power.deb: other bytes",
            "packages of other versions:",
            f"  gone: 1 in {one}, none in {other}",
            f"  libc6-dev: 2.36-9+deb12u9 in {one}, 2.36-9+deb12u10 in {other}",
        ])
        self.assertEqual(helpers.differences(one, other, names={"manifest.json"}), [])

    def test_records_alone_differ(self):
        one = self.make_set("one", {"power.deb": "aa"}, {"libc6-dev": "1"})
        other = self.make_set("other", {"power.deb": "aa"}, {"libc6-dev": "2"})
        self.assertEqual(helpers.differences(one, other), [])


if __name__ == "__main__":
    helpers.main()
