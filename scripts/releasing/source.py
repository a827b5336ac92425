"""The source a release builds, and its tarball: in a clone, the commit, exported and held to
its own objects; without git, the source tarball that the tree was unpacked from, held to the
packer. One packer makes every source tarball, from the tree that is built.
"""

import gzip
import os
import re
import shutil
import stat
import tarfile

from . import signing
from .set_checks import SUMS, SUMS_SIGNATURE
from .commands import Failure, names_in_one_line, output, run, shown

# git, whatever the caller's settings are: no system or global configuration or attributes,
# and no replace objects. (Its home is the run's own: commands.fix_environment.)
GIT = {"GIT_CONFIG_NOSYSTEM": "1", "GIT_CONFIG_GLOBAL": "/dev/null", "GIT_ATTR_NOSYSTEM": "1",
       "GIT_NO_REPLACE_OBJECTS": "1"}
# Filled in by git archive (export-subst): the commit, and its time.
COMMIT_FILE = "packaging/commit"
EPOCH_FILE = "packaging/source-date-epoch"
# What releases make in a tree, which is not its source.
RELEASES_OWN = ("build", "dist")


def files_in(folder, leave_out=()):
    """The files and symlinks under folder, by their paths in it, but for those under the
    top-level names of leave_out."""
    found = []
    for directory, folders, files in os.walk(folder):
        relative = os.path.relpath(directory, folder)
        if relative == ".":
            folders[:] = [name for name in folders if name not in leave_out]
            files = [name for name in files if name not in leave_out]
        links = [name for name in folders if os.path.islink(os.path.join(directory, name))]
        for name in files + links:
            found.append(os.path.normpath(os.path.join(relative, name)))
    return sorted(found)


class Commit:
    """HEAD's commit of a clone, read from its objects alone, through a repository of the
    run's own that borrows them: the clone's configuration, attributes, index and its flags,
    and its replace refs change nothing read here."""

    def __init__(self, clone, folder):
        self.clone = clone
        self.id = self.of_clone("rev-parse", "--verify", "HEAD^{commit}")
        objects = self.of_clone("rev-parse", "--path-format=absolute", "--git-path", "objects")
        repository = folder / "git"
        run("git", "init", "--quiet", "--bare", "--template=", repository, environment=GIT)
        (repository / "objects/info").mkdir(parents=True, exist_ok=True)
        (repository / "objects/info/alternates").write_text(objects + "\n")
        self.environment = dict(GIT, GIT_DIR=str(repository),
                                GIT_INDEX_FILE=str(folder / "index"))
        # Its index, for what git reads from the commit's own tree: its attributes, and
        # which files of a tree are the commit's.
        self.git("read-tree", self.id)
        self.files = {}
        for entry in filter(None, self.git("ls-tree", "-r", "-z", "--full-tree", self.id,
                                           text=False).split(b"\0")):
            info, path = entry.split(b"\t", 1)
            mode, _, oid = info.decode().split()
            self.files[os.fsdecode(path)] = (mode, oid)
        lines = [path for path in self.files if "\n" in path]
        if lines:
            raise Failure(f"the commit has names with a line break, which git cannot be asked "
                          f"of one by one: {names_in_one_line(lines)}")

    def of_clone(self, *arguments):
        return output("git", *arguments, cwd=self.clone, environment=GIT).strip()

    def git(self, *arguments, **options):
        return output("git", *arguments, environment=self.environment, **options)

    def blob(self, oid):
        return self.git("cat-file", "blob", oid, text=False)

    def filled_in(self, oid):
        """A blob as export-subst writes it: each $Format:...$ the commit's."""
        return re.sub(rb"\$Format:([^$]*)\$", lambda match: self.git(
            "log", "-1", "--no-show-signature", b"--pretty=format:" + match.group(1), self.id,
            text=False), self.blob(oid))

    def differing(self, folder, filled_in=()):
        """The commit's files that folder lacks or holds otherwise: other bytes, another mode, a
        symlink's other target. Those of filled_in hold their blob as export-subst fills it."""
        differ, regular = [], []
        for path, (mode, oid) in self.files.items():
            file = folder / path
            try:
                info = file.lstat()
            except (FileNotFoundError, NotADirectoryError):
                differ.append(path)
                continue
            if mode == "120000":
                same = stat.S_ISLNK(info.st_mode) and os.fsencode(os.readlink(file)) == self.blob(oid)
            elif mode in ("100644", "100755"):
                same = stat.S_ISREG(info.st_mode) and bool(info.st_mode & 0o100) == (mode == "100755")
                if same and path in filled_in:
                    same = file.read_bytes() == self.filled_in(oid)
                elif same:
                    regular.append(path)
            else:
                same = False
            if not same:
                differ.append(path)
        if regular:
            hashes = self.git("hash-object", "--no-filters", "--stdin-paths", text=False,
                              input=b"".join(os.fsencode(folder / path) + b"\n" for path in regular))
            differ += [path for path, oid in zip(regular, hashes.decode().split())
                       if oid != self.files[path][1]]
        return sorted(differ)

    def assert_tree_is_commit(self):
        """The clone but for build/ and dist/ is its commit: no file changed, and none that
        the commit's .gitignore files do not ignore left out of it."""
        others = self.git("--work-tree", self.clone, "ls-files", "-z", "--others",
                          "--exclude-per-directory=.gitignore", cwd=self.clone, text=False)
        untracked = [name for name in map(os.fsdecode, others.split(b"\0"))
                     if name and name.split("/")[0] not in RELEASES_OWN]
        names = self.differing(self.clone) + [f"{name} (untracked)" for name in untracked]
        if names:
            raise Failure(f"the tree is not its commit: {names_in_one_line(names)}; commit them, "
                          "or put them away (git stash --include-untracked)")

    def export(self, folder):
        """The commit as git archive writes it, unpacked into folder, and held to the commit's
        blobs: the same files, modes and bytes, but for those that the commit's own attributes
        mark export-subst, filled in from the commit."""
        folder.mkdir()
        run("tar", "--extract", "--file=-", "--directory", folder, "--no-same-owner",
            "--no-same-permissions", text=False,
            input=self.git("archive", "--format=tar", self.id, text=False))
        marked = self.git("check-attr", "--cached", "-z", "--stdin", "export-subst", text=False,
                          input=b"".join(os.fsencode(path) + b"\0" for path in self.files))
        fields = marked.split(b"\0")
        filled_in = {os.fsdecode(fields[index]) for index in range(0, len(fields) - 2, 3)
                     if fields[index + 2] == b"set"}
        differ = self.differing(folder, filled_in) + sorted(set(files_in(folder)) - set(self.files))
        if differ:
            raise Failure(f"git archive exported other files than the commit holds: "
                          f"{names_in_one_line(differ)}")


def version_of(changelog):
    """The version of a changelog's newest entry, as dpkg-parsechangelog reads it."""
    read = run("dpkg-parsechangelog", "-l", changelog, "-S", "Version", check=False)
    if read.returncode != 0 or not read.stdout.strip():
        said = read.stderr.strip().splitlines() or ["no version"]
        raise Failure(f"{shown(changelog)}: {said[-1]}")
    return read.stdout.strip()


def pack(tree, tarball):
    """The one packer of source tarballs: the tree's files under its folder's name, in the
    order of their names, root's, with git's modes and the commit's time; gzip'd with no name
    or time. The same tree makes the same bytes."""
    epoch = (tree / EPOCH_FILE).read_bytes() if (tree / EPOCH_FILE).is_file() else b""
    if not re.fullmatch(rb"[0-9]+\n", epoch):
        raise Failure(f"{EPOCH_FILE} holds no commit time: the tree is no export of a commit")
    archive = output("tar", "--create", "--file=-", "--format=gnu", "--sort=name", "--owner=0",
                     "--group=0", "--numeric-owner", "--mode=u=rwX,go=rX",
                     f"--mtime=@{int(epoch)}", "--directory", tree.parent, tree.name, text=False)
    tarball.write_bytes(gzip.compress(archive, 9, mtime=0))


def found_tarball(option, tree, version):
    """The source tarball that a tree without git was unpacked from: --source, or one beside
    the tree named as Debian's tools and the release name it."""
    if option:
        if not option.is_file():
            raise Failure(f"--source {shown(option)}: no such file")
        return option.resolve()
    beside = [path for path in (tree.parent / f"power_{version}.orig.tar.gz",
                                tree.parent / f"power-{version}.tar.gz") if path.is_file()]
    if not beside:
        raise Failure(f"this tree has no git, and there is no ../power-{version}.tar.gz or "
                      f"../power_{version}.orig.tar.gz beside it: name the source tarball that "
                      "it was unpacked from with --source FILE")
    if len(beside) > 1 and beside[0].read_bytes() != beside[1].read_bytes():
        raise Failure(f"two source tarballs beside this tree, {beside[0].name} and "
                      f"{beside[1].name}, differ: name one with --source FILE")
    return beside[0]


def copied(given, folder, name):
    """The tarball copied into folder once, as name, with the SHA256SUMS and its signature that
    may stand beside it: from here on, the run reads the copies alone."""
    folder.mkdir()
    copies = {}
    for copy, path in ((name, given), (SUMS, given.parent / SUMS),
                       (SUMS_SIGNATURE, given.parent / SUMS_SIGNATURE)):
        if copy == name or path.is_file():
            copies[copy] = folder / copy
            shutil.copyfile(path, copies[copy])
    return copies


def unpacked(tarball, folder, version):
    """The tarball unpacked into folder; refused unless it holds power-<version>/ alone, of
    files, folders and symlinks that stay in it."""
    top = f"power-{version}"
    try:
        with tarfile.open(tarball, "r:gz") as archive:
            members = archive.getmembers()
    except (tarfile.TarError, OSError, EOFError) as error:
        raise Failure(f"{shown(tarball.name)} is no gzip'd tar: {error}") from None
    strange = [member.name for member in members
               if not (member.isfile() or member.isdir() or member.issym())
               or ".." in member.name.split("/") or member.name.startswith("/")
               or (member.name != top and not member.name.startswith(top + "/"))
               or (member.issym() and (member.linkname.startswith("/")
                                       or ".." in member.linkname.split("/")))]
    if strange:
        raise Failure(f"{shown(tarball.name)} is no source tarball of power {version}: it holds "
                      f"{names_in_one_line(strange)}")
    run("tar", "--extract", "--gzip", "--file", tarball, "--directory", folder, "--no-same-owner",
        "--no-same-permissions", show=True)
    return folder / top


def assert_packed_as_released(tarball, tree, folder):
    """A given tarball is what the packer makes of the tree unpacked from it: no other members,
    modes or owners, nothing after its end."""
    repacked = folder / "repacked.tar.gz"
    pack(tree, repacked)
    if repacked.read_bytes() != tarball.read_bytes():
        raise Failure(f"{shown(tarball.name)} is not packed as a release packs its source (other "
                      "members, modes, owners or bytes): use the one a release made")
    repacked.unlink()


def assert_tree_is(clone, tree, tarball):
    """A tree without git, but for build/ and dist/, is the unpacked tarball."""
    here, there = files_in(clone, RELEASES_OWN), files_in(tree)
    differ = set(here) ^ set(there)
    for name in set(here) & set(there):
        mine, theirs = clone / name, tree / name
        if mine.is_symlink() or theirs.is_symlink():
            same = mine.is_symlink() and theirs.is_symlink() and \
                os.readlink(mine) == os.readlink(theirs)
        else:
            same = bool(mine.stat().st_mode & 0o100) == bool(theirs.stat().st_mode & 0o100) and \
                mine.read_bytes() == theirs.read_bytes()
        if not same:
            differ.add(name)
    if differ:
        raise Failure(f"this tree differs from {shown(tarball.name)}: "
                      f"{names_in_one_line(sorted(differ))}; build from a fresh unpack of it")


def tarball_commit(tree, tarball):
    """The commit that the tarball says it was made from."""
    path = tree / COMMIT_FILE
    commit = path.read_bytes().strip() if path.is_file() and not path.is_symlink() else b""
    if not re.fullmatch(rb"[0-9a-f]{40}|[0-9a-f]{64}", commit):
        raise Failure(f"{shown(tarball.name)} names no commit in {COMMIT_FILE}: it was not made "
                      "by a release")
    return commit.decode()


def unverified(copies, name, keyring, fingerprint):
    """Why the commit that the tarball copied as name says it is from is not proven; None where
    the tarball is what a SHA256SUMS beside it lists, which the release's key signed."""
    if not fingerprint:
        return "without --sign, no key proves it"
    if SUMS not in copies or SUMS_SIGNATURE not in copies:
        return f"there is no {SUMS} and {SUMS_SIGNATURE} beside it"
    wrong = signing.signed_by(copies[SUMS_SIGNATURE], keyring, fingerprint, copies[SUMS])
    if wrong:
        return wrong
    listed = run("sha256sum", "--check", "--ignore-missing", "--strict", SUMS,
                 cwd=copies[name].parent, check=False)
    if listed.returncode != 0 or f"{name}: OK" not in listed.stdout.splitlines():
        return f"it is not what the {SUMS} beside it lists as {name}"
    return None
