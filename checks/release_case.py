"""What the checks of scripts/release share: a scratch clone of this commit with a signed set
in dist/, kept aside as the previous set, and a keyring of throwaway keys: one to sign with,
and the ways a key goes wrong. Each release is of one cheap target, without its tests. The
scratch folder is under build/ (POWER_SCRATCH in the environment names another), and is
removed afterwards, with the keys' agents.
"""

import os
import pathlib
import shutil
import stat
import subprocess
import unittest

from helpers import ROOT, run, scratch_folder, throwaway_key
from releasing import set_checks, signing

TARGET = ["--skip-tests", "--targets", "package"]


def snapshot(folder):
    """Every file and folder under folder: its mode, and its bytes or a symlink's target."""
    folder = pathlib.Path(folder)
    found = {}
    for path in [folder, *folder.rglob("*")]:
        info = path.lstat()
        content = os.readlink(path) if path.is_symlink() else \
            path.read_bytes() if stat.S_ISREG(info.st_mode) else None
        found[str(path.relative_to(folder))] = (info.st_mode, content)
    return found


def unsigned_names(signed):
    """The names in an unsigned set that are in the signed set signed."""
    return sorted(path.name for path in pathlib.Path(signed).iterdir()
                  if path.name not in set_checks.SIGNED)


class ReleaseCase(unittest.TestCase):
    """A clone with a signed set in dist/ (kept aside as the previous set), and a keyring of
    throwaway keys. Made once for a module: its setUpModule calls ReleaseCase.make_shared()."""

    @classmethod
    def make_shared(cls):
        cls.scratch = scratch_folder("power-release-")
        try:
            cls.make_keys()
            cls.clone = cls.scratch / "power"
            run("git", "clone", "--quiet", ROOT, cls.clone)
            cls.release_of(cls.clone, "--sign", cls.key)
            cls.previous = cls.scratch / "previous"
            shutil.copytree(cls.clone / "dist", cls.previous, symlinks=True)
        except BaseException:
            cls.remove_shared()
            raise

    @classmethod
    def remove_shared(cls):
        for home in ("gnupg", "stranger-gnupg"):
            subprocess.run(["gpgconf", "--kill", "all"], capture_output=True,
                           env=dict(os.environ, GNUPGHOME=str(cls.scratch / home)))
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def gpg(cls, *arguments, home=None):
        environment = dict(cls.gpg_environment, GNUPGHOME=str(home)) if home else cls.gpg_environment
        return run("gpg", "--batch", *arguments, env=environment)

    @classmethod
    def new_key(cls, name, usage="sign", home=None, **options):
        """A throwaway key (checks/throwaway-key NAME --OPTION VALUE...); its fingerprint."""
        return throwaway_key(name, dict(cls.gpg_environment, GNUPGHOME=str(home or cls.home)),
                             "--usage", usage, *[part for option, value in options.items()
                                                for part in (f"--{option.replace('_', '-')}", value)])

    @classmethod
    def make_keys(cls):
        home, stranger = cls.scratch / "gnupg", cls.scratch / "stranger-gnupg"
        for folder in (home, stranger):
            folder.mkdir(mode=0o700)
        cls.home = home
        cls.gpg_environment = dict(os.environ, GNUPGHOME=str(home))
        cls.key = cls.new_key("release")
        # A stranger's public key that the name "release" matches too, which has signed the
        # release key: neither is the maker's to hand out.
        cls.stranger = cls.new_key("stranger release", home=stranger)
        (cls.scratch / "release.pub").write_text(cls.gpg("--armor", "--export", cls.key))
        cls.gpg("--import", cls.scratch / "release.pub", home=stranger)
        cls.gpg("--yes", "--quick-sign-key", cls.key, home=stranger)
        (cls.scratch / "both.pub").write_text(cls.gpg("--armor", "--export", cls.key, cls.stranger,
                                                      home=stranger))
        cls.gpg("--import", cls.scratch / "both.pub")
        cls.twins = [cls.new_key(f"twin {n}") for n in (1, 2)]
        cls.expired = cls.new_key("expired", expires="1y", made_at="20200101T000000")
        cls.revoked = cls.new_key("revoked")
        certificate = (home / "openpgp-revocs.d" / f"{cls.revoked}.rev").read_text()
        (cls.scratch / "revoke.asc").write_text(certificate.replace(":-----BEGIN", "-----BEGIN"))
        cls.gpg("--import", cls.scratch / "revoke.asc")
        cls.certify_only = cls.new_key("certify only", "cert")
        cls.locked = cls.new_key("locked", passphrase="a secret")
        # The agent forgets the passphrase that it was given to make the key.
        run("gpgconf", "--reload", "gpg-agent", env=cls.gpg_environment)

    @classmethod
    def release_of(cls, clone, *arguments, check=True, sandbox=(), umask=None, **environment):
        """scripts/release of clone, with the throwaway keyring."""
        result = subprocess.run([*sandbox, clone / "scripts/release", *TARGET, *arguments],
                                capture_output=True, text=True, cwd=clone,
                                env=dict(cls.gpg_environment, **environment),
                                preexec_fn=(lambda: os.umask(umask)) if umask is not None else None)
        if check and result.returncode != 0:
            raise AssertionError(f"release {' '.join(arguments)}: status {result.returncode}\n"
                                 f"{result.stdout[-4000:]}{result.stderr[-4000:]}")
        return result

    def setUp(self):
        # Each test, and each case of one, starts from the previous set in dist/ and no run's
        # leftovers.
        for folder in ("dist", "build"):
            if (self.clone / folder).is_symlink():
                (self.clone / folder).unlink()
            shutil.rmtree(self.clone / folder, ignore_errors=True)
        shutil.copytree(self.previous, self.clone / "dist", symlinks=True)

    def assert_refused(self, result, status=1, at_once=True, unpacked=False):
        """A failure in one line (the last, after a build's), no traceback, and dist/ the
        previous set byte for byte. At once: before anything was built, or even exported or
        unpacked."""
        self.assertEqual(result.returncode, status, result.stdout[-3000:] + result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        lines = result.stderr.strip().splitlines()
        if at_once:
            self.assertEqual(len(lines), 1, result.stderr)
            work = self.clone / "build/release-set"
            self.assertEqual(list(work.glob("power-*/build")), [], "it began to build")
            if not unpacked:
                self.assertEqual(list(work.glob("power-*")) + list(work.glob("export")), [],
                                 "it exported or unpacked the source")
        self.assertRegex(lines[-1], r"^release: ")
        self.assertEqual(snapshot(self.clone / "dist"), snapshot(self.previous),
                         "dist/ is not the previous set")
        return lines[-1]

    def assert_same_bytes(self, dist):
        """A set of the same bytes as the previous one's, but for what signing makes anew."""
        self.assertEqual((dist / "SHA256SUMS").read_text(),
                         (self.previous / "SHA256SUMS").read_text())

    def assert_modes(self, dist):
        """Folders 755 and files 644: no umask chose them, and no one else can write there."""
        modes = {name: (oct(mode & 0o7777), oct(0o755 if stat.S_ISDIR(mode) else 0o644))
                 for name, (mode, _) in snapshot(dist).items()}
        self.assertEqual([name for name, (mode, wanted) in modes.items() if mode != wanted], [],
                         modes)

    def assert_whole_signed_set(self, dist, key):
        """The set passes the checks that a release holds its sets to, signed with key alone."""
        set_checks.check(dist)
        keys, _ = signing.keyring_listing(dist / set_checks.KEY, environment=self.gpg_environment)
        self.assertEqual([each["fingerprint"] for each in keys], [key])
        self.assert_modes(dist)
