"""scripts/release as an adversary tries it: the key it signs with, the tree it builds, and
dist/, which holds the previous set byte for byte or a whole new one, whatever goes wrong.

Usage: release_test.py [unittest options]
Each release here is of one cheap target, without its tests, in scratch clones of this
commit under build/ (POWER_SCRATCH in the environment names another folder), with
throwaway keys in a scratch GNUPGHOME; all of it is removed afterwards. The release is killed
at its named steps with POWER_RELEASE_KILL_AT in its environment.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
from helpers import ROOT, run  # noqa: E402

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
    return sorted(path.name for path in pathlib.Path(signed).iterdir() if path.name not in (
        "apt", "SHA256SUMS.asc", "buildinfo.json.asc", "power-archive-keyring.gpg"))


def keys_in(keyring, environment):
    """The fingerprints of the primary keys in a keyring file, and the key IDs of whoever
    signed them."""
    listing = run("gpg", "--batch", "--with-colons", "--with-sig-list", "--show-keys", keyring,
                  env=environment)
    lines = [line.split(":") for line in listing.splitlines()]
    primaries = [fields[9] for index, fields in enumerate(lines)
                 if fields[0] == "fpr" and lines[index - 1][0] == "pub"]
    return primaries, {fields[4] for fields in lines if fields[0] == "sig"}


def setUpModule():
    ReleaseCase.make_shared()


def tearDownModule():
    ReleaseCase.remove_shared()


class ReleaseCase(unittest.TestCase):
    """A clone with a signed set in dist/ (kept aside as the previous set), and a keyring of
    throwaway keys: one to sign with, and the ways a key goes wrong. Made once for all."""

    @classmethod
    def make_shared(cls):
        work = pathlib.Path(os.environ.get("POWER_SCRATCH", ROOT / "build"))
        work.mkdir(parents=True, exist_ok=True)
        cls.scratch_folder = tempfile.TemporaryDirectory(prefix="power-release-", dir=work)
        cls.scratch = pathlib.Path(cls.scratch_folder.name)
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
        cls.scratch_folder.cleanup()

    @classmethod
    def gpg(cls, *arguments, home=None):
        environment = dict(cls.gpg_environment, GNUPGHOME=str(home)) if home else cls.gpg_environment
        return run("gpg", "--batch", *arguments, env=environment)

    @classmethod
    def new_key(cls, name, *usage, passphrase="", home=None, faked_time=None):
        """A throwaway key; its fingerprint."""
        cls.gpg(*(["--faked-system-time", faked_time] if faked_time else []),
                "--pinentry-mode", "loopback", "--passphrase", passphrase,
                "--quick-generate-key", f"{name} <{name.replace(' ', '.')}@power.invalid>",
                "ed25519", *usage, home=home)
        listing = cls.gpg("--with-colons", "--list-secret-keys", f"<{name.replace(' ', '.')}"
                          "@power.invalid>", home=home)
        return re.search(r"^fpr:+([0-9A-F]+):", listing, re.M).group(1)

    @classmethod
    def make_keys(cls):
        home, stranger = cls.scratch / "gnupg", cls.scratch / "stranger-gnupg"
        for folder in (home, stranger):
            folder.mkdir(mode=0o700)
        cls.gpg_environment = dict(os.environ, GNUPGHOME=str(home))
        cls.key = cls.new_key("power release", "sign", "never")
        # A stranger's public key that the name "release" matches too, which has signed the
        # release key: neither is the maker's to hand out.
        cls.stranger = cls.new_key("stranger release", "sign", "never", home=stranger)
        (cls.scratch / "release.pub").write_text(cls.gpg("--armor", "--export", cls.key))
        cls.gpg("--import", cls.scratch / "release.pub", home=stranger)
        cls.gpg("--yes", "--quick-sign-key", cls.key, home=stranger)
        (cls.scratch / "both.pub").write_text(cls.gpg("--armor", "--export", cls.key, cls.stranger,
                                                      home=stranger))
        cls.gpg("--import", cls.scratch / "both.pub")
        cls.twins = [cls.new_key(f"twin {n}", "sign", "never") for n in (1, 2)]
        cls.expired = cls.new_key("expired", "sign", "1y", faked_time="20200101T000000")
        cls.revoked = cls.new_key("revoked", "sign", "never")
        certificate = (home / "openpgp-revocs.d" / f"{cls.revoked}.rev").read_text()
        (cls.scratch / "revoke.asc").write_text(certificate.replace(":-----BEGIN", "-----BEGIN"))
        cls.gpg("--import", cls.scratch / "revoke.asc")
        cls.certify_only = cls.new_key("certify only", "cert", "never")
        cls.locked = cls.new_key("locked", "sign", "never", passphrase="a secret")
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
        if (self.clone / "dist").is_symlink():
            (self.clone / "dist").unlink()
        shutil.rmtree(self.clone / "dist", ignore_errors=True)
        shutil.rmtree(self.clone / "build", ignore_errors=True)
        shutil.copytree(self.previous, self.clone / "dist", symlinks=True)

    def assert_refused(self, result, status=1, at_once=True, unpacked=False):
        """A failure in one line (the last, after a build's), no traceback, and dist/ the
        previous set byte for byte. At once: before anything was built, or even unpacked."""
        self.assertEqual(result.returncode, status, result.stdout[-3000:] + result.stderr)
        self.assertNotIn("Traceback", result.stderr)
        lines = result.stderr.strip().splitlines()
        if at_once:
            self.assertEqual(len(lines), 1, result.stderr)
        if at_once and not unpacked:
            self.assertFalse((self.clone / "build/release-set/source").exists(),
                             "it began to build")
        self.assertRegex(lines[-1], r"^release: ")
        self.assertEqual(snapshot(self.clone / "dist"), snapshot(self.previous),
                         "dist/ is not the previous set")
        return lines[-1]

    def assert_modes(self, dist):
        """Folders 755 and files 644: no umask chose them, and no one else can write there."""
        modes = {name: (oct(mode & 0o7777), oct(0o755 if stat.S_ISDIR(mode) else 0o644))
                 for name, (mode, _) in snapshot(dist).items()}
        self.assertEqual([name for name, (mode, wanted) in modes.items() if mode != wanted], [],
                         modes)

    def assert_whole_signed_set(self, dist, key):
        keyring = dist / "power-archive-keyring.gpg"
        self.assertEqual(keyring.read_bytes(), (dist / "apt/power-archive-keyring.gpg").read_bytes())
        for signature, data in (("SHA256SUMS.asc", "SHA256SUMS"),
                                ("buildinfo.json.asc", "buildinfo.json"),
                                ("apt/dists/stable/Release.gpg", "apt/dists/stable/Release"),
                                ("apt/dists/stable/InRelease", None)):
            run("gpgv", "--keyring", keyring, dist / signature, *([dist / data] if data else []))
        run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=dist)
        self.assertEqual(keys_in(keyring, self.gpg_environment)[0], [key])
        self.assert_modes(dist)


class Key(ReleaseCase):
    def test_keys_that_cannot_sign_are_refused_before_any_build(self):
        cases = [("", 2), ("   ", 2), (self.key[-16:], 2), (self.key[-8:], 2),
                 ("nobody", 1), ("twin", 1), (self.expired, 1), (self.revoked, 1),
                 (self.certify_only, 1), (self.locked, 1)]
        for key, status in cases:
            with self.subTest(key=key):
                self.setUp()
                said = self.assert_refused(self.release_of(self.clone, "--sign", key, check=False),
                                           status)
                if status == 1:
                    self.assertIn(key, said)

    def test_the_named_key_alone_is_exported_minimal(self):
        """"release" names the one secret key, and a stranger's public key besides."""
        self.release_of(self.clone, "--sign", "release")
        dist = self.clone / "dist"
        self.assert_whole_signed_set(dist, self.key)
        _, signers = keys_in(dist / "power-archive-keyring.gpg", self.gpg_environment)
        self.assertNotIn(self.stranger[-16:], signers, "the stranger's signature went with it")

    def test_signing_that_goes_wrong_at_the_end_leaves_the_previous_set(self):
        """The trial signature went through, the apt repository's does not: as when the agent
        forgets a passphrase during the builds, or when another key signs with it."""
        real = shutil.which("gpg")
        cases = {"No pinentry": 'echo "gpg: signing failed: No pinentry" >&2; exit 2',
                 "fails the checks of what it lists and signs":
                     f'exec {self.scratch}/real-gpg -u {self.twins[0]} "$@"'}
        for said, clearsign in cases.items():
            with self.subTest(said):
                self.setUp()
                fake = self.scratch / "gpg"
                fake.write_text(f'#!/bin/sh\ncase " $* " in *" --clearsign "*) {clearsign};; esac\n'
                                f'exec {self.scratch}/real-gpg "$@"\n')
                fake.chmod(0o755)
                sandbox = ["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                           "--ro-bind", real, self.scratch / "real-gpg", "--ro-bind", fake, real]
                self.assertIn(said, self.assert_refused(self.release_of(
                    self.clone, "--sign", self.key, check=False, sandbox=sandbox), at_once=False))


class Tree(ReleaseCase):
    def tearDown(self):
        run("git", "reset", "--quiet", "--hard", cwd=self.clone)
        run("git", "clean", "--quiet", "-d", "--force", cwd=self.clone)

    def test_changes_are_refused_by_name(self):
        changes = {"src/power.cpp": lambda path: path.write_text(path.read_text() + "// x\n"),
                   "notes.txt": lambda path: path.write_text("untracked\n"),
                   "doc/staged.txt": lambda path: (path.write_text("x\n"), run(
                       "git", "add", path, cwd=self.clone))}
        for name, change in changes.items():
            with self.subTest(name):
                self.setUp()
                change(self.clone / name)
                said = self.assert_refused(self.release_of(self.clone, check=False))
                self.assertIn(name, said)
                self.tearDown()

    def test_an_export_that_is_not_the_commit_is_refused(self):
        """Attributes and settings outside the commit that change what git archive writes."""
        attributes = self.clone / ".git/info/attributes"
        cases = {"src/power.hpp": (lambda: attributes.write_text("src/power.hpp export-ignore\n"),
                                   attributes.unlink),
                 "CMakeLists.txt": (lambda: run("git", "config", "core.autocrlf", "true",
                                                cwd=self.clone),
                                    lambda: run("git", "config", "--unset", "core.autocrlf",
                                                cwd=self.clone))}
        for name, (change, undo) in cases.items():
            with self.subTest(name):
                self.setUp()
                change()
                try:
                    self.assertIn(name, self.assert_refused(
                        self.release_of(self.clone, check=False), unpacked=True))
                finally:
                    undo()

    def test_ignored_files_do_not_leak_in(self):
        """A build folder of the clone's, configured with other flags, makes no other bytes."""
        run("cmake", "--preset", "package", "-DCMAKE_CXX_FLAGS_RELEASE=-O1", cwd=self.clone)
        self.release_of(self.clone)
        self.assertEqual((self.clone / "dist/SHA256SUMS").read_text(),
                         (self.previous / "SHA256SUMS").read_text())

    def test_unpacked_tarball_without_git_makes_the_same_set(self):
        """As a distribution's packager starts: the tarball beside the tree it was unpacked
        into, under either name, or named with --source; git out of reach."""
        tarball = next(self.previous.glob("power-*.tar.gz"))
        name = tarball.name.removesuffix(".tar.gz")
        version = name.removeprefix("power-")
        hide_git = ["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc"]
        for git in {shutil.which("git"), os.path.realpath(shutil.which("git"))}:
            hide_git += ["--ro-bind", "/dev/null", git]
        for beside, arguments in ((tarball.name, []), (f"power_{version}.orig.tar.gz", []),
                                  ("elsewhere.tar.gz", ["--source", "../elsewhere.tar.gz"])):
            with self.subTest(beside):
                folder = self.scratch / "packager"
                shutil.rmtree(folder, ignore_errors=True)
                folder.mkdir()
                shutil.copyfile(tarball, folder / beside)
                run("tar", "-xzf", folder / beside, "-C", folder)
                tree = folder / name
                self.release_of(tree, *arguments, sandbox=hide_git)
                self.assertEqual((tree / "dist/SHA256SUMS").read_text(),
                                 (self.previous / "SHA256SUMS").read_text())
                self.assertEqual((tree / "dist" / tarball.name).read_bytes(), tarball.read_bytes())
        # A tree that is not the tarball: a file changed, or one added.
        for change in ("src/power.cpp", "extra.txt"):
            with self.subTest(change):
                path = tree / change
                path.write_text("changed\n")
                result = self.release_of(tree, *arguments, sandbox=hide_git, check=False)
                self.assertEqual(result.returncode, 1, result.stdout[-2000:] + result.stderr)
                self.assertIn(change, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)


class WholeSet(ReleaseCase):
    def test_a_kill_at_any_step_leaves_the_previous_set(self):
        for step in ("build", "sign", "apt", "swap"):
            with self.subTest(step):
                result = self.release_of(self.clone, "--sign", self.key, check=False,
                                         POWER_RELEASE_KILL_AT=step)
                self.assertEqual(result.returncode, -signal.SIGKILL, result.stderr[-3000:])
                self.assertEqual(snapshot(self.clone / "dist"), snapshot(self.previous), step)
        # What the killed runs left is no hindrance.
        self.release_of(self.clone, "--sign", self.key)
        self.assert_whole_signed_set(self.clone / "dist", self.key)

    def test_a_missing_or_failing_tool_leaves_the_previous_set(self):
        apt_ftparchive = shutil.which("apt-ftparchive")
        sandbox = ["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--ro-bind"]
        for replacement, at_once in (("/dev/null", True), (shutil.which("false"), False)):
            with self.subTest(replacement):
                self.assert_refused(self.release_of(
                    self.clone, "--sign", self.key, check=False,
                    sandbox=sandbox + [replacement, apt_ftparchive]), at_once=at_once)

    def test_a_full_disk_leaves_the_previous_set(self):
        """A clone on a small filesystem, with room for its set and a few MB more. What the
        run prints goes elsewhere, as it would not fit."""
        disk = self.scratch / "small-disk"
        disk.mkdir()
        script = self.scratch / "full-disk.sh"
        script.write_text(f"""set -eu
git clone --quiet {ROOT} {disk}/power
cd {disk}/power
scripts/release {' '.join(TARGET)} >/dev/null 2>&1
sha256sum dist/* >{disk}/before
dd if=/dev/zero of={disk}/filler bs=1M 2>/dev/null || true
truncate --size=-4M {disk}/filler
status=0
scripts/release {' '.join(TARGET)} >{self.scratch}/out 2>{self.scratch}/err || status=$?
echo "status $status"
tail -n 1 {self.scratch}/err
grep -c Traceback {self.scratch}/err || true
rm {disk}/filler
sha256sum --check --quiet {disk}/before && ls dist | tr '\\n' ' '
""")
        result = run("bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                     "--size", str(96 << 20), "--tmpfs", disk, "sh", script)
        status, last, tracebacks, count = result.strip().splitlines()
        self.assertEqual(status, "status 1", result)
        self.assertRegex(last, r"^release: .*[Nn]o space|^release: .*failed")
        self.assertEqual(tracebacks, "0")
        self.assertEqual(count.split(), unsigned_names(self.previous))

    def test_a_second_run_fails_at_once_naming_the_first(self):
        first = subprocess.Popen([self.clone / "scripts/release", *TARGET], cwd=self.clone,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        lock = self.clone / "build/release-set.lock"
        try:
            while not (lock.is_file() and lock.read_text().strip() == str(first.pid)):
                self.assertIsNone(first.poll(), "the first run ended before it was seen")
                time.sleep(0.01)
            os.kill(first.pid, signal.SIGSTOP)
            said = self.assert_refused(self.release_of(self.clone, check=False), unpacked=True)
            self.assertIn(f"pid {first.pid}", said)
        finally:
            os.kill(first.pid, signal.SIGCONT)
            self.assertEqual(first.wait(), 0)

    def test_a_users_own_build_is_left_alone(self):
        """The release preset's build, where README's install leaves what its removal reads."""
        manifest = self.clone / "build/release/install_manifest.txt"
        manifest.parent.mkdir(parents=True)
        manifest.write_text("/usr/local/bin/power\n")
        self.release_of(self.clone)
        self.assertTrue(manifest.is_file(), "the release removed build/release")
        self.assertEqual(manifest.read_text(), "/usr/local/bin/power\n")

    def test_an_unsigned_set_replaces_whole_whatever_the_umask(self):
        for umask in (0o000, 0o077):
            with self.subTest(f"umask {umask:03o}"):
                result = self.release_of(self.clone, umask=umask)
                self.assertIn("unsigned", result.stdout.strip().splitlines()[-1])
                dist = self.clone / "dist"
                self.assertEqual(sorted(path.name for path in dist.iterdir()),
                                 unsigned_names(self.previous))
                # The same packages, of the same modes inside, as the previous set's.
                self.assertEqual((dist / "SHA256SUMS").read_text(),
                                 (self.previous / "SHA256SUMS").read_text())
                run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=dist)
                self.assert_modes(dist)

    def test_a_dist_that_is_a_mount_point_or_a_strangers_symlink_is_left_alone(self):
        elsewhere = self.scratch / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "keep").write_text("not the release's\n")
        mounted = ["bwrap", "--bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
                   "--bind", elsewhere, self.clone / "dist"]
        for kind, sandbox in (("mount point", mounted), ("symlink", [])):
            with self.subTest(kind):
                shutil.rmtree(self.clone / "build", ignore_errors=True)
                if kind == "symlink":
                    shutil.rmtree(self.clone / "dist")
                    (self.clone / "dist").symlink_to(elsewhere)
                before = snapshot(elsewhere)
                result = self.release_of(self.clone, sandbox=sandbox, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(kind, result.stderr)
                self.assertEqual(snapshot(elsewhere), before)
                self.assertFalse((self.clone / "build").exists(), "it touched build/")


class Record(ReleaseCase):
    def test_buildinfo_names_the_prerequisites_and_what_they_depend_on(self):
        record = json.loads((self.previous / "buildinfo.json").read_text())
        self.assertEqual((record["tests ran"], record["emulators"]), (False, {}))
        packages = record["packages"]

        native = run("dpkg", "--print-architecture").strip()

        def installed(name):
            """Its version and what it depends on, where it is installed for this machine."""
            shown = subprocess.run(["dpkg-query", "--show", "--showformat",
                                    "${db:Status-Abbrev}\t${Architecture}\t${Version}\t"
                                    "${Pre-Depends}, ${Depends}\n", name],
                                   capture_output=True, text=True).stdout
            for line in shown.splitlines():
                status, architecture, version, depends = line.split("\t")
                if status[1:2] == "i" and architecture in (native, "all"):
                    return version, depends
            return None

        prerequisites = run(sys.executable, "-B", ROOT / "scripts/prerequisites.py",
                            TARGET[-1]).split()
        depended_on = set()
        for name in prerequisites:
            version, depends = installed(name)
            self.assertEqual(packages.get(name), version, name)
            # What it depends on without an alternative, where that is a package of its own.
            depended_on |= {dependency.split()[0].split(":")[0] for dependency in depends.split(",")
                            if dependency.strip() and "|" not in dependency}
        self.assertTrue(depended_on - set(prerequisites), "the prerequisites depend on nothing")
        for name in depended_on:
            if installed(name):
                self.assertEqual(packages.get(name), installed(name)[0], name)


class Errors(ReleaseCase):
    def test_usage_errors_name_what_is_wrong_and_what_is_allowed(self):
        for targets, wrong in (("", "empty"), ("package,", "empty"), ("package,nope", "nope")):
            with self.subTest(targets=targets):
                result = subprocess.run([self.clone / "scripts/release", f"--targets={targets}"],
                                        capture_output=True, text=True)
                said = self.assert_refused(result, 2)
                self.assertIn(wrong, said)
                self.assertIn("package, libcxx", said)

    def test_a_path_with_a_space_is_refused_before_anything_is_touched(self):
        clone = self.scratch / "with space" / "power"
        run("git", "clone", "--quiet", ROOT, clone)
        result = self.release_of(clone, check=False)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertIn("space", result.stderr)
        self.assertFalse((clone / "build").exists() or (clone / "dist").exists())

    def test_ci_takes_exact_stage_names_only(self):
        for name in ("te.t", "tes", "test|"):
            with self.subTest(name):
                ci = subprocess.Popen([ROOT / ".ci/run", name], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                      start_new_session=True)
                try:
                    _, stderr = ci.communicate(timeout=60)
                finally:
                    if ci.poll() is None:
                        os.killpg(ci.pid, signal.SIGKILL)
                        ci.wait()
                self.assertEqual(ci.returncode, 2, stderr)
                self.assertIn("unknown stage", stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
