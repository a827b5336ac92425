"""The commands a release runs: each in a fixed environment, and contained, so that nothing it
started outlives the release.

A command runs in a pid namespace of its own (unshare), as the one child of this file run as
its supervisor: pid 1 there. The supervisor holds the release's lock, and watches a pipe whose
other end the release alone holds. When the command ends, or the release does (SIGKILL
too), it kills whatever is left in the namespace, waits until all of it is gone, and only
then exits and lets the lock go. So a killed release leaves nothing running, and a second
run is refused while anything of the first lives.
"""

import os
import select
import signal
import subprocess
import sys

# Of the caller's environment, what a run takes where it is set. HOME only finds the caller's
# keyring; the commands get a home of the run's own.
KEPT = ("GNUPGHOME", "HOME", "TMPDIR", "CI", "POWER_RELEASE_KILL_AT")
FIXED = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "TZ": "UTC"}


class Failure(Exception):
    """What stops the run, in one line."""


def kill_point(step):
    """Where the release's own checks kill it (POWER_RELEASE_KILL_AT=build, sign, apt or swap),
    to see that dist/ outlives it."""
    if os.environ.get("POWER_RELEASE_KILL_AT") == step:
        os.kill(os.getpid(), signal.SIGKILL)


def names_in_one_line(names):
    names, most = [shown(name) for name in names], 8
    return ", ".join(names[:most]) + (f" and {len(names) - most} more" if len(names) > most else "")


def shown(name):
    """A name as a line can show it: bytes that are not UTF-8 as escapes."""
    return os.fsencode(name).decode("utf-8", "backslashreplace")


# The pipe whose read end each supervisor watches: the release holds the other, which closes
# only as it ends. And the lock, which the supervisors hold too.
_pipe, _held = [], []


def fix_environment(home):
    """The release's environment from here on, for it and all it runs: FIXED, what KEPT names
    of the caller's (GNUPGHOME absolute, and ~/.gnupg where it is unset), and home for HOME.
    The names of KEPT that the caller set."""
    caller = dict(os.environ)
    keyring = caller.get("GNUPGHOME") or os.path.join(os.path.expanduser("~"), ".gnupg")
    os.environ.clear()
    os.environ.update(FIXED, HOME=str(home), GNUPGHOME=os.path.abspath(keyring))
    os.environ.update({name: caller[name] for name in KEPT
                       if name in caller and name not in ("HOME", "GNUPGHOME")})
    return sorted(name for name in KEPT if name in caller)


def hold(descriptor):
    """The lock that every command's supervisor holds too, until all it started is gone."""
    _held.append(descriptor)


def run(*command, cwd=None, input=None, show=False, check=True, text=True, environment=None):
    """A command run to its end, contained; a CompletedProcess (its output captured unless
    show). show: the command printed first and its output let through, as a build's log has
    it. environment: what it takes beside the run's. Where it fails and check is set, a
    Failure that names it, with the last line it said."""
    words = [os.fspath(part) for part in command]
    if show:
        print("$", " ".join(map(shown, words)), flush=True)
    # Unprivileged, a user namespace of the same user lets it make the others.
    unshare = ["unshare"] + (["--user", "--map-current-user"] if os.geteuid() != 0 else [])
    if not _pipe:
        _pipe.extend(os.pipe())
    supervised = [*unshare, "--pid", "--fork", "--mount-proc", "--kill-child", "--",
                  sys.executable, "-I", "-B", __file__, str(_pipe[0]), *words]
    result = subprocess.run(supervised, cwd=cwd, input=input, text=text,
                            errors="replace" if text else None,
                            stdin=None if input is not None else subprocess.DEVNULL,
                            capture_output=not show, env=dict(os.environ, **(environment or {})),
                            pass_fds=(_pipe[0], *_held), start_new_session=True)
    if check and result.returncode != 0:
        said = "" if show else (result.stderr or result.stdout)
        said = said.decode(errors="replace") if isinstance(said, bytes) else said
        last = said.strip().splitlines()[-1:] if said else []
        raise Failure(f"{' '.join(map(shown, words))} failed (status {result.returncode})"
                      + (f": {last[0].strip()}" if last else ""))
    return result


def output(*command, **options):
    """A command's standard output; where it fails, a Failure."""
    return run(*command, **options).stdout


def end_the_rest():
    """As pid 1 of a namespace: kills every other process in it, and waits until all are gone."""
    while True:
        try:
            os.kill(-1, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            os.wait()
        except ChildProcessError:
            return


def supervise(watched, command):
    """Runs command, and ends it, and all it started, when it ends or the release does."""
    child = subprocess.Popen(command)
    process = os.pidfd_open(child.pid)
    ready, _, _ = select.select([process, watched], [], [])
    status = child.wait() if process in ready else 1
    end_the_rest()
    sys.exit(status if status >= 0 else 128 - status)


if __name__ == "__main__":
    supervise(int(sys.argv[1]), sys.argv[2:])
