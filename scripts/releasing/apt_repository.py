"""The apt repository of a signed set, apt/: every Linux .deb in pool/, an index of each
CPU's, and the Release file, signed inline (InRelease) and apart (Release.gpg), all made by
Debian's own tools.
"""

import gzip
import shutil

from . import signing
from .commands import kill_point, output

SUITE, COMPONENT = "stable", "main"


def make(stage, fingerprint, debs):
    """apt/ in stage, of the .debs named, which stage holds; signed with the key."""
    apt = stage / "apt"
    pool = apt / "pool" / COMPONENT
    pool.mkdir(parents=True)
    for name in debs:
        shutil.copyfile(stage / name, pool / name)
    architectures = sorted({output("dpkg-deb", "--field", pool / name, "Architecture").strip()
                            for name in debs})
    suite = apt / "dists" / SUITE
    suite.mkdir(parents=True)
    for architecture in architectures:
        index = suite / COMPONENT / f"binary-{architecture}"
        index.mkdir(parents=True)
        packages = output("apt-ftparchive", "--arch", architecture, "packages",
                          pool.relative_to(apt), cwd=apt).strip() + "\n"
        (index / "Packages").write_text(packages)
        (index / "Packages.gz").write_bytes(gzip.compress(packages.encode(), 9, mtime=0))
        kill_point("apt")
    settings = {"Origin": "power", "Label": "power", "Suite": SUITE, "Codename": SUITE,
                "Architectures": " ".join(architectures), "Components": COMPONENT,
                "Description": "power, raising an integer to an integer power"}
    release = output("apt-ftparchive", *[f"-oAPT::FTPArchive::Release::{field}={value}"
                                         for field, value in settings.items()],
                     "release", ".", cwd=suite).strip()
    (suite / "Release").write_text(release + "\n")
    signing.sign(fingerprint, "--clearsign", "--output", "InRelease", "Release", cwd=suite)
    signing.sign(fingerprint, "--armor", "--detach-sign", "--output", "Release.gpg", "Release",
                 cwd=suite)
