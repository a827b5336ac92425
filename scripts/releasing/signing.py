"""The key a release signs with, its signatures, and how they are checked: the one place that
reads gpg's and gpgv's machine-readable output.

gpg runs with the release's own options and none of gpg.conf's, never asks for a passphrase,
and signs with one digest: signatures that never expire, and a keyring in OpenPGP's binary
form, which gpgv and apt read. Signatures are checked as apt checks them, with gpgv and the
exported key alone.
"""

import os
import re
import time

from .commands import Failure, names_in_one_line, output, run

# gpg's number of the digest that every signature is made with (RFC 4880's SHA512).
DIGEST, DIGEST_NUMBER = "SHA512", "10"
GPG = ["gpg", "--no-options", "--batch", "--no-tty", "--pinentry-mode", "error",
       "--digest-algo", DIGEST]


def gpg(*arguments, **options):
    return run(*GPG, *arguments, check=False, text=False, **options)


def said(result):
    """The last line of what gpg said on standard error."""
    lines = result.stderr.decode(errors="replace").strip().splitlines()
    return lines[-1] if lines else "no reason given"


def secret_keys(key, environment=None):
    """The secret keys that gpg takes KEY for: fingerprint, validity, expiry, capabilities
    and first user ID of each."""
    listing = gpg("--with-colons", "--fixed-list-mode", "--list-secret-keys", "--", key,
                  environment=environment)
    keys = []
    for line in listing.stdout.decode(errors="replace").splitlines():
        fields = line.split(":")
        if fields[0] == "sec":
            keys.append({"validity": fields[1], "expires": fields[6], "capabilities": fields[11],
                         "fingerprint": None, "name": ""})
        elif keys and fields[0] == "fpr" and keys[-1]["fingerprint"] is None:
            keys[-1]["fingerprint"] = fields[9]
        elif keys and fields[0] == "uid" and not keys[-1]["name"]:
            keys[-1]["name"] = fields[9].replace("\\x3a", ":")
    return keys


def keyring_listing(keyring, environment=None):
    """What a keyring file holds: [{"fingerprint", "validity", "secret"}] of its primary keys,
    and the key IDs of whoever signed them."""
    listing = output(*GPG, "--with-colons", "--with-sig-list", "--show-keys", keyring,
                     environment=environment)
    lines = [line.split(":") for line in listing.splitlines()]
    keys = [{"fingerprint": fields[9], "validity": lines[index - 1][1],
             "secret": lines[index - 1][0] == "sec"}
            for index, fields in enumerate(lines)
            if fields[0] == "fpr" and index and lines[index - 1][0] in ("pub", "sec")]
    return keys, {fields[4] for fields in lines if fields[0] == "sig"}


def signatures(signature, keyring, data=None, extracted=None, environment=None):
    """Each signature in signature, as gpgv checks it with keyring alone: {"good" (and by a
    key that has not expired), the primary "fingerprint" of its key, "digest" (gpg's number),
    "expires" (0: never), and the status words gpgv gave it}. data: what a detached signature
    signs; extracted: where the text of one that is not detached goes."""
    result = run("gpgv", "--status-fd", "1", *(["--output", extracted] if extracted else []),
                 "--keyring", os.path.abspath(keyring), signature, *([data] if data else []),
                 check=False, environment=environment)
    found = []
    for line in result.stdout.splitlines():
        fields = line.split()[1:] if line.startswith("[GNUPG:] ") else [""]
        if fields[0] == "NEWSIG":
            found.append({"good": False, "fingerprint": None, "digest": None, "expires": None,
                          "status": []})
        elif found:
            found[-1]["status"].append(fields[0])
            if fields[0] == "VALIDSIG" and len(fields) > 10:
                found[-1].update(fingerprint=fields[10], digest=fields[8], expires=int(fields[4]))
    for each in found:
        each["good"] = result.returncode == 0 and {"GOODSIG", "VALIDSIG"} <= set(each["status"])
    return found


def signed_by(signature, keyring, fingerprint, data=None):
    """Whether signature is one good signature by the key alone, as the release makes them:
    with its digest, expiring never; where not, why."""
    found = signatures(signature, keyring, data)
    if len(found) != 1 or not found[0]["good"]:
        return f"{os.path.basename(signature)} is not one good signature, as gpgv checks it " \
               f"with {os.path.basename(keyring)}"
    if found[0]["fingerprint"] != fingerprint:
        return f"{os.path.basename(signature)} is signed by {found[0]['fingerprint']}, not " \
               f"{fingerprint}"
    if found[0]["digest"] != DIGEST_NUMBER or found[0]["expires"] != 0:
        return f"{os.path.basename(signature)} is not made with {DIGEST}, to expire never"
    return None


def resolve_key(key):
    """The one secret key that KEY names and that can sign, as (fingerprint, name)."""
    keys = secret_keys(key)
    home = os.environ["GNUPGHOME"]
    if not keys:
        raise Failure(f"no secret key in the keyring of {home} matches {key!r}: name one that "
                      "gpg --list-secret-keys lists, by its fingerprint")
    if len(keys) > 1:
        raise Failure(f"{key!r} matches {len(keys)} secret keys "
                      f"({names_in_one_line(k['fingerprint'] for k in keys)}): "
                      "name the one to sign with by its full fingerprint")
    found = keys[0]
    fingerprint, validity, capabilities = found["fingerprint"], found["validity"], found["capabilities"]
    if validity == "r":
        raise Failure(f"key {fingerprint} is revoked: name another key")
    if validity == "e":
        when = time.strftime(" on %Y-%m-%d", time.gmtime(int(found["expires"]))) \
            if found["expires"].isdigit() else ""
        raise Failure(f"key {fingerprint} expired{when}: extend it "
                      f"(gpg --quick-set-expire {fingerprint} 1y) and publish it again, "
                      "or name another key")
    if "D" in capabilities or validity in ("i", "d"):
        raise Failure(f"key {fingerprint} is disabled or invalid in this keyring: name another key")
    if "S" not in capabilities:
        raise Failure(f"key {fingerprint} cannot sign (no valid key or subkey of it can): add a "
                      f"signing subkey (gpg --quick-add-key {fingerprint} ed25519 sign), or name "
                      "another key")
    return fingerprint, found["name"]


def export_key(fingerprint, keyring):
    """The key's public part alone, without others' signatures, as a binary keyring; refused
    unless it holds that one key."""
    exported = gpg("--export", "--export-options", "export-minimal", fingerprint)
    if exported.returncode != 0 or not exported.stdout:
        raise Failure(f"gpg exported no key {fingerprint}: {said(exported)}")
    keyring.write_bytes(exported.stdout)
    keys, _ = keyring_listing(keyring)
    if [key["fingerprint"] for key in keys] != [fingerprint]:
        raise Failure(f"gpg exported more or other keys than {fingerprint}")


def sign(fingerprint, *arguments, cwd):
    made = gpg("--yes", "--local-user", fingerprint, *arguments, cwd=cwd)
    if made.returncode != 0:
        raise Failure(f"signing with {fingerprint} failed, dist/ is as it was: {said(made)}")


def trial_signature(fingerprint, keyring, folder):
    """Before any build: the key signs here, without a terminal, as the release signs, and
    gpgv takes that signature with the exported key alone."""
    text = folder / "text"
    text.write_text("power's release, signed on trial\n")
    made = gpg("--local-user", fingerprint, "--detach-sign", "--output", folder / "text.sig",
               text)
    if made.returncode != 0:
        if re.search(rb"passphrase|pinentry|inappropriate ioctl", made.stderr, re.I):
            raise Failure(f"key {fingerprint} needs a passphrase that gpg-agent does not hold, "
                          "and a release asks for none: let the agent hold it for the release's "
                          "length (sign something with the key at a terminal; gpg-agent.conf's "
                          "default-cache-ttl), then run again")
        raise Failure(f"key {fingerprint} cannot sign here: {said(made)}")
    wrong = signed_by(folder / "text.sig", keyring, fingerprint, text)
    if wrong:
        raise Failure(f"key {fingerprint} cannot sign as a release signs: {wrong}")
