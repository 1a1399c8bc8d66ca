"""An Xvfb display of a test's own, on a display number that no other X server holds.

Xvfb's own -displayfd search must not be used inside a private network namespace: there the abstract
X socket of every display looks free, so Xvfb takes a number that the session's display already uses
and replaces its socket file in /tmp/.X11-unix, cutting every later client off the session display.
Here the number is taken only through Xvfb's lock file, which is shared by every namespace.

    with private_xvfb() as display:   # ":N"
        ...
"""
import contextlib
import os
import subprocess
import time


def _lock_owner(number):
    try:
        with open("/tmp/.X%d-lock" % number) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def start_xvfb(first=100, last=999, screen="1920x1080x24"):
    """Starts Xvfb on the first display number from `first` that it can lock; (process, ":N")."""
    for number in range(first, last + 1):
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        proc = subprocess.Popen(["Xvfb", ":%d" % number, "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while proc.poll() is None and time.monotonic() < deadline:
            if os.path.exists("/tmp/.X11-unix/X%d" % number) and _lock_owner(number) == proc.pid:
                return proc, ":%d" % number
            time.sleep(0.02)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
    raise AssertionError("no free X display number for Xvfb")


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(10)


@contextlib.contextmanager
def private_xvfb(**kwargs):
    proc, display = start_xvfb(**kwargs)
    try:
        yield display
    finally:
        stop(proc)
