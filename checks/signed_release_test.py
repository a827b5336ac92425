"""A signed release set and its apt repository, as a user checks and uses them.

Usage: signed_release_test.py [unittest options]
It makes a throwaway key in a scratch GNUPGHOME, and with it two signed sets of two
targets each (amd64 and arm64), from scratch clones: this commit's version, and the next
one's, with a new changelog entry. The signature is checked as the README has users check
it. The apt repository is then used as README.md has a Debian user add it, in fresh roots of
Debian 12 and 13 (scripts/debian-root): installed, upgraded to the next version, purged,
and refused where its Release file was changed after signing or another key signed it.
POWER_SCRATCH in the environment names a folder on a disk for the work (default: under
build/); it is removed afterwards.
"""

import os
import re
import shutil
import subprocess
import unittest

from helpers import ROOT, readme_block, run, scratch_folder, throwaway_key

TARGETS = "package,arm64"
RELEASES = run(ROOT / "scripts/debian-root", "--releases").split()
# What power writes for "2 10".
DIALOGUE = "enter an integer value enter the power the product is 1024"


class SignedRelease(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = scratch_folder("power-signed-")
        try:
            cls.make_sets()
        except BaseException:
            shutil.rmtree(cls.scratch)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def make_sets(cls):
        home = cls.scratch / "gnupg"
        home.mkdir(mode=0o700)
        cls.gpg_environment = dict(os.environ, GNUPGHOME=str(home))
        cls.key, cls.other_key = throwaway_key("release", cls.gpg_environment), throwaway_key("other", cls.gpg_environment)
        cls.sets = {}
        for step in ("this", "next"):
            clone = cls.scratch / f"power-{step}"
            run("git", "clone", "--quiet", ROOT, clone)
            if step == "next":
                cls.add_next_version(clone)
            run(clone / "scripts/release", "--skip-tests", "--targets", TARGETS, "--sign", cls.key,
                env=cls.gpg_environment)
            cls.sets[step] = clone / "dist"
        cls.versions = {step: re.search(r"power_([^_]+)_amd64\.deb", " ".join(
            path.name for path in dist.iterdir())).group(1) for step, dist in cls.sets.items()}

    @staticmethod
    def add_next_version(clone):
        path = clone / "packaging/debian/changelog"
        newest = {field: run("dpkg-parsechangelog", "-l", path, "-S", field).strip()
                  for field in ("Version", "Maintainer", "Date")}
        parts = newest["Version"].split(".")
        following = ".".join(parts[:-1] + [str(int(parts[-1]) + 1)])
        entry = (f"power ({following}) unstable; urgency=medium\n\n"
                 "  * The next version, made by the tests to upgrade to.\n\n"
                 f" -- {newest['Maintainer']}  {newest['Date']}\n\n")
        path.write_text(entry + path.read_text())
        run("git", "-c", "user.name=power tests", "-c", "user.email=tests@power.invalid",
            "commit", "--quiet", "--all", "--message", f"Release {following}", cwd=clone)

    def public_keyring(self):
        return self.sets["this"] / "apt/power-archive-keyring.gpg"

    def test_signature_checks_with_the_key_alone(self):
        dist = self.sets["this"]
        run("gpgv", "--keyring", self.public_keyring(), dist / "SHA256SUMS.asc", dist / "SHA256SUMS")
        # As README.md has a user check a download, with the key from elsewhere.
        home = self.scratch / "user-gnupg"
        home.mkdir(mode=0o700)
        environment = dict(os.environ, GNUPGHOME=str(home))
        download = self.scratch / "download"
        shutil.copytree(dist, download, ignore=shutil.ignore_patterns("apt"))
        shutil.copy(self.public_keyring(), download)
        for line in readme_block("Checking a download").splitlines():
            run("sh", "-c", line, cwd=download, env=environment)

    def test_a_changed_byte_is_refused(self):
        dist = self.sets["this"]
        changed = self.scratch / "SHA256SUMS"
        data = bytearray((dist / "SHA256SUMS").read_bytes())
        data[10] ^= 1
        changed.write_bytes(bytes(data))
        refused = subprocess.run(["gpgv", "--keyring", self.public_keyring(),
                                  dist / "SHA256SUMS.asc", changed], capture_output=True)
        self.assertNotEqual(refused.returncode, 0, "gpgv took a changed SHA256SUMS")

    def test_apt_repository_as_a_debian_user_has_it(self):
        self.assertEqual(len({*self.versions.values()}), 2, self.versions)
        repositories = self.scratch / "repositories"
        repositories.mkdir()
        for step, dist in self.sets.items():
            shutil.copytree(dist / "apt", repositories / step)
        # Changed after signing: a package's size in the index that Release hashes, and the
        # same in Release and in the signed text of InRelease.
        tampered = repositories / "tampered"
        shutil.copytree(repositories / "this", tampered)
        for name in ("Release", "InRelease"):
            path = tampered / "dists/stable" / name
            path.write_text(re.sub(r"^( [0-9a-f]{32,} +)(\d+)", lambda m: m.group(1) + str(
                int(m.group(2)) + 1), path.read_text(), count=1, flags=re.M))
        # Signed by a key other than the one the sources file names.
        other = repositories / "other-key"
        shutil.copytree(repositories / "this", other)
        suite = other / "dists/stable"
        for arguments in (["--clearsign", "--output", "InRelease"],
                          ["--armor", "--detach-sign", "--output", "Release.gpg"]):
            run("gpg", "--batch", "--yes", "--local-user", self.other_key, *arguments, "Release",
                cwd=suite, env=self.gpg_environment)
        steps = self.scratch / "steps.sh"
        steps.write_text(self.user_steps(repositories))
        for release in RELEASES:
            with self.subTest(release):
                run(ROOT / "scripts/debian-root", release, "--bind", self.scratch, "--",
                    "sh", steps, "--foreign" if release == RELEASES[-1] else "--native")

    def user_steps(self, repositories):
        """What a Debian user does, as root in a fresh root: README.md's commands for adding
        and removing the repository, with the release set's apt/ at /srv/power/apt."""
        lines = [
            "set -eux",
            "export DEBIAN_FRONTEND=noninteractive",
            # sh's set -e passes over a failing "! command": this fails for its success.
            'never() { if "$@"; then echo "unexpected: $*"; exit 1; fi; }',
            "publish() { rm -rf /srv/power; mkdir -p /srv/power;"
            f" cp -r {repositories}/$1 /srv/power/apt; }}",
            # A repository added afresh, with none of its indexes from before: apt-get update
            # says why it takes none from it (and exits 0 on Debian 13, where it is a warning).
            "refused() {",
            "  publish $1",
            "  rm -f /var/lib/apt/lists/*_srv_power_*",
            "  apt-get update >/tmp/update.log 2>&1 || true",
            "  cat /tmp/update.log",
            "  grep -E '^[WE]: .*(signature|[Ss]igned|sqv).*' /tmp/update.log | grep -q /srv/power",
            "  never apt-get install -y power",
            "  never dpkg -s power",
            "}",
            "apt-get update",
            "apt-get install -y man-db",
            # README's apt-get install asks nothing of a user at a terminal; here it is told so.
            "echo 'APT::Get::Assume-Yes \"true\";' >/etc/apt/apt.conf.d/90assume-yes",
            "publish this",
            readme_block("Adding the repository"),
            f"test \"$(printf '2 10' | power)\" = '{DIALOGUE}'",
            "MANPAGER=cat man power | grep -q 'power: read error'",
            'files=$(dpkg -L power | while read -r path; do [ -d "$path" ] || echo "$path"; done)',
            f"dpkg -s power | grep -x 'Version: {self.versions['this']}'",
            "publish next",
            "apt-get update && apt-get upgrade -y",
            f"dpkg -s power | grep -x 'Version: {self.versions['next']}'",
            "apt-get purge -y power",
            'for path in $files; do never test -e "$path"; done',
            "never dpkg -s power",
            "refused tampered",
            "refused other-key",
            'if [ "$1" = --foreign ]; then',
            "  publish this",
            "  dpkg --add-architecture arm64",
            "  apt-get update",
            "  cd /tmp && apt-get download power:arm64",
            '  test "$(dpkg-deb --field power_*_arm64.deb Architecture)" = arm64',
            "  cd /",
            "fi",
            readme_block("Removing the repository"),
            "never test -e /etc/apt/sources.list.d/power.sources",
        ]
        return "\n".join(lines) + "\n"

if __name__ == "__main__":
    unittest.main(verbosity=2)
