"""scripts/release as an adversary tries it: the key it signs with, the folders it replaces,
what it leaves when it fails or is killed, the caller's environment, and the record it makes.
dist/ holds the previous set byte for byte or a whole new one, whatever goes wrong.

Usage: release_test.py [unittest options]
Each release here is of one cheap target, without its tests, in a scratch clone of this
commit (release_case.py). The release is killed at its named steps with
POWER_RELEASE_KILL_AT in its environment.
"""

import importlib.util
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time
import unittest

from helpers import ROOT, run, sandbox, shell_blocks
from release_case import TARGET, ReleaseCase, snapshot, unsigned_names
from releasing import commands, set_checks, signing

def setUpModule():
    ReleaseCase.make_shared()


def tearDownModule():
    ReleaseCase.remove_shared()


def processes():
    """{pid: (parent pid, command line)} of every process here."""
    found = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat, open(f"/proc/{entry}/cmdline", "rb") as line:
                found[int(entry)] = (int(stat.read().rsplit(")", 1)[1].split()[1]),
                                     line.read().split(b"\0"))
        except (ValueError, OSError):
            continue
    return found


def descendants(pid):
    """The pids of the processes that pid started, and theirs."""
    table, found = processes(), set()
    parents = {pid}
    while parents:
        parents = {child for child, (parent, _) in table.items() if parent in parents} - found
        found |= parents
    return found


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
        _, signers = signing.keyring_listing(dist / set_checks.KEY, self.gpg_environment)
        self.assertNotIn(self.stranger[-16:], signers, "the stranger's signature went with it")

    def test_gpg_conf_changes_nothing(self):
        """Options that would make signatures that expire, an armored keyring, a weak digest
        or another key's signatures: a set signed as always."""
        conf = pathlib.Path(self.gpg_environment["GNUPGHOME"], "gpg.conf")
        conf.write_text(f"default-sig-expire 1d\narmor\ndigest-algo SHA1\n"
                        f"personal-digest-preferences SHA1\nlocal-user {self.twins[0]}\n")
        try:
            self.release_of(self.clone, "--sign", self.key)
        finally:
            conf.unlink()
        self.assert_whole_signed_set(self.clone / "dist", self.key)

    def test_signing_that_goes_wrong_at_the_end_leaves_the_previous_set(self):
        """The trial signature went through, the apt repository's does not: as when the agent
        forgets a passphrase during the builds, or when another key signs with it."""
        real = shutil.which("gpg")
        cases = {"No pinentry": 'echo "gpg: signing failed: No pinentry" >&2; exit 2',
                 "fails its checks": f'exec {self.scratch}/real-gpg -u {self.twins[0]} "$@"'}
        for said, clearsign in cases.items():
            with self.subTest(said):
                self.setUp()
                fake = self.scratch / "gpg"
                fake.write_text(f'#!/bin/sh\ncase " $* " in *" --clearsign "*) {clearsign};; esac\n'
                                f'exec {self.scratch}/real-gpg "$@"\n')
                fake.chmod(0o755)
                faked = sandbox("--ro-bind", real, self.scratch / "real-gpg", "--ro-bind", fake, real)
                self.assertIn(said, self.assert_refused(self.release_of(
                    self.clone, "--sign", self.key, check=False, sandbox=faked), at_once=False))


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

    def test_a_kill_ends_all_it_started_and_holds_off_a_second_run_till_then(self):
        """Killed mid-build with SIGKILL, while the build's supervisor is held stopped: the
        build goes on, and a second run is refused, until the supervisor goes on and ends it."""
        first = subprocess.Popen([self.clone / "scripts/release", "--targets", "package"],
                                 cwd=self.clone, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: first.poll() is None and (first.kill(), first.wait()))

        def workflows_supervisor():
            for pid in descendants(first.pid):
                line = processes().get(pid, (0, []))[1]
                if b"--workflow" in line and any(part.endswith(b"commands.py") for part in line):
                    return pid
            return None

        deadline = time.monotonic() + 300
        while not (supervisor := workflows_supervisor()):
            self.assertIsNone(first.poll(), "the run ended before its build was seen")
            self.assertLess(time.monotonic(), deadline, "no build was seen")
            time.sleep(0.1)
        os.kill(supervisor, signal.SIGSTOP)
        try:
            build = descendants(supervisor)
            first.kill()
            first.wait()
            self.assertTrue(build & set(processes()), "the build ended with the release")
            second = self.release_of(self.clone, check=False)
            self.assertEqual((second.returncode, len(second.stderr.splitlines())), (1, 1),
                             second.stderr)
            self.assertIn(f"pid {first.pid}", second.stderr)
            self.assertEqual(snapshot(self.clone / "dist"), snapshot(self.previous))
        finally:
            os.kill(supervisor, signal.SIGCONT)
        deadline = time.monotonic() + 60
        while ({supervisor} | build) & set(processes()):
            self.assertLess(time.monotonic(), deadline, "what the release started lives on")
            time.sleep(0.1)
        self.release_of(self.clone)
        self.assert_same_bytes(self.clone / "dist")

    def test_a_missing_or_failing_tool_leaves_the_previous_set(self):
        apt_ftparchive = shutil.which("apt-ftparchive")
        apt_pkg = importlib.util.find_spec("apt_pkg").origin
        for replacement, tool, at_once in (("/dev/null", apt_ftparchive, True),
                                           (shutil.which("false"), apt_ftparchive, False),
                                           ("/dev/null", apt_pkg, True)):
            with self.subTest(replacement, tool=tool):
                self.setUp()
                said = self.assert_refused(self.release_of(
                    self.clone, "--sign", self.key, check=False,
                    sandbox=sandbox("--ro-bind", replacement, tool)), at_once=at_once)
                if at_once:
                    self.assertIn("scripts/install-prerequisites release-set", said)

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
        result = run(*sandbox("--size", str(96 << 20), "--tmpfs", disk), "sh", script)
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
                self.assert_same_bytes(dist)
                set_checks.check(dist)
                self.assert_modes(dist)

    def test_folders_that_are_not_the_releases_are_left_alone(self):
        """dist/ or build/release-set/ a mount point, a symlink or a folder with a mount in it
        (a bind mount of the same filesystem too), and a build/ on another mount than dist/:
        each refused at once, with nothing removed or locked."""
        elsewhere, work = self.scratch / "elsewhere", self.clone / "build/release-set"

        def dist_a_symlink():
            shutil.rmtree(self.clone / "dist")
            (self.clone / "dist").symlink_to(elsewhere)
            return []

        def build_a_symlink_to_another_mount():
            # elsewhere, bound on itself, is a mount of its own; its release-set/ stays.
            shutil.move(work, elsewhere / "release-set")
            shutil.rmtree(self.clone / "build")
            (self.clone / "build").symlink_to(elsewhere)
            return sandbox("--bind", elsewhere, elsewhere)

        cases = [("dist/", "mount point", lambda: sandbox("--bind", elsewhere, self.clone / "dist")),
                 ("dist/", "mount point", lambda: sandbox("--bind", elsewhere,
                                                          self.clone / "dist/apt")),
                 ("dist/", "symlink", dist_a_symlink),
                 ("build/release-set/", "mount point", lambda: sandbox("--bind", elsewhere, work)),
                 ("build/release-set/", "mount point", lambda: sandbox("--bind", elsewhere,
                                                                       work / "set/apt")),
                 ("build/", "cannot take dist/'s place", build_a_symlink_to_another_mount)]
        for name, said, setup in cases:
            with self.subTest(name, said=said):
                self.setUp()
                shutil.rmtree(elsewhere, ignore_errors=True)
                elsewhere.mkdir()
                (elsewhere / "keep").write_text("not the release's\n")
                (work / "set/apt").mkdir(parents=True)
                within = setup()
                before, kept = snapshot(elsewhere), snapshot(self.clone / "build")
                result = self.release_of(self.clone, sandbox=within, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn(name, result.stderr)
                self.assertIn(said, result.stderr)
                self.assertEqual(snapshot(elsewhere), before, "it touched what is not its own")
                self.assertEqual(snapshot(self.clone / "build"), kept, "it touched build/")

    def test_cis_throwaway_keyring_is_its_own_to_remove(self):
        """.ci/release-signed-with-a-throwaway-key removes build/throwaway-gnupg/, and refuses
        one that is a symlink or holds a mount, before it makes a key."""
        elsewhere = self.scratch / "elsewhere"
        home = self.clone / "build/throwaway-gnupg"
        for case in ("symlink", "mount point"):
            with self.subTest(case):
                self.setUp()
                shutil.rmtree(elsewhere, ignore_errors=True)
                elsewhere.mkdir()
                (elsewhere / "keep").write_text("not the release's\n")
                within = []
                if case == "symlink":
                    home.parent.mkdir()
                    home.symlink_to(elsewhere)
                else:
                    (home / "bound").mkdir(parents=True)
                    within = sandbox("--bind", elsewhere, home / "bound")
                result = subprocess.run([*within, self.clone / ".ci/release-signed-with-a-throwaway-key"],
                                        cwd=self.clone, capture_output=True, text=True)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn("throwaway-gnupg", result.stderr)
                self.assertEqual(sorted(path.name for path in elsewhere.iterdir()), ["keep"])
                self.assertEqual(snapshot(self.clone / "dist"), snapshot(self.previous))

    def test_a_build_that_is_a_symlink_is_followed(self):
        """A build/ on a bigger disk, as scripts/debian-root follows it too: on dist/'s
        filesystem, the set is made there, and nothing else there is touched."""
        elsewhere = self.scratch / "scratch-disk"
        shutil.rmtree(elsewhere, ignore_errors=True)
        elsewhere.mkdir()
        (elsewhere / "keep").write_text("not the release's\n")
        shutil.rmtree(self.clone / "build", ignore_errors=True)
        (self.clone / "build").symlink_to(elsewhere)
        try:
            self.release_of(self.clone)
            self.assert_same_bytes(self.clone / "dist")
            self.assertEqual(sorted(path.name for path in elsewhere.iterdir()),
                             ["keep", "release-set.lock"])
        finally:
            (self.clone / "build").unlink()


class Environment(ReleaseCase):
    def test_the_callers_environment_changes_no_byte(self):
        """Variables that build and pack tools read, and Python, git and rpm settings in the
        caller's home: the same bytes, and the record names what the run took."""
        home = self.scratch / "home"
        shadow = self.scratch / "python-path"
        for folder in (home, shadow):
            folder.mkdir(exist_ok=True)
        (home / ".rpmmacros").write_text("%_buildhost a-host-of-the-callers\n")
        (home / ".gitconfig").write_text("[tar]\n\tumask = 0\n[core]\n\tautocrlf = true\n")
        (shadow / "hashlib.py").write_text("raise SystemExit('PYTHONPATH was read')\n")
        caller = {"SOURCE_DATE_EPOCH": "0", "CXXFLAGS": "-fno-inline", "CXX": "clang++",
                  "TAR_OPTIONS": "--mode=go+w", "GZIP": "-1", "PYTHONPATH": str(shadow),
                  "HOME": str(home), "CI": "true"}
        self.release_of(self.clone, **caller)
        dist = self.clone / "dist"
        self.assert_same_bytes(dist)
        record = json.loads((dist / set_checks.RECORD).read_text())
        taken = dict(self.gpg_environment, **caller)
        self.assertEqual(record["environment"],
                         sorted(name for name in commands.KEPT if name in taken))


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

    def test_a_record_of_another_run_fails_the_sets_checks(self):
        """The record of the previous set, signed by the same key, put into the set of a later
        run of the same commit: what it lists is the same, and it is not that set's."""
        self.release_of(self.clone, "--sign", self.key)
        dist = self.clone / "dist"
        self.assert_same_bytes(dist)
        for name in (set_checks.RECORD, set_checks.RECORD + ".asc"):
            shutil.copyfile(self.previous / name, dist / name)
        set_checks.signatures(dist)
        with self.assertRaisesRegex(set_checks.Failure, "another SHA256SUMS.asc"):
            set_checks.record_names_its_set(dist)


class Releasing(ReleaseCase):
    def test_the_maintainers_commands(self):
        """RELEASING.md's commands as they stand, in the clone, with a keyring of their own that
        makes a key without asking for a passphrase: a set of one target without its tests,
        signed with the key they make; the key given two more years; and two key files joined
        into one that takes the signatures of either key."""
        home = self.scratch / "maintainer-gnupg"
        home.mkdir(mode=0o700)
        (home / "gpg.conf").write_text("batch\npinentry-mode loopback\npassphrase-file /dev/null\n")
        environment = dict(os.environ, GNUPGHOME=str(home))
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=environment)

        def commands(block, cwd=self.clone, **words):
            for line in block:
                for word, value in words.items():
                    line = line.replace(word, value)
                run("sh", "-c", line, cwd=cwd, env=environment)

        def keys():
            return signing.secret_keys("releases@example.org", {"GNUPGHOME": str(home)})

        (make_set,) = shell_blocks("RELEASING.md", "Making a set")
        make_key, extend, join = shell_blocks("RELEASING.md", "The key")
        commands(make_key)
        (key,) = keys()
        # As root, as CI runs it, the prerequisites too: all there already.
        if os.geteuid() != 0:
            make_set = [line for line in make_set if "install-prerequisites" not in line]
        commands([line + " " + " ".join(TARGET) if line.startswith("scripts/release") else line
                  for line in make_set])
        self.assert_whole_signed_set(self.clone / "dist", key["fingerprint"])

        # A key that expires tomorrow.
        run("gpg", "--batch", "--quick-set-expire", key["fingerprint"], "1d", env=environment)
        commands(extend, FINGERPRINT=key["fingerprint"])
        (extended,) = keys()
        self.assertGreater(int(extended["expires"]), time.time() + 700 * 24 * 3600)

        folder = self.scratch / "two-keys"
        folder.mkdir()
        shutil.copyfile(self.previous / set_checks.KEY, folder / "old.gpg")
        shutil.copyfile(self.clone / "dist" / set_checks.KEY, folder / "new.gpg")
        commands(join, cwd=folder)
        both = folder / set_checks.KEY
        listed, _ = signing.keyring_listing(both, environment)
        self.assertEqual({each["fingerprint"] for each in listed}, {self.key, key["fingerprint"]})
        for dist, fingerprint in ((self.previous, self.key), (self.clone / "dist", key["fingerprint"])):
            self.assertIsNone(signing.signed_by(dist / set_checks.SUMS_SIGNATURE, both, fingerprint,
                                                dist / set_checks.SUMS))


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
