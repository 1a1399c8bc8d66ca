"""Runs the real program in end-to-end tests and watches its windows.

    app = AppProcess(binary, ["https://app.zivek.ir/app/referral"], env={"LANG": "C"})
    win = app.wait_window(lambda w: w["mapped"])
    app.close_window(win["id"]); assert app.wait_exit() == 0

The program gets a private HOME and XDG directories, so tests never share WebKit data or sign-in state.
"""
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

X11_WINDOW = os.environ.get("ZIVEK_X11_WINDOW", "x11-window")


def x11_windows():
    out = subprocess.run([X11_WINDOW, "list"], capture_output=True, text=True, timeout=10).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


class AppProcess:
    def __init__(self, binary, args=(), env=None, home=None, inherit_env=True):
        self.home = home or tempfile.mkdtemp(prefix="zivek-home.")
        self._own_home = home is None
        base = dict(os.environ) if inherit_env else {k: os.environ[k] for k in ("PATH", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS") if k in os.environ}
        for k in ("LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "WEBKIT_DISABLE_DMABUF_RENDERER",
                  "WEBKIT_DISABLE_COMPOSITING_MODE", "ZIVEK_SHARED_SIGNIN", "ZIVEK_SIGNIN_DIR"):
            base.pop(k, None)
        base.update({"HOME": self.home, "XDG_DATA_HOME": os.path.join(self.home, "data"),
                     "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
                     "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
                     "ZIVEK_SIGNIN_DIR": os.path.join(self.home, "signin")})
        if "XDG_DATA_HOME" in (env or {}):
            pass
        base.update(env or {})
        base = {k: v for k, v in base.items() if v is not None}
        self.env = base
        self.proc = subprocess.Popen([binary, *args], env=base, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stdout = b""
        self.stderr = b""
        self._readers = [threading.Thread(target=self._read, args=("stdout",), daemon=True),
                         threading.Thread(target=self._read, args=("stderr",), daemon=True)]
        for t in self._readers:
            t.start()

    def _read(self, name):
        stream = getattr(self.proc, name)
        for chunk in iter(lambda: stream.read1(65536), b""):
            setattr(self, name, getattr(self, name) + chunk)

    @property
    def pid(self):
        return self.proc.pid

    def windows(self):
        return [w for w in x11_windows() if w["pid"] == self.proc.pid]

    def wait_window(self, match=lambda w: True, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in self.windows():
                if match(w):
                    return w
            if self.proc.poll() is not None:
                raise AssertionError("the program ended (%s) before the window appeared:\n%s"
                                     % (self.proc.returncode, self.stderr.decode(errors="replace")))
            time.sleep(0.1)
        raise TimeoutError("no matching window; have %r" % self.windows())

    def close_window(self, window_id):
        subprocess.run([X11_WINDOW, "close", str(window_id)], check=True, timeout=10)

    def wait_exit(self, timeout=30.0):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise
        for t in self._readers:
            t.join(5)
        return code

    def stderr_text(self):
        return self.stderr.decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)

    def cleanup(self):
        self.kill()
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.cleanup()
