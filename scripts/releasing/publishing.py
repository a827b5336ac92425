"""The folders a release replaces, and how: dist/, which a new set takes the place of in one
step, and build/release-set/, where it is made. Each is absent or a folder of the tree's own,
with nothing mounted in it: what is mounted there is someone else's, and a removal never
enters it. Mount points are read with util-linux's findmnt, which sees bind mounts of the
same filesystem too.
"""

import ctypes
import errno
import fcntl
import json
import os
import re
import shutil

from .commands import Failure, names_in_one_line, output, shown


def mounts_at_or_under(path):
    """The mount points at path or under it."""
    path = os.path.realpath(path)
    listed = json.loads(output("findmnt", "--json", "--list", "--output", "TARGET"))
    return sorted(mount["target"] for mount in listed["filesystems"]
                  if mount["target"] == path or mount["target"].startswith(path + "/"))


def mount_of(path):
    """The mount point of the filesystem that path is on."""
    listed = json.loads(output("findmnt", "--json", "--output", "TARGET", "--target", path))
    return listed["filesystems"][0]["target"]


def check_own(path, name):
    """path, which the release removes or replaces, is absent, or a folder with nothing
    mounted at it or in it."""
    if path.is_symlink():
        raise Failure(f"{name} is a symlink, which the release never makes: move it away, and "
                      f"the release makes {name} itself")
    if path.exists() and not path.is_dir():
        raise Failure(f"{name} is no folder: move it away")
    mounted = mounts_at_or_under(path) if path.exists() else []
    if mounted:
        raise Failure(f"{name} is a mount point or holds one ({names_in_one_line(mounted)}), "
                      "which the release would remove or replace: unmount it"
                      + (", and copy the set there from dist/ afterwards" if name == "dist/" else ""))


def remove(path, name):
    """Removes one of the release's own folders, refused where anything is mounted in it."""
    check_own(path, name)
    shutil.rmtree(path, ignore_errors=True)
    if path.exists():
        raise Failure(f"{name} cannot be removed: remove it")


def check_path(tree):
    """CPack takes no path with a space, and the names here are shown in one line."""
    if re.search(r"\s", shown(tree)) or shown(tree) != str(tree):
        raise Failure(f"the path of this tree, '{shown(tree)}', has a space or a byte that is "
                      "no UTF-8, which CPack cannot take: move the tree to a path without one")


def check_folders(tree, build, work, dist):
    """Before anything is locked or removed: dist/ and build/release-set/ are the release's to
    replace, and a set made under build/ can take dist/'s place in one step, as it can only on
    one mount. build/ may be a symlink, to a folder on that mount."""
    check_own(dist, "dist/")
    if build.exists() and not build.is_dir():
        raise Failure(f"{shown(build)} is no folder: move it away")
    check_own(work, "build/release-set/")
    if build.exists() and mount_of(build) != mount_of(tree):
        raise Failure(f"build/ is on {mount_of(build)}, dist/ on {mount_of(tree)}, and a set made "
                      "on one cannot take dist/'s place on the other in one step: make build/ a "
                      "folder on dist/'s")


def lock(build, tree):
    """The one run that may touch build/release-set/ and dist/, held by all it runs; a second
    run fails at once while any of the first is alive."""
    build.mkdir(exist_ok=True)
    descriptor = os.open(build / "release-set.lock", os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW, 0o644)
    try:
        fcntl.flock(descriptor, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        holder = os.pread(descriptor, 32, 0).decode(errors="replace").strip() or "unknown"
        raise Failure(f"another release (pid {holder}), or what it started, is running in "
                      f"{shown(tree)}: wait for it to end, as it holds build/ and dist/") from None
    os.ftruncate(descriptor, 0)
    os.pwrite(descriptor, f"{os.getpid()}\n".encode(), 0)
    return descriptor


AT_FDCWD, RENAME_EXCHANGE = -100, 2
LIBC = ctypes.CDLL(None, use_errno=True)


def exchange(one, other):
    """Swaps two folders in one step; False where the filesystem cannot."""
    if LIBC.renameat2(AT_FDCWD, os.fsencode(one), AT_FDCWD, os.fsencode(other),
                      RENAME_EXCHANGE) == 0:
        return True
    number = ctypes.get_errno()
    if number in (errno.EINVAL, errno.ENOSYS, errno.ENOTSUP):
        return False
    raise OSError(number, os.strerror(number), str(other))


def prepare(work, dist):
    """build/release-set/, left by no earlier run; refused where dist/ is there and the
    filesystem cannot exchange two folders in one step."""
    remove(work, "build/release-set/")
    work.mkdir()
    one, other = work / "exchange-a", work / "exchange-b"
    one.mkdir()
    other.mkdir()
    swaps = exchange(one, other)
    one.rmdir()
    other.rmdir()
    if not swaps and dist.exists():
        raise Failure("this filesystem cannot exchange two folders in one step (renameat2), so "
                      "dist/ cannot be replaced whole: move dist/ away, and the release puts a "
                      "new one in its place")


def settle(stage):
    """Modes that no umask chose, nothing writable by others; every byte on the disk before
    the set takes dist/'s place."""
    for directory, folders, files in os.walk(stage):
        os.chmod(directory, 0o755)
        for name in files:
            path = os.path.join(directory, name)
            os.chmod(path, 0o644)
            with open(path, "rb") as file:
                os.fsync(file.fileno())
        descriptor = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
        os.fsync(descriptor)
        os.close(descriptor)


def put_in_place(stage, dist):
    """The staged set takes dist/'s place in one step; the set that was dist/ is removed."""
    check_own(dist, "dist/")
    if dist.exists():
        if not exchange(stage, dist):
            raise Failure("this filesystem cannot exchange two folders in one step: dist/ is as "
                          "it was")
        tidy(stage)
    else:
        os.rename(stage, dist)


def tidy(path):
    """Removes what a run leaves, unless something is mounted in it: the next run refuses
    that."""
    if not mounts_at_or_under(path):
        shutil.rmtree(path, ignore_errors=True)
