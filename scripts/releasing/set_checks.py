"""The checks of a release set, which the release runs on the set it staged before it takes
dist/'s place, and checks/dist_test.py on dist/: what it lists, the record that names it, and,
where it is signed, everything signed, as a user's gpgv and apt take it. Each check is a
function of the set's folder that raises a Failure of one line.
"""

import gzip
import hashlib
import json
import os
import pathlib
import tempfile

from debian import deb822

from . import signing
from .commands import Failure, names_in_one_line, run

MANIFEST, RECORD, SUMS, SUMS_SIGNATURE = ("manifest.json", "buildinfo.json", "SHA256SUMS",
                                          "SHA256SUMS.asc")
# The public key that signs a set, alone, as a keyring that apt and gpgv read: beside the set
# and in its apt repository.
KEY = "power-archive-keyring.gpg"
# What a signed set holds beside an unsigned one's files.
SIGNED = [SUMS_SIGNATURE, KEY, RECORD + ".asc", "apt"]
SUITE = "apt/dists/stable"
# The hashes that a Release file and a Packages index may give: each one's field in them, its
# name in a Release file's entries as python3-debian reads them, and hashlib's name.
HASHES = [("MD5Sum", "MD5sum", "md5sum", "md5"), ("SHA1", "SHA1", "sha1", "sha1"),
          ("SHA256", "SHA256", "sha256", "sha256"), ("SHA512", "SHA512", "sha512", "sha512")]


def signed(dist):
    """Whether a set is signed: whether it holds any of what signing adds."""
    return any((pathlib.Path(dist) / name).exists() for name in SIGNED)


def sha256(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def manifest(dist):
    path = pathlib.Path(dist) / MANIFEST
    if not path.is_file():
        raise Failure(f"no {path}: make the release set first (scripts/release)")
    return json.loads(path.read_text())


def listed(dist):
    """{name: SHA-256} of what a set's SHA256SUMS lists."""
    path = pathlib.Path(dist) / SUMS
    if not path.is_file():
        raise Failure(f"no {path}: make the release set first (scripts/release)")
    return {name: digest for digest, name in
            (line.split("  ", 1) for line in path.read_text().splitlines())}


def every_file_listed_and_intact(dist):
    checked = run("sha256sum", "--check", "--quiet", "--strict", SUMS, cwd=dist, check=False)
    if checked.returncode != 0:
        raise Failure(f"{SUMS} does not check: {checked.stdout.strip() or checked.stderr.strip()}")
    made = manifest(dist)
    names = sorted(listed(dist))
    packed = sorted([name for target in made["targets"] for name in target["packages"]]
                    + [made["source"], MANIFEST])
    if names != packed:
        raise Failure(f"{SUMS} lists {names_in_one_line(names)}, not what the manifest names: "
                      f"{names_in_one_line(packed)}")
    # The record, the key and the signatures are not listed: they are signed on their own.
    unlisted = {SUMS, RECORD} | (set(SIGNED) if signed(dist) else set())
    others = sorted({path.name for path in pathlib.Path(dist).iterdir()} - set(names) - unlisted)
    if others:
        raise Failure(f"the set holds what {SUMS} does not list: {names_in_one_line(others)}")


def record_names_its_set(dist):
    """The record is of this set: its commit, its SHA256SUMS and, where it is signed, that
    signature; and it says how the set was made."""
    dist = pathlib.Path(dist)
    if not (dist / RECORD).is_file():
        raise Failure(f"no {dist / RECORD}")
    record = json.loads((dist / RECORD).read_text())
    if record.get("commit") != manifest(dist)["commit"]:
        raise Failure(f"{RECORD} is of commit {record.get('commit')}, the manifest of "
                      f"{manifest(dist)['commit']}")
    for name in (SUMS, SUMS_SIGNATURE):
        if record.get(name) != (sha256(dist / name) if (dist / name).is_file() else None):
            raise Failure(f"{RECORD} is of another {name} than this set's")
    for field in ("commit verified", "tests ran"):
        if not isinstance(record.get(field), bool):
            raise Failure(f"{RECORD}: {field!r} is no true or false")
    if not isinstance(record.get("environment"), list) or not all(
            isinstance(name, str) for name in record["environment"]):
        raise Failure(f"{RECORD}: 'environment' is no list of names")
    for field in ("emulators", "packages"):
        if not isinstance(record.get(field), dict) or not all(
                isinstance(version, str) and version for version in record[field].values()):
            raise Failure(f"{RECORD}: {field!r} is no table of versions")
    if not record["packages"]:
        raise Failure(f"{RECORD} names no package")


def the_key(dist):
    """The fingerprint of the one key that a signed set holds; a Failure where it is not that."""
    key = pathlib.Path(dist) / KEY
    if not key.is_file():
        raise Failure(f"no {key}")
    with tempfile.TemporaryDirectory() as home:
        keys, _ = signing.keyring_listing(key, environment={"GNUPGHOME": home})
    if len(keys) != 1 or keys[0]["secret"]:
        raise Failure(f"{KEY} holds not one public key alone: {len(keys)} keys")
    # Validity: e expired, r revoked.
    if keys[0]["validity"] in ("e", "r"):
        raise Failure(f"{KEY} has expired or is revoked")
    return keys[0]["fingerprint"]


def one_key_the_same_in_both_places(dist):
    dist = pathlib.Path(dist)
    if (dist / KEY).read_bytes() != (dist / "apt" / KEY).read_bytes():
        raise Failure(f"the key beside the set is not apt's, apt/{KEY}")
    # A sources file's Signed-By takes a .gpg keyring in OpenPGP's binary form.
    if (dist / KEY).read_bytes().lstrip().startswith(b"-----BEGIN"):
        raise Failure(f"{KEY} is armored, not binary")
    the_key(dist)


def signatures(dist):
    """Each signature is one good one by the set's key, as the release makes them, checked
    with gpgv and that key alone; InRelease signs the Release file's own text."""
    dist = pathlib.Path(dist)
    fingerprint = the_key(dist)
    for signature, data in ((SUMS_SIGNATURE, SUMS), (f"{RECORD}.asc", RECORD),
                            (f"{SUITE}/Release.gpg", f"{SUITE}/Release"),
                            (f"{SUITE}/InRelease", None)):
        wrong = signing.signed_by(dist / signature, dist / KEY, fingerprint,
                                  dist / data if data else None)
        if wrong:
            raise Failure(f"{signature}: {wrong}")
    with tempfile.TemporaryDirectory() as scratch:
        text = pathlib.Path(scratch, "InRelease.text")
        signing.signatures(dist / SUITE / "InRelease", dist / KEY, extracted=text)
        if not text.is_file() or text.read_bytes() != (dist / SUITE / "Release").read_bytes():
            raise Failure("InRelease signs another text than Release")


def indexes_as_release_hashes_them(dist):
    suite = pathlib.Path(dist) / SUITE
    release = deb822.Release((suite / "Release").read_text())
    if "SHA256" not in release:
        raise Failure("Release gives no SHA256 of the indexes")
    indexes = sorted(str(path.relative_to(suite)) for path in suite.rglob("*")
                     if path.is_file() and path.parent != suite)
    for field, _, key, algorithm in HASHES:
        entries = release.get(field, [])
        if not entries:
            continue
        if sorted(entry["name"] for entry in entries) != indexes:
            raise Failure(f"Release's {field} lists other indexes than apt/ holds")
        for entry in entries:
            data = (suite / entry["name"]).read_bytes()
            if (hashlib.new(algorithm, data).hexdigest(), len(data)) != (entry[key],
                                                                          int(entry["size"])):
                raise Failure(f"{entry['name']} is not what Release's {field} says")
    architectures = sorted(path.name.removeprefix("binary-")
                           for path in (suite / "main").glob("binary-*"))
    if release.get("Architectures", "").split() != architectures:
        raise Failure(f"Release names the architectures {release.get('Architectures')}, "
                      f"apt/ holds {' '.join(architectures)}")
    for architecture in architectures:
        index = suite / f"main/binary-{architecture}"
        if gzip.decompress((index / "Packages.gz").read_bytes()) != (index / "Packages").read_bytes():
            raise Failure(f"{index.relative_to(dist)}: Packages.gz is not Packages")


def pool_as_the_indexes_hash_it(dist):
    dist = pathlib.Path(dist)
    apt = dist / "apt"
    indexed = []
    for index in sorted((dist / SUITE).glob("main/binary-*/Packages")):
        architecture = index.parent.name.removeprefix("binary-")
        with open(index) as file:
            for stanza in deb822.Packages.iter_paragraphs(file, use_apt_pkg=False):
                name = stanza.get("Filename", "")
                path = (apt / name).resolve()
                if not path.is_relative_to(apt / "pool") or not path.is_file():
                    raise Failure(f"{index.relative_to(dist)} indexes {name}, which is not in "
                                  "the pool")
                if stanza.get("Architecture") not in (architecture, "all"):
                    raise Failure(f"{name} is indexed for {architecture}")
                data = path.read_bytes()
                if len(data) != int(stanza["Size"]) or "SHA256" not in stanza:
                    raise Failure(f"{name}: not the Size or no SHA256 that its index gives")
                for _, field, _, algorithm in HASHES:
                    if field in stanza and hashlib.new(algorithm, data).hexdigest() != stanza[field]:
                        raise Failure(f"{name}: not the {field} that its index gives")
                indexed.append(str(path.relative_to(apt)))
    pool = sorted(str(path.relative_to(apt)) for path in (apt / "pool").rglob("*")
                  if not path.is_dir())
    if sorted(indexed) != pool:
        raise Failure(f"the pool holds {names_in_one_line(pool)}, the indexes "
                      f"{names_in_one_line(sorted(indexed))}")
    # The pool holds the set's Linux .debs, byte for byte.
    debs = sorted(name for target in manifest(dist)["targets"] if target["system"] == "Linux"
                  for name in target["packages"] if name.endswith(".deb"))
    if sorted(os.path.basename(name) for name in pool) != debs:
        raise Failure(f"the pool holds other .debs than the set: {names_in_one_line(pool)}")
    for name in pool:
        if sha256(apt / name) != sha256(dist / os.path.basename(name)):
            raise Failure(f"{name} is not the set's")


# Every set's checks, and a signed one's, in order.
CHECKS = [every_file_listed_and_intact, record_names_its_set]
SIGNED_CHECKS = [one_key_the_same_in_both_places, signatures, indexes_as_release_hashes_them,
                 pool_as_the_indexes_hash_it]


def check(dist):
    """Every check that the set takes; the first that fails, as a Failure that names it."""
    for each in CHECKS + (SIGNED_CHECKS if signed(dist) else []):
        try:
            each(dist)
        except (Failure, OSError, ValueError, KeyError) as failure:
            raise Failure(f"{each.__name__.replace('_', ' ')}: {failure}") from None
