"""scripts/debian-root stays in its place: the releases it takes, the roots it makes and
removes under build/ alone, a root that holds mounts refused, and the apt sources of a root
that it makes.

Usage: debian_root_test.py [unittest options]
As root, with mmdebstrap and bubblewrap (scripts/install-prerequisites checks). Each case runs
the script of this tree in a scratch clone under build/, so that its roots are the clone's.
Most give it an mmdebstrap of their own, which reports what it found and makes no root; one
makes a root of a release with Debian's mirror: a minute or two, and the network.
"""

import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from helpers import ROOT

SCRIPT = ROOT / "scripts/debian-root"

# An mmdebstrap that makes no root. It writes its arguments into $REPORT.arguments, and into
# $REPORT whether its target existed and what was mounted under it, as the mounts of its
# namespace had it; then it mounts a tmpfs in the target as the real one mounts /proc, and
# fails, or with $WAIT set, waits to be killed.
FAKE_MMDEBSTRAP = r"""#!/bin/sh
printf '%s\n' "$@" >"$REPORT.arguments"
for argument; do
  case $argument in /*) target=$argument; break ;; esac
done
{
  if [ -e "$target" ]; then echo "target exists"; fi
  findmnt --list --noheadings --output TARGET |
    awk -v target="$target" 'index($0, target) == 1 { print "mounted: " $0 }'
} >"$REPORT"
mkdir -p "$target/proc"
mount -t tmpfs fake-mmdebstrap "$target/proc"
echo "mounted" >>"$REPORT"
[ -n "${WAIT-}" ] || exit 1
exec sleep 600
"""


def mounts_under(path):
    """The mount points at or under path, as findmnt lists them, the latest first."""
    path = os.path.realpath(path)
    listed = json.loads(subprocess.run(["findmnt", "--json", "--list", "--output", "TARGET"],
                                       capture_output=True, text=True, check=True).stdout)
    return [mount["target"] for mount in reversed(listed["filesystems"])
            if mount["target"] == path or mount["target"].startswith(path + "/")]


def unmount_all(path):
    for point in mounts_under(path):
        subprocess.run(["umount", "--lazy", point], check=False)


class DebianRoot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise AssertionError("scripts/debian-root runs as root, and so does this check")
        for program, package in (("mmdebstrap", "mmdebstrap"), ("bwrap", "bubblewrap")):
            if not shutil.which(program):
                raise AssertionError(f"needs {program}: install Debian's {package} "
                                     "(scripts/install-prerequisites checks)")
        cls.releases = subprocess.run([SCRIPT, "--releases"], capture_output=True, text=True,
                                      check=True).stdout.split()

    def setUp(self):
        (ROOT / "build").mkdir(exist_ok=True)
        scratch = tempfile.TemporaryDirectory(prefix="power-debian-root-", dir=ROOT / "build")
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)
        # Before the folder is removed: no rm through a mount that a failed case left.
        self.addCleanup(unmount_all, self.scratch)
        self.clone = self.scratch / "power"
        subprocess.run(["git", "clone", "--quiet", ROOT, self.clone], check=True)
        shutil.copy2(SCRIPT, self.clone / "scripts/debian-root")
        bin_ = self.scratch / "bin"
        bin_.mkdir()
        (bin_ / "mmdebstrap").write_text(FAKE_MMDEBSTRAP)
        (bin_ / "mmdebstrap").chmod(0o755)
        self.report = self.scratch / "report"
        self.fake = dict(os.environ, PATH=f"{bin_}:{os.environ['PATH']}", REPORT=str(self.report))
        self.release = self.releases[0]
        self.root = self.clone / f"build/debian-{self.release}"

    def reported(self):
        """What the fake mmdebstrap reported; nothing where it did not run."""
        return self.report.read_text() if self.report.exists() else ""

    def debian_root(self, *arguments, env=None, cwd=None):
        return subprocess.run([self.clone / "scripts/debian-root", *arguments],
                              capture_output=True, text=True, env=env or self.fake, cwd=cwd,
                              stdin=subprocess.DEVNULL)

    def assert_one_line(self, result, status):
        self.assertEqual(result.returncode, status, result.stderr)
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertTrue(result.stderr.startswith("scripts/debian-root: ")
                        or result.stderr.startswith("usage: "), result.stderr)

    def test_usage_errors_touch_nothing(self):
        """Unknown releases, traversing names among them, and bad options exit 2 in one line,
        before anything is made or removed."""
        victim = self.scratch / "victim"
        victim.mkdir()
        (victim / "file").write_text("kept\n")
        unknown = ["x/../../../victim", f"{self.release}/../../../victim", "../victim",
                   f"{self.release} ", self.release.upper(), f"{self.release}-security", "*",
                   f"{self.release}\n", "", "sid"]
        for release in unknown:
            with self.subTest(release=release):
                result = self.debian_root(release, "--", "true")
                self.assert_one_line(result, 2)
                for known in self.releases:
                    self.assertIn(known, result.stderr)
        usages = [[], [self.release], [self.release, "--"], [self.release, "--bind"],
                  [self.release, "--bind", "--", "true"], [self.release, "true"],
                  [self.release, "--bind", self.scratch / "none", "--", "true"],
                  [self.release, "--bind", victim / "file", "--", "true"],
                  [self.release, "--frobnicate", "--", "true"], ["--releases", "x"]]
        for arguments in usages:
            with self.subTest(arguments=arguments):
                self.assert_one_line(self.debian_root(*arguments), 2)
        self.assertEqual(list(victim.iterdir()), [victim / "file"])
        self.assertEqual((victim / "file").read_text(), "kept\n")
        self.assertFalse(self.report.exists(), "mmdebstrap ran")
        self.assertFalse((self.clone / "build").exists())

    def test_a_root_with_mounts_in_it_is_refused(self):
        """Nested mounts, one at a path with a space, one over the root itself: refused in one
        line that names them, with nothing removed, and no root made."""
        source = self.scratch / "bound"
        source.mkdir()
        (source / "file").write_text("kept\n")
        nested, spaced = self.root / "dev", self.root / "srv/with space"
        for point in (nested, spaced):
            point.mkdir(parents=True)
        subprocess.run(["mount", "-t", "tmpfs", "leftover", nested], check=True)
        (nested / "bound").mkdir()
        subprocess.run(["mount", "--bind", source, nested / "bound"], check=True)
        subprocess.run(["mount", "--bind", source, spaced], check=True)
        subprocess.run(["mount", "--bind", source, self.root], check=True)
        self.assertEqual(len(mounts_under(self.root)), 4)

        result = self.debian_root(self.release, "--", "true")
        self.assert_one_line(result, 1)
        named = re.search(r"mount points \((.*)\):", result.stderr)
        self.assertEqual(sorted(named.group(1).split(", ") if named else []),
                         sorted(map(str, (self.root, nested, nested / "bound", spaced))))
        self.assertEqual([path.name for path in source.iterdir()], ["file"])
        self.assertEqual((source / "file").read_text(), "kept\n")
        self.assertEqual(len(mounts_under(self.root)), 4)
        self.assertFalse(self.report.exists(), "mmdebstrap ran")

    def test_a_killed_run(self):
        """Killed mid-mmdebstrap, it leaves no mounts, and the next run takes the root; while
        a run lasts, a second one is refused in one line and touches nothing."""
        running = subprocess.Popen([self.clone / "scripts/debian-root", self.release, "--",
                                    "true"], env=dict(self.fake, WAIT="yes"),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(running.wait)
        self.addCleanup(lambda: running.poll() is None and os.killpg(running.pid, signal.SIGKILL))
        deadline = time.monotonic() + 60
        while "mounted" not in self.reported():
            self.assertIsNone(running.poll(), "the run ended before mmdebstrap mounted")
            self.assertLess(time.monotonic(), deadline, "mmdebstrap never mounted")
            time.sleep(0.1)
        marker = self.root / "made by the first run"
        marker.write_text("")

        second = self.debian_root(self.release, "--", "true")
        self.assert_one_line(second, 1)
        self.assertIn(f"in use by another run (pid {running.pid})", second.stderr)
        self.assertTrue(marker.exists())

        os.killpg(running.pid, signal.SIGKILL)
        running.wait()
        self.assertTrue(marker.exists())
        self.assertEqual(mounts_under(self.root), [])
        self.report.unlink()
        after = self.debian_root(self.release, "--", "true")
        self.assertEqual(after.returncode, 1, after.stderr)
        self.assertEqual(self.reported(), "mounted\n")
        self.assertFalse(self.root.exists())

    def test_refused_before_anything_is_touched(self):
        """A symlink where the root or its lock would be, and a copy of the tree that is no
        git checkout, fail in one line, with what the symlinks point at as it was."""
        elsewhere = self.scratch / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "file").write_text("kept\n")
        plain = self.scratch / "plain"
        shutil.copytree(self.clone, plain, ignore=shutil.ignore_patterns(".git"))
        lock = self.root.with_name(self.root.name + ".lock")
        cases = [("root", self.root, elsewhere, self.clone),
                 ("lock", lock, elsewhere / "file", self.clone),
                 ("no git checkout", None, None, plain)]
        for case, link, target, checkout in cases:
            with self.subTest(case):
                if link:
                    link.parent.mkdir(exist_ok=True)
                    link.symlink_to(target)
                result = subprocess.run([checkout / "scripts/debian-root", self.release, "--",
                                         "true"], capture_output=True, text=True, env=self.fake,
                                        stdin=subprocess.DEVNULL)
                self.assertEqual(sorted(elsewhere.iterdir()), [elsewhere / "file"])
                self.assertEqual((elsewhere / "file").read_text(), "kept\n")
                self.assertFalse(self.report.exists(), "mmdebstrap ran")
                self.assert_one_line(result, 1)
                if link:
                    self.assertTrue(link.is_symlink())
                    link.unlink()

    def test_a_build_that_is_a_symlink_is_followed(self):
        """As scripts/release follows it: the root is made, and removed, at its target, and
        nothing else there is touched."""
        elsewhere = self.scratch / "scratch-disk"
        elsewhere.mkdir()
        (elsewhere / "keep").write_text("kept\n")
        (self.clone / "build").symlink_to(elsewhere)
        result = self.debian_root(self.release, "--", "true")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(f"{elsewhere}/debian-{self.release}\n",
                      (self.scratch / "report.arguments").read_text())
        self.assertEqual(sorted(path.name for path in elsewhere.iterdir()),
                         ["debian-" + self.release + ".lock", "keep"])

    def test_sources_where_this_machine_names_its_main_suite_alone(self):
        """The updates come from the main suite's mirror, the security suite from the archive
        beside it."""
        this = subprocess.run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"],
                              capture_output=True, text=True, check=True).stdout.strip()
        apt_get = self.scratch / "bin/apt-get"
        apt_get.write_text(f'#!/bin/sh\necho "{this} http://mirror.invalid/debian/"\n')
        apt_get.chmod(0o755)
        self.debian_root(self.release, "--", "true")
        arguments = (self.scratch / "report.arguments").read_text()
        for suite, archive in (("", "debian"), ("-updates", "debian"),
                               ("-security", "debian-security")):
            self.assertIn(f"deb http://mirror.invalid/{archive} {self.release}{suite} main",
                          arguments)

    def test_a_root_has_the_updates_and_security_suites(self):
        """A root of a release that this machine is not, made from this machine's mirrors,
        whose apt has the release's updates and security suites, and nothing to upgrade; with
        a folder bound there, named as the caller's folder has it."""
        this = subprocess.run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"],
                              capture_output=True, text=True, check=True).stdout.strip()
        release = ([name for name in self.releases if name != this] or self.releases)[0]
        mirrors = {}
        for line in subprocess.run(["apt-get", "indextargets", "--format",
                                    "$(CODENAME) $(REPO_URI)", "Created-By: Packages"],
                                   capture_output=True, text=True, check=True).stdout.splitlines():
            codename, uri = line.split()
            mirrors.setdefault(codename, uri)
        # This machine's mirrors of each suite; where it has only the main suite's, the
        # updates on that mirror and the security suite beside it.
        main = mirrors[this]
        beside = main.rstrip("/") + "-security/"
        wanted = {f"{release} {main}",
                  f"{release}-updates {mirrors.get(this + '-updates', main)}",
                  f"{release}-security {mirrors.get(this + '-security', beside)}"}
        steps = ("apt-get update -qq && "
                 "apt-get indextargets --format '$(CODENAME) $(REPO_URI)' 'Created-By: Packages'"
                 f" && apt-get --simulate upgrade && cat {self.scratch}/shared/note && exit 7")
        (self.scratch / "shared").mkdir()
        (self.scratch / "shared/note").write_text("bound\n")
        result = self.debian_root(release, "--bind", "shared", "--", "sh", "-c", steps,
                                  env=os.environ, cwd=self.scratch)
        # The command's own status, and the root removed all the same.
        self.assertEqual(result.returncode, 7, result.stdout[-3000:] + result.stderr[-5000:])
        self.assertEqual({line for line in result.stdout.splitlines()
                          if line.split(" ")[0].startswith(release)}, wanted, result.stdout)
        self.assertRegex(result.stdout, r"(?m)^0 upgraded, 0 newly installed")
        self.assertTrue(result.stdout.endswith("\nbound\n"), result.stdout)
        self.assertEqual(mounts_under(self.clone / "build"), [])
        self.assertFalse((self.clone / f"build/debian-{release}").exists())


if __name__ == "__main__":
    unittest.main(verbosity=2)
