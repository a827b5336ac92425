"""The checks that a release holds a signed set to (scripts/releasing/set_checks.py, which
dist_test.py runs on dist/), run on copies of one changed after signing: each change fails
the check it is meant to, and the set as it was passes them all.

Usage: tampered_set_test.py [--dist DIR] [unittest options]
The set is DIR's (dist/ by default) where that one is signed; otherwise one target's, packed
with --skip-tests from a clone of this commit and signed with a throwaway key. POWER_SCRATCH
in the environment names a folder for the work (default: build/); it is removed afterwards.
"""

import gzip
import json
import os
import pathlib
import shutil
import subprocess
import unittest

import helpers
from helpers import ROOT, run, scratch_folder, throwaway_key
from releasing import set_checks, signing
from releasing.set_checks import KEY, RECORD


def first(directory, pattern):
    return sorted(pathlib.Path(directory).glob(pattern))[0]


def change_byte(path, old, new):
    path.write_bytes(path.read_bytes().replace(old, new, 1))


class Tampered(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = scratch_folder("power-tampered-")
        try:
            home = cls.scratch / "gnupg"
            home.mkdir(mode=0o700)
            cls.environment = dict(os.environ, GNUPGHOME=str(home))
            cls.other_key = throwaway_key("other", cls.environment)
            if set_checks.signed(helpers.dist):
                cls.good = helpers.dist
            else:
                clone = cls.scratch / "power"
                run("git", "clone", "--quiet", ROOT, clone)
                run(clone / "scripts/release", "--skip-tests", "--targets", "package",
                    "--sign", throwaway_key("release", cls.environment), env=cls.environment)
                cls.good = clone / "dist"
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        # The agent that gpg started for the throwaway keys.
        if hasattr(cls, "environment"):
            subprocess.run(["gpgconf", "--kill", "all"], env=cls.environment, capture_output=True)
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def gpg(self, *arguments, **options):
        return subprocess.run(["gpg", "--batch", "--yes", *map(str, arguments)], check=True,
                              capture_output=True, env=self.environment, **options).stdout

    # Each change, and the test of dist_test.py that it fails.

    def truncate_a_pool_deb(self, dist):
        deb = first(dist / "apt/pool", "*/*.deb")
        deb.write_bytes(deb.read_bytes()[:-1])

    def change_release(self, dist):
        change_byte(dist / "apt/dists/stable/Release", b"Label: power", b"Label: p0wer")

    def add_a_second_key(self, dist):
        other = self.gpg("--export", self.other_key)
        for keyring in (dist / KEY, dist / "apt" / KEY):
            keyring.write_bytes(keyring.read_bytes() + other)

    def change_apts_key(self, dist):
        (dist / "apt" / KEY).write_bytes(self.gpg("--export", self.other_key))

    def armor_the_key(self, dist):
        self.gpg("--import", dist / KEY)
        keys, _ = signing.keyring_listing(dist / KEY, self.environment)
        fingerprint = keys[0]["fingerprint"]
        armored = self.gpg("--armor", "--export", fingerprint)
        for keyring in (dist / KEY, dist / "apt" / KEY):
            keyring.write_bytes(armored)

    def change_a_listed_file_and_its_sum(self, dist):
        manifest = dist / "manifest.json"
        old = run("sha256sum", manifest).split()[0]
        manifest.write_text(manifest.read_text() + " ")
        new = run("sha256sum", manifest).split()[0]
        change_byte(dist / "SHA256SUMS", old.encode(), new.encode())

    def change_the_record(self, dist):
        record = dist / RECORD
        made = json.loads(record.read_text())
        made["packages"]["libc6"] = "0-forged"
        record.write_text(json.dumps(made, indent=2) + "\n")

    def sign_inrelease_with_another_key(self, dist):
        suite = dist / "apt/dists/stable"
        (suite / "InRelease").unlink()
        self.gpg("--local-user", self.other_key, "--clearsign", "--output", suite / "InRelease",
                 suite / "Release")

    def leave_out_inrelease(self, dist):
        (dist / "apt/dists/stable/InRelease").unlink()

    def compress_an_index_again(self, dist):
        index = first(dist / "apt/dists/stable", "main/binary-*/Packages")
        index.with_name("Packages.gz").write_bytes(gzip.compress(index.read_bytes(), 1, mtime=1))

    def add_an_unindexed_pool_file(self, dist):
        deb = first(dist / "apt/pool", "*/*.deb")
        shutil.copy(deb, deb.with_name("power-extra_1.0.0_amd64.deb"))

    def resign(self, dist, key, *options):
        """Every signature made again by key, which the key files then hold alone."""
        suite = dist / "apt/dists/stable"
        for signed in (dist / "SHA256SUMS", dist / RECORD, suite / "Release"):
            output = suite / "Release.gpg" if signed.name == "Release" else f"{signed}.asc"
            self.gpg("--local-user", key, *options, "--armor", "--detach-sign", "--output",
                     output, signed)
        self.gpg("--local-user", key, *options, "--clearsign", "--output", suite / "InRelease",
                 suite / "Release")
        for keyring in (dist / KEY, dist / "apt" / KEY):
            keyring.write_bytes(self.gpg("--export", key))

    def resign_with_an_expired_key(self, dist):
        # gpgv takes a signature by an expired key (EXPKEYSIG) with status 0; apt does not.
        then = "20200101T000000"
        expired = throwaway_key("expired", self.environment, "--expires", "1d", "--made-at", then)
        self.resign(dist, expired, "--faked-system-time", then)

    def resign_with_sha1(self, dist):
        self.resign(dist, self.other_key, "--digest-algo", "SHA1")

    def add_an_unlisted_file(self, dist):
        (dist / "power-extra.tar.gz").write_bytes(b"")

    def name_another_commit_in_the_record(self, dist):
        record = dist / RECORD
        made = json.loads(record.read_text())
        made["commit"] = "0" * 40
        record.write_text(json.dumps(made, indent=2) + "\n")

    CHANGES = [
        (truncate_a_pool_deb, set_checks.pool_as_the_indexes_hash_it),
        (add_an_unindexed_pool_file, set_checks.pool_as_the_indexes_hash_it),
        (compress_an_index_again, set_checks.indexes_as_release_hashes_them),
        (change_release, set_checks.signatures),
        (sign_inrelease_with_another_key, set_checks.signatures),
        (leave_out_inrelease, set_checks.signatures),
        (change_a_listed_file_and_its_sum, set_checks.signatures),
        (change_the_record, set_checks.signatures),
        (resign_with_an_expired_key, set_checks.signatures),
        (resign_with_sha1, set_checks.signatures),
        (add_a_second_key, set_checks.one_key_the_same_in_both_places),
        (change_apts_key, set_checks.one_key_the_same_in_both_places),
        (armor_the_key, set_checks.one_key_the_same_in_both_places),
        (add_an_unlisted_file, set_checks.every_file_listed_and_intact),
        (name_another_commit_in_the_record, set_checks.record_names_its_set),
    ]

    def test_the_set_as_made_passes(self):
        self.assertTrue(set_checks.signed(self.good))
        set_checks.check(self.good)

    def test_each_change_fails_its_check(self):
        for change, check in self.CHANGES:
            with self.subTest(change.__name__):
                copy = self.scratch / change.__name__
                shutil.copytree(self.good, copy, symlinks=True)
                self.addCleanup(shutil.rmtree, copy, ignore_errors=True)
                change(self, copy)
                with self.assertRaises(set_checks.Failure):
                    check(copy)


if __name__ == "__main__":
    helpers.main()
