"""The release set in dist/, as scripts/release made it: every package checked, unpacked or
installed as the README says, its program run, and removed again.

Usage: dist_test.py [--dist DIR] [unittest options]
The manifest (manifest.json) names each target of the set, its system, its packages (none
for some) and what runs its program here: the emulator of a Linux target (none where this CPU
runs it), wine for Windows, node for WASI. README's table of platforms is held to it.
Nothing is installed on this machine: the .deb and the .rpm go into roots of their own.
"""

import os
import pathlib
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

import helpers
from helpers import ROOT, run
from releasing import set_checks
from releasing.source import files_in

TESTS = ROOT / "tests"


def need(program, package):
    """The path of a program the check runs; a failure that names its Debian package."""
    path = shutil.which(program)
    if not path:
        raise AssertionError(f"needs {program}: install Debian's {package} "
                             "(scripts/install-prerequisites checks)")
    return path


class Release(unittest.TestCase):
    """What the checks of each kind of package share."""

    @classmethod
    def setUpClass(cls):
        cls.dist = helpers.dist
        cls.manifest = set_checks.manifest(cls.dist)

    def setUp(self):
        scratch = tempfile.TemporaryDirectory(prefix="power-dist-")
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)

    def packages(self, suffix):
        """(target, path) of every package whose name ends in suffix; at least one."""
        found = [(target, self.dist / name) for target in self.manifest["targets"]
                 for name in target["packages"] if name.endswith(suffix)]
        self.assertTrue(found, f"no *{suffix} in the manifest")
        return found

    def unpacked(self, package, name):
        directory = self.scratch / name
        directory.mkdir()
        if package.suffix == ".zip":
            with zipfile.ZipFile(package) as archive:
                archive.extractall(directory)
        else:
            run("tar", "-xzf", package, "-C", directory)
        return directory

    def assert_dialogue(self, system, *command, env=None):
        """The dialogue's table of inputs, through command, as the process tests take it."""
        run(sys.executable, "-B", TESTS / "dialogue_test.py", "--system", system,
            "Dialogue.test_table", "--", *command, env=env)

    def assert_installed(self, prefix, target):
        """A prefix that power is installed in: it runs under the target's emulator, and its
        manual page is there."""
        self.assert_dialogue("Linux", *target["emulator"].split(), f"{prefix}/bin/power")
        manual = "share/man/man1/power.1.gz"
        self.assertTrue(pathlib.Path(prefix, manual).is_file(), f"no {manual} under {prefix}")


def set_check(check):
    """A test of the checks that a release holds its sets to."""
    def test(self):
        try:
            check(self.dist)
        except set_checks.Failure as failure:
            self.fail(str(failure))
    test.__doc__ = check.__doc__
    return test


class Sums(Release):
    """What every set must pass: a test of each check."""


class Signed(Release):
    """What is signed, checked as a user's apt checks it: with gpgv against the exported key
    alone, and every index and pool file against the hashes that the signed Release gives."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not set_checks.signed(cls.dist):
            reason = (f"{cls.dist} is an unsigned set (no {', '.join(set_checks.SIGNED)}): "
                      "scripts/release --sign KEY makes a signed one")
            # CI signs its set with a key of its own, so that these checks run there.
            if os.environ.get("CI"):
                raise AssertionError(reason)
            raise unittest.SkipTest(reason)

    def test_readme_checks_a_download(self):
        """README.md's steps, line by line, in a folder that holds the set and the key, as a
        user whose keyring already holds another key: that key re-signed a changed copy of
        the set, which the steps refuse, and the set as it is passes."""
        home = self.scratch / "gnupg"
        home.mkdir(mode=0o700)
        environment = dict(os.environ, GNUPGHOME=str(home))
        self.addCleanup(subprocess.run, ["gpgconf", "--kill", "all"], env=environment,
                        capture_output=True)
        other = helpers.throwaway_key("other", environment)
        # Where gpgv looks by default, and gpg: the user trusts that key in both.
        exported = run("gpg", "--batch", "--armor", "--export", other, env=environment)
        run("gpg", "--batch", "--no-default-keyring", "--keyring", home / "trustedkeys.kbx",
            "--import", input=exported, env=environment)
        steps = helpers.readme_block("Checking a download").splitlines()
        for case in ("as made", "changed and re-signed by another key"):
            with self.subTest(case):
                download = self.scratch / case
                shutil.copytree(self.dist, download, ignore=shutil.ignore_patterns("apt"))
                if case != "as made":
                    sums = download / "SHA256SUMS"
                    sums.write_text(sums.read_text().replace("power", "p0wer", 1))
                    run("gpg", "--batch", "--yes", "--local-user", other, "--armor",
                        "--detach-sign", "--output", download / "SHA256SUMS.asc", sums,
                        env=environment)
                said, failed = "", None
                for line in steps:
                    result = subprocess.run(["sh", "-c", line], cwd=download, env=environment,
                                            capture_output=True, text=True)
                    said += result.stdout + result.stderr
                    if result.returncode != 0:
                        failed = line
                        break
                if case == "as made":
                    self.assertIsNone(failed, said)
                    self.assertIn("Good signature", said)
                else:
                    self.assertIsNotNone(failed, f"the steps took a set that another key "
                                         f"signed:\n{said}")
                    self.assertIn("gpgv", failed)


for kind, checks in ((Sums, set_checks.CHECKS), (Signed, set_checks.SIGNED_CHECKS)):
    for each in checks:
        setattr(kind, f"test_{each.__name__}", set_check(each))


class Documents(Release):
    # What README.md calls each kind of package, by the ends of their names.
    KINDS = {".deb": ".deb", ".rpm": ".rpm", ".tar.gz": ".tar.gz", ".zip": ".zip", ".tgz": "npm"}

    def test_readme_names_every_target_what_tests_it_and_its_packages(self):
        # The sources' checks hold the rows to the whole release set; a set made with
        # --targets has some of them.
        rows = {re.fullmatch(r"`([^`]+)`", row[1]).group(1): row
                for row in helpers.markdown_table("README.md", "Platforms")}
        for target in self.manifest["targets"]:
            with self.subTest(target["workflow"]):
                self.assertIn(target["workflow"], rows, "a target the README does not name")
                _, _, tested, packages = rows[target["workflow"]]
                self.assertEqual(tested, target["emulator"] or "natively", "tested")
                packed = {kind for name in target["packages"]
                          for suffix, kind in self.KINDS.items() if name.endswith(suffix)}
                self.assertEqual({kind.strip() for kind in packages.split(",")},
                                 packed or {"none"}, "packages")


class DebianPackages(Release):
    def test_lintian_clean(self):
        lintian = need("lintian", "lintian")
        # lintian leaves files in TMPDIR.
        environment = dict(os.environ, TMPDIR=str(self.scratch))
        for _, deb in self.packages(".deb"):
            with self.subTest(deb.name):
                run(lintian, "--fail-on", "error,warning", "--display-info", deb, env=environment)

    def test_unpacked_runs(self):
        for target, deb in self.packages(".deb"):
            with self.subTest(deb.name):
                root = self.scratch / deb.stem
                run("dpkg-deb", "--extract", deb, root)
                self.assert_installed(root / "usr", target)
                self.assertTrue((root / "usr/share/doc/power/copyright").is_file())

    def test_installed_and_removed_with_dpkg(self):
        """As README.md has it installed and removed, in a root of its own: the machine's
        packages are left as they are."""
        architecture = run("dpkg", "--print-architecture").strip()
        target, deb = next((t, d) for t, d in self.packages(".deb")
                           if d.name.endswith(f"_{architecture}.deb"))
        root = self.scratch / "root"
        for directory in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log"):
            (root / directory).mkdir(parents=True)
        (root / "var/lib/dpkg/status").touch()
        dpkg = ["dpkg", f"--root={root}", f"--log={root}/var/log/dpkg.log"]
        run(*dpkg, "--install", deb)
        self.assert_installed(root / "usr", target)
        page = run("man", f"--manpath={root}/usr/share/man", "power", env=dict(os.environ, MANPAGER="cat"))
        self.assertIn("power: read error", page)
        run(*dpkg, "--remove", "power")
        self.assertNotEqual(subprocess.run([*dpkg, "--status", "power"], capture_output=True)
                            .returncode, 0, "dpkg still knows power after its removal")
        self.assertEqual([name for name in files_in(root) if not name.startswith("var/")], [])


class LinuxTarballs(Release):
    def test_unpacked_runs(self):
        for target, tarball in self.packages(".tar.gz"):
            if target["system"] != "Linux":
                continue
            with self.subTest(tarball.name):
                name = tarball.name.removesuffix(".tar.gz")
                self.assert_installed(self.unpacked(tarball, name) / name, target)


class Rpm(Release):
    def setUp(self):
        super().setUp()
        # rpmlint's rpm keeps a database in the home directory, and its spelling checker
        # its settings under XDG_CONFIG_HOME: both go to the scratch directory.
        self.environment = dict(os.environ, HOME=str(self.scratch),
                                XDG_CONFIG_HOME=str(self.scratch / "config"))

    def test_rpmlint_clean(self):
        rpmlint = need("rpmlint", "rpmlint")
        for _, rpm in self.packages(".rpm"):
            with self.subTest(rpm.name):
                run(rpmlint, "--strict", "--config", ROOT / "packaging/rpm/rpmlint.toml", rpm,
                    env=self.environment)

    def test_unpacked_runs(self):
        need("rpm2cpio", "rpm2cpio")
        for target, rpm in self.packages(".rpm"):
            with self.subTest(rpm.name):
                root = self.scratch / rpm.stem
                root.mkdir()
                archive = subprocess.run(["rpm2cpio", rpm], capture_output=True, check=True).stdout
                subprocess.run(["cpio", "-idm", "--quiet"], input=archive, cwd=root, check=True)
                self.assert_installed(root / "usr", target)
                self.assertTrue((root / "usr/share/doc/power/LICENSE").is_file())

    def test_installed_and_erased_with_rpm(self):
        rpm_command = need("rpm", "rpm")
        target, package = next((t, p) for t, p in self.packages(".rpm")
                               if p.name.endswith(f".{platform.machine()}.rpm"))
        root = self.scratch / "root"
        rpm = [rpm_command, "--root", root]
        # Debian's rpm of some releases stops unless told that this is no RPM system; the
        # others do not know that option.
        if subprocess.run([rpm_command, "--force-debian", "--version"], capture_output=True,
                          env=self.environment).returncode == 0:
            rpm.append("--force-debian")
        run(rpm_command, "--root", root, "--initdb", env=self.environment)
        run(*rpm, "--install", "--nodeps", package, env=self.environment)
        self.assert_installed(root / "usr", target)
        run(*rpm, "--erase", "power", env=self.environment)
        self.assertEqual(files_in(root / "usr"), [])


class WindowsZips(Release):
    def test_unpacked_runs_under_wine(self):
        # One wine prefix for both zips, made here and removed with the scratch directory.
        prefix = self.scratch / "wine-prefix"
        environment = dict(os.environ, WINEPREFIX=str(prefix))
        wine = TESTS / "wine"
        run(wine, "--start", env=environment)
        self.addCleanup(subprocess.run, [wine, "--stop"], env=environment)
        server_folders = [wine, "--server-folders"]
        self.assertNotEqual(run(*server_folders, env=environment), "",
                            "wine's server has no folder")
        for target, zip_file in self.packages(".zip"):
            with self.subTest(zip_file.name):
                name = zip_file.name.removesuffix(".zip")
                folder = self.unpacked(zip_file, name) / name
                self.assertEqual(files_in(folder),
                                 ["LICENSE.txt", "README.txt", "power.exe", "power.txt"])
                self.assertEqual(set_checks.sha256(folder / "power.exe"), target["tested program"],
                                 "power.exe is not the one its tests ran")
                for text in ("LICENSE.txt", "README.txt", "power.txt"):
                    lines = (folder / text).read_bytes().split(b"\n")[:-1]
                    self.assertTrue(lines and all(line.endswith(b"\r") for line in lines),
                                    f"{text} has a line that does not end in CRLF")
                    # As wide as a console window opens: 80 columns.
                    self.assertEqual([line for line in lines if len(line) > 81], [], text)
                self.assert_dialogue("Windows", wine, folder / "power.exe", env=environment)
        run(wine, "--stop", env=environment)
        self.assertEqual(run(*server_folders, env=environment), "",
                         "wine left its server's folder")


class Wasi(Release):
    FILES = ["LICENSE", "README.md", "power.1", "power.js", "power.wasm"]

    def assert_runs(self, *command):
        """The dialogue, and the faults that node lets the module see."""
        self.assert_dialogue("WASI", *command)
        run(sys.executable, "-B", TESTS / "faults_test.py", "--system", "WASI", "--", *command)

    def test_tarball_unpacked_runs(self):
        node = need("node", "nodejs")
        for target, tarball in self.packages("-wasi.tar.gz"):
            with self.subTest(tarball.name):
                name = tarball.name.removesuffix(".tar.gz")
                folder = self.unpacked(tarball, name) / name
                self.assertEqual(files_in(folder), self.FILES)
                self.assertEqual(set_checks.sha256(folder / "power.wasm"), target["tested program"])
                self.assert_runs(node, folder / "power.js")

    def test_npm_package_installed_runs_and_uninstalled(self):
        """Installed from the file alone into a prefix of its own: npm asks no registry."""
        npm_command = need("npm", "npm")
        for target, package in self.packages(".tgz"):
            with self.subTest(package.name):
                with tarfile.open(package) as archive:
                    self.assertEqual(sorted(archive.getnames()), [
                        f"package/{name}" for name in sorted(self.FILES + ["package.json"])])
                prefix = self.scratch / "npm"
                npm = [npm_command, "--global", "--prefix", prefix, "--cache",
                       self.scratch / "npm-cache", "--offline", "--no-audit", "--no-fund"]
                run(*npm, "install", package)
                self.assertEqual(set_checks.sha256(prefix / "lib/node_modules/power/power.wasm"),
                                 target["tested program"])
                self.assert_runs(prefix / "bin/power")
                self.assertTrue((prefix / "share/man/man1/power.1").exists(),
                                "npm installed no manual page")
                run(*npm, "uninstall", "power")
                self.assertEqual([path for path in files_in(prefix) if "power" in path], [])


if __name__ == "__main__":
    helpers.main()
