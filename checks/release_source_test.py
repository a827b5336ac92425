"""What scripts/release builds, as an adversary tries it: the commit alone, whatever the
clone's tree, index, git settings or bytecode say; and, without git, the source tarball that
the tree was unpacked from, packed as a release packs it, and read once.

Usage: release_source_test.py [unittest options]
Each release here is of one cheap target, without its tests, in a scratch clone of this
commit (release_case.py); without git, in a packager's folder, with git out of reach.
"""

import gzip
import importlib.util
import io
import json
import os
import py_compile
import re
import shutil
import subprocess
import tarfile
import time
import unittest

from helpers import run, without_git
from release_case import TARGET, ReleaseCase
from releasing import set_checks, source

def setUpModule():
    ReleaseCase.make_shared()


def tearDownModule():
    ReleaseCase.remove_shared()


class Tree(ReleaseCase):
    def tearDown(self):
        for flag in ("--no-skip-worktree", "--no-assume-unchanged"):
            run("git", "update-index", flag, "packaging/debian/changelog", "src/power.cpp",
                cwd=self.clone)
        run("git", "reset", "--quiet", "--hard", cwd=self.clone)
        run("git", "clean", "--quiet", "-d", "--force", cwd=self.clone)

    def test_changes_are_refused_by_name(self):
        """Changed, untracked and staged files, changes that the index's flags hide from git
        status, and a name that is no UTF-8."""
        def changed(path):
            path.write_text(path.read_text() + "// x\n")

        def hidden(flag, text):
            def change(path):
                path.write_text(text(path.read_text()))
                run("git", "update-index", flag, path, cwd=self.clone)
            return change

        untracked = os.fsdecode(b"notes-\xff.txt")
        cases = [("changed", "src/power.cpp", changed),
                 ("untracked", "notes.txt", lambda path: path.write_text("untracked\n")),
                 ("staged", "doc/staged.txt", lambda path: (path.write_text("x\n"), run(
                     "git", "add", path, cwd=self.clone))),
                 ("skip-worktree", "packaging/debian/changelog", hidden(
                     "--skip-worktree", lambda text: re.sub(r"\(.*?\)", "(9.9.9)", text, count=1))),
                 ("assume-unchanged", "src/power.cpp", hidden(
                     "--assume-unchanged", lambda text: text + "// y\n")),
                 ("no UTF-8", untracked, lambda path: path.write_text("untracked\n"))]
        for case, name, change in cases:
            with self.subTest(case):
                self.setUp()
                change(self.clone / name)
                said = self.assert_refused(self.release_of(self.clone, check=False))
                self.assertIn(os.fsencode(name).decode(errors="backslashreplace"), said)
                self.tearDown()

    def test_git_state_outside_the_commit_changes_no_byte(self):
        """A replace ref of a blob, attributes that would leave a file out or not fill it in,
        and settings of the clone's that would change what git archive writes."""
        attributes = self.clone / ".git/info/attributes"

        def replace_ref():
            blob = run("git", "rev-parse", "HEAD:src/power.cpp", cwd=self.clone).strip()
            changed = run("git", "hash-object", "-w", "--stdin", cwd=self.clone,
                          input="int main() { return 7; }\n").strip()
            run("git", "replace", blob, changed, cwd=self.clone)
            # git status sees nothing.
            self.assertEqual(run("git", "status", "--porcelain", cwd=self.clone), "")

        cases = {"replace ref": (replace_ref, lambda: run(
                     "git", "replace", "--delete", run("git", "rev-parse", "HEAD:src/power.cpp",
                                                       cwd=self.clone).strip(), cwd=self.clone)),
                 "info/attributes": (lambda: attributes.write_text(
                     "src/power.hpp export-ignore\npackaging/* -export-subst\n"),
                     attributes.unlink),
                 "settings": (lambda: [run("git", "config", name, value, cwd=self.clone)
                                       for name, value in (("core.autocrlf", "true"),
                                                           ("tar.umask", "0"))],
                              lambda: [run("git", "config", "--unset", name, cwd=self.clone)
                                       for name in ("core.autocrlf", "tar.umask")])}
        for case, (change, undo) in cases.items():
            with self.subTest(case):
                self.setUp()
                change()
                try:
                    self.release_of(self.clone)
                finally:
                    undo()
                self.assert_same_bytes(self.clone / "dist")

    def test_ignored_files_do_not_leak_in(self):
        """A build folder of the clone's, configured with other flags, and bytecode under
        __pycache__ for every module of the release's, which would stop it: no other bytes."""
        run("cmake", "--preset", "package", "-DCMAKE_CXX_FLAGS_RELEASE=-O1", cwd=self.clone)
        stop = self.scratch / "stop.py"
        stop.write_text("raise SystemExit('bytecode was read')\n")
        modules = [self.clone / "scripts/presets.py",
                   *sorted((self.clone / "scripts/releasing").glob("*.py"))]
        for module in modules:
            py_compile.compile(stop, cfile=importlib.util.cache_from_source(module),
                               invalidation_mode=py_compile.PycInvalidationMode.UNCHECKED_HASH)
        self.assertEqual(run("git", "status", "--porcelain", cwd=self.clone), "")
        self.release_of(self.clone)
        self.assert_same_bytes(self.clone / "dist")


class Tarball(ReleaseCase):
    """As a distribution's packager starts: the tarball beside the tree it was unpacked into,
    or named with --source; git out of reach."""


    @classmethod
    def setUpClass(cls):
        cls.tarball = next(cls.previous.glob("power-*.tar.gz"))
        cls.name = cls.tarball.name.removesuffix(".tar.gz")

    def packager(self, data=None, beside=None, signed_sums=False):
        """A packager's folder that holds the tarball (the previous set's, or data) as beside,
        and the tree unpacked from it; with the previous set's SHA256SUMS and its signature
        beside it, if asked."""
        folder = self.scratch / "packager"
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir()
        tarball = folder / (beside or self.tarball.name)
        tarball.write_bytes(data or self.tarball.read_bytes())
        if signed_sums:
            for name in (set_checks.SUMS, set_checks.SUMS_SIGNATURE):
                shutil.copyfile(self.previous / name, folder / name)
        run("tar", "-xzf", tarball, "-C", folder)
        return folder / self.name

    def released(self, tree, *arguments, check=True):
        return self.release_of(tree, *arguments, sandbox=without_git(), check=check)

    def changed(self, edit):
        """The previous set's tarball with a file of its tree changed, packed as a release
        packs it."""
        tree = self.packager()
        edit(tree)
        repacked = self.scratch / "repacked.tar.gz"
        source.pack(tree, repacked)
        return repacked.read_bytes()

    def test_unpacked_tarball_without_git_makes_the_same_set(self):
        version = self.name.removeprefix("power-")
        for beside, arguments in ((self.tarball.name, []), (f"power_{version}.orig.tar.gz", []),
                                  ("elsewhere.tar.gz", ["--source", "../elsewhere.tar.gz"])):
            with self.subTest(beside):
                tree = self.packager(beside=beside)
                said = self.released(tree, *arguments).stdout
                self.assert_same_bytes(tree / "dist")
                self.assertEqual((tree / "dist" / self.tarball.name).read_bytes(),
                                 self.tarball.read_bytes())
                record = json.loads((tree / "dist" / set_checks.RECORD).read_text())
                self.assertFalse(record["commit verified"])
                self.assertIn("is not verified", said)
        # A tree that is not the tarball: a file changed, or one added.
        for change in ("src/power.cpp", "extra.txt"):
            with self.subTest(change):
                (tree / change).write_text("changed\n")
                result = self.released(tree, *arguments, check=False)
                self.assertEqual(result.returncode, 1, result.stdout[-2000:] + result.stderr)
                self.assertIn(change, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_only_a_tarball_packed_as_a_release_packs_it_is_taken(self):
        """Bytes after its end, which tar ignores; a mode and an owner that a release never
        gives; the same files packed by another packer."""
        def odd_member(data):
            packed = io.BytesIO()
            with tarfile.open(fileobj=io.BytesIO(data)) as given, \
                    tarfile.open(fileobj=packed, mode="w", format=tarfile.GNU_FORMAT) as made:
                for member in given.getmembers():
                    if member.name.endswith("/src/power.cpp"):
                        member.mode, member.uid, member.uname = 0o4777, 1234, "stranger"
                    made.addfile(member, given.extractfile(member) if member.isfile() else None)
            return gzip.compress(packed.getvalue(), 9, mtime=0)

        def another_packer(data):
            tree = self.packager(data)
            return subprocess.run(["tar", "-czf", "-", "-C", tree.parent, tree.name],
                                  capture_output=True, check=True).stdout

        given = self.tarball.read_bytes()
        cases = {"a second gzip member": given + gzip.compress(b"more\n"),
                 "mode 4777 and a stranger's": odd_member(given),
                 "another packer": another_packer(given)}
        for case, data in cases.items():
            with self.subTest(case):
                tree = self.packager(data)
                result = self.released(tree, check=False)
                self.assertEqual(result.returncode, 1, result.stdout[-2000:] + result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                self.assertIn("not packed as a release packs", result.stderr)
                self.assertFalse((tree / "dist").exists())

    def test_the_commit_is_verified_by_signed_sums_beside_it(self):
        """The commit that a tarball names is verified where the SHA256SUMS beside it, signed
        by the key that --sign names, lists it; a changed tarball, the same sums beside it, is
        built but recorded unverified, and so is one signed by no key named."""
        record = json.loads((self.previous / set_checks.RECORD).read_text())
        self.assertTrue(record["commit verified"], "a clone's commit")
        changed = self.changed(lambda tree: (tree / "README.md").write_text("changed\n"))
        cases = [("as released", None, ["--sign", self.key], True),
                 ("changed", changed, ["--sign", self.key], False),
                 ("no key named", None, [], False)]
        for case, data, arguments, verified in cases:
            with self.subTest(case):
                tree = self.packager(data, signed_sums=True)
                said = self.released(tree, *arguments).stdout
                record = json.loads((tree / "dist" / set_checks.RECORD).read_text())
                self.assertEqual(record["commit verified"], verified, said[-2000:])
                self.assertEqual("is not verified" in said, not verified, said[-2000:])
                self.assertEqual(json.loads((tree / "dist/manifest.json").read_text())["commit"],
                                 json.loads((self.previous / "manifest.json").read_text())["commit"])

    def test_the_tarball_is_read_once(self):
        """Another file put in the tarball's place while the run goes on is not shipped."""
        other = self.scratch / "other.tar.gz"
        other.write_bytes(self.changed(lambda tree: (tree / "README.md").write_text("x\n")))
        tree = self.packager()
        copy = tree / "build/release-set/given" / self.tarball.name
        running = subprocess.Popen([*without_git(), tree / "scripts/release", *TARGET], cwd=tree,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                env=self.gpg_environment)
        deadline = time.monotonic() + 120
        while not copy.exists():
            self.assertIsNone(running.poll(), running.stderr.read() if running.poll() is not None else "")
            self.assertLess(time.monotonic(), deadline, "the tarball was never copied")
            time.sleep(0.01)
        os.replace(other, tree.parent / self.tarball.name)
        self.assertEqual(running.wait(), 0, running.stderr.read())
        self.assertEqual((tree / "dist" / self.tarball.name).read_bytes(), self.tarball.read_bytes())

    def test_a_commit_file_that_is_no_utf8_is_refused_in_one_line(self):
        tree = self.packager(self.changed(
            lambda tree: (tree / source.COMMIT_FILE).write_bytes(b"\xff" * 40 + b"\n")))
        result = self.released(tree, check=False)
        self.assertEqual(result.returncode, 1, result.stdout[-2000:] + result.stderr)
        self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
        self.assertIn("names no commit", result.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
