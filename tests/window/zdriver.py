"""Drives real panel windows from a test: pages/app/referral/driver.html runs the steps queued here.

    with private_desktop(), Platform(pages=PAGES) as platform:
        driver = Driver(platform)
        app = AppProcess(BINARY, [driver_url("main")], env={...})
        driver.wait_loaded("main")
        driver.call("main", "zivek_window_ctl", {"op": "size"})   # -> the page's result report

Each driver page names itself by its address's "w" parameter and long-polls /__next?w=NAME for its
next step. A step is a page command (invoked through the page API) or a piece of script; its outcome
comes back as a report {"kind": "result", "w", "id", "ok", "value" | "error"}.
"""
import contextlib
import os
import subprocess

import zdisplay  # noqa: E402  (tests/harness is on the module path)
from zsteps import StepQueue, check, wait_until  # noqa: E402,F401

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
PANEL = "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12"
PERSIAN_PRODUCT = "\u0632\u06CC\u0648\u06A9"


def driver_url(name, host="app.zivek.ir"):
    return "https://%s/app/referral/driver?w=%s" % (host, name)


@contextlib.contextmanager
def private_desktop():
    """An X display of this test's own with a real window manager (openbox) on it.

    The shared session display has no window manager, and without one maximize and full-screen
    requests are never carried out; a display of our own also keeps this test's window manager away
    from the windows of tests that run beside it."""
    xvfb, display = zdisplay.start_xvfb()
    wm = None
    old_display = os.environ.get("DISPLAY")
    try:
        os.environ["DISPLAY"] = display
        wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def wm_ready():
            out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
            return "window id" in out.stdout

        wait_until(wm_ready, "the window manager")
        yield os.environ["DISPLAY"]
    finally:
        for proc in (wm, xvfb):
            if proc is not None:
                zdisplay.stop(proc)
        if old_display is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = old_display


class Driver:
    def __init__(self, platform):
        self.platform = platform
        self._steps = StepQueue(platform, poll=20.0)

    def _queue(self, name, step):
        return self._steps.put(name, step)

    def _result(self, step_id, timeout):
        return self.platform.wait_report(lambda r: r.get("kind") == "result" and r.get("id") == step_id, timeout)

    def call(self, name, command, args=None, timeout=30.0):
        """Invokes command from the window's page; the result report."""
        return self._result(self._queue(name, {"cmd": command, "args": args or {}}), timeout)

    def call_nowait(self, name, command, args=None):
        """Queues command for the window without waiting for its outcome (which may never come)."""
        return self._queue(name, {"cmd": command, "args": args or {}})

    def ok(self, name, command, args=None, timeout=30.0):
        """Invokes command and expects success; its value."""
        r = self.call(name, command, args, timeout)
        check(r["ok"], "%s %r from %s failed: %r" % (command, args, name, r))
        return r["value"]

    def error(self, name, command, args=None, timeout=30.0):
        """Invokes command and expects a failure; its error text."""
        r = self.call(name, command, args, timeout)
        check(not r["ok"], "%s %r from %s should have failed: %r" % (command, args, name, r))
        return r["error"]

    def js(self, name, body, timeout=60.0):
        """Runs body (the body of an async function of api and report) in the page; the result report."""
        return self._result(self._queue(name, {"js": body}), timeout)

    def loads(self, name):
        return [r for r in list(self.platform.reports) if r.get("kind") == "loaded" and r.get("w") == name]

    def wait_loaded(self, name, timeout=30.0):
        return self.platform.wait_report(lambda r: r.get("kind") == "loaded" and r.get("w") == name, timeout)
