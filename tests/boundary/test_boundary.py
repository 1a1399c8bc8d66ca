"""End-to-end: the page boundary across navigations. Every page call is judged by the document that made
it and every permission request by the document shown, whatever navigation is under way.

    in-netns python3 test_boundary.py ROW      (ROW: one of ROWS below)
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI and a display; rows with shared sign-in run the
program in a session of their own (private bus and keyring), as test_admission's "dispatch" does.

Each row is one race. A refused call must have had no effect: no file in the download folder, no
spd-say run, no sign-in record, no window or instance opened. Each row has a positive control in the
same run: the panel page calling the same commands is admitted.
"""
import glob
import json
import os
import signal
import subprocess
import sys
import threading
import time
from urllib.parse import quote

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "admission"))
from zplatform import Platform  # noqa: E402
from zsteps import check, wait_until  # noqa: E402
from test_admission import SETTLE, Session, drv, refusal, shown_windows  # noqa: E402

PAGES = os.path.join(HERE, "pages")
DRIVER = os.path.join(HERE, "..", "admission", "pages", "drv.html")
PANEL = "app.zivek.ir"
FOREIGN = "other.test"
SECRET = ["service", "ir.zivek.desktop.signin", "username", "shared", "target", "default"]

# What the panel page calls as the control; the foreign loop page calls these and more (pages/loop.html).
CONTROL = SETTLE + r"""
const out = {};
out.begin = await settle(api.invoke("zivek_update_begin", {filename: "control.AppImage"}));
out.speak = await settle(api.invoke("tts_speak", {text: "control"}));
out.state = await settle(api.invoke("zivek_signin_state", {}));
out.gate = await settle(api.invoke("zivek_gate_open", {}));
return out;
"""

GEOLOCATION = r"""
return await new Promise((resolve) => navigator.geolocation.getCurrentPosition(() => resolve("position"),
    (e) => resolve(e.code === 1 ? "denied" : "allowed"), {timeout: 10000}));
"""


class Held:
    """A route whose answer waits until the test releases it: a navigation kept pending."""

    def __init__(self):
        self.release = threading.Event()
        self.asked = threading.Event()


class Row:
    """The shared fixture: the local platform with the test routes, and the real program on a panel page."""

    def __init__(self, signin=False):
        self.signin = signin
        self.held = {}
        self.platform = Platform(pages=PAGES)
        p = self.platform
        driver = open(DRIVER, "rb").read()
        p.routes["/drv.html"] = lambda h: h._send(200, driver, "text/html; charset=utf-8")
        p.routes["/app/referral"] = p.routes["/drv.html"]  # the panel address, where the program reloads
        p.routes["/redirect"] = self._redirect
        p.routes["/held"] = self._held
        p.routes["/fail"] = self._fail
        p.routes["/download"] = lambda h: h._send(200, b"MZ not a page", "application/octet-stream",
                                                  {"Content-Disposition": 'attachment; filename="x.bin"'})
        p.routes["/bf.html"] = self._cacheable(os.path.join(PAGES, "bf.html"))
        p.start()
        env = {"ZIVEK_SHARED_SIGNIN": None} if signin else {}
        try:
            self.s = Session(p, "start-0", env=env)
        except BaseException:
            p.stop()
            raise
        self.d = self.s.driver
        self.main = "start-0"

    # ---- routes ----
    def _query(self, h):
        from urllib.parse import parse_qs, urlsplit
        return {k: v[0] for k, v in parse_qs(urlsplit(h.path).query).items()}

    def _redirect(self, h):
        h._send(302, b"", "text/plain", {"Location": self._query(h)["to"]})

    def _held(self, h):
        q = self._query(h)
        held = self.held.setdefault(q["hold"], Held())
        held.asked.set()
        held.release.wait(30)
        h._send(200, open(DRIVER, "rb").read(), "text/html; charset=utf-8")

    def _fail(self, h):
        time.sleep(1.5)  # long enough for the page to call while the load is under way
        h.close_connection = True  # then no answer at all: the load fails

    def _cacheable(self, path):
        def serve(h):
            body = open(path, "rb").read()
            h.send_response(200)
            h.send_header("Content-Type", "text/html; charset=utf-8")
            h.send_header("Content-Length", str(len(body)))
            h.end_headers()
            h.wfile.write(body)
        return serve

    def hold(self, name):
        return self.held.setdefault(name, Held())

    # ---- driving ----
    def go(self, url, name):
        """Window "main" (its current driver page) moves to the driver page url, named name."""
        self.d.navigate(self.main, url, name)
        self.main = name

    def loop(self, tag, stop=False, ms=6000, host=FOREIGN, then=None):
        """Main moves to the foreign loop page (which moves on to `then` when done); returns once it loops."""
        url = "https://%s/loop.html?tag=%s&ms=%d%s" % (host, tag, ms, "&stop=1" if stop else "")
        if then:
            url += "&then=" + quote(then, safe="")
        self.d.queue(self.main, "location.href = %s; await new Promise(() => {});" % json.dumps(url))
        self.platform.wait_report(lambda r: r.get("kind") == "looping" and r.get("tag") == tag)

    def admitted(self, tag):
        return [r for r in self.platform.reports if r.get("kind") == "admitted" and r.get("tag") == tag]

    def loop_done(self, tag):
        return self.platform.wait_report(lambda r: r.get("kind") == "loop-done" and r.get("tag") == tag, 30)

    # ---- effects ----
    def no_effects(self, tag, windows_before):
        time.sleep(0.5)  # let anything wrongly started show itself
        check(self.admitted(tag) == [], "the foreign page was admitted: %r" % self.admitted(tag)[:5])
        check(not self.s.update_folder_exists(), "no download began")
        check(self.s.speech.records() == [], "no spd-say ran: %r" % self.s.speech.records())
        if self.signin:
            check(keyring_lookup() is None, "no sign-in record was stored")
        check(len(shown_windows(self.s.app)) == windows_before, "no window was opened")
        check(not any(str(r.get("w", "")).startswith("evil-") for r in self.platform.reports), "no evil page loaded")

    def control(self, name=None, own=True):
        """The panel page calls the same commands: admitted (in a window other than "main" the own-page
        commands answer that it is not the own page, after admission)."""
        got = self.d.js(self.main if name is None else name, CONTROL)
        check(got["begin"] == {"ok": os.path.join(self.s.tmp, "zivek-update", "control.AppImage")},
              "control: update begin from the panel: %r" % got)
        if not own:
            check(got["speak"] == {"ok": None} and got["state"] == {"error": "no"}, "control: %r" % got)
            return
        check(got["speak"] == {"ok": None} and got["gate"] == {"ok": None}, "control: speech and gate: %r" % got)
        check(got["state"] == {"ok": {"signed_in": False}}, "control: sign-in state: %r" % got)

    def windows(self):
        return len(shown_windows(self.s.app))

    def close(self):
        for h in self.held.values():
            h.release.set()
        self.s.close()
        self.platform.stop()


def keyring_lookup():
    try:
        proc = subprocess.run(["secret-tool", "lookup", *SECRET], capture_output=True, timeout=20)
    except FileNotFoundError:
        return None
    return proc.stdout.decode() if proc.returncode == 0 and proc.stdout else None


def probe(row, name, command, args=None):
    return row.d.probe(name, command, args)


# ---- program-started navigations ----

def stamp(row, ahead_ms):
    with open(os.path.join(row.s.app.env["ZIVEK_SIGNIN_DIR"], "signed-out-at"), "w") as f:
        f.write("%d\n" % (int(time.time() * 1000) + ahead_ms))


def loads_of(row, name):
    return sum(1 for r in row.platform.reports if r.get("kind") == "loaded" and r.get("w") == name)


def watcher(row, stop):
    """A sign-out stamp written by another process: the watcher clears the session and reloads main
    (on the start address, the first driver page "start-0") while a foreign page there calls."""
    before = row.windows()
    tag = "watcher-stop" if stop else "watcher"
    row.loop(tag, stop=stop, ms=8000)
    stamp(row, 60000)
    wait_until(lambda: "signed out elsewhere" in row.s.app.stderr_text(), "the watcher to act", timeout=20)
    if stop:
        # The page cancels the reload and stays; it is still judged as itself, for the whole loop.
        done = row.loop_done(tag)
        check(done["refused"] == done["n"] and done["n"] > 0, "every call refused: %r" % done)
        check(FOREIGN in done["href"] and loads_of(row, "start-0") == 1, "the reload was stopped: %r" % done)
        row.no_effects(tag, before)
        stamp(row, 120000)  # once more, with nothing to stop it: main shows the panel again
    wait_until(lambda: loads_of(row, "start-0") >= 2, "the panel reloaded", timeout=20)
    if not stop:
        row.no_effects(tag, before)
    row.main = "start-0"
    row.control()


def row_watcher(row):
    watcher(row, stop=False)


def row_watcher_stopped(row):
    watcher(row, stop=True)


def row_forget_here(row):
    """The panel asks to forget the sign-in here and leaves for a foreign page before the job is done;
    the job's reload of the panel then starts while the foreign page is shown and calling."""
    before = row.windows()
    signin_dir = row.s.app.env["ZIVEK_SIGNIN_DIR"]
    os.makedirs(signin_dir, mode=0o700, exist_ok=True)
    lock = os.path.join(signin_dir, "device.lock")
    open(lock, "w").close()  # held by "another app": the job waits for it
    row.d.queue(row.main, "api.invoke('zivek_signin_forget_here', {}); return null;")
    row.loop("forget", ms=6000)
    os.unlink(lock)
    wait_until(lambda: "forget: this app clears its cookies now" in row.s.app.stderr_text(), "forget here", timeout=20)
    # The job reloads the panel address, where the platform serves a driver page without a name.
    row.d.wait_loaded("", timeout=20)
    row.no_effects("forget", before)
    row.main = ""
    row.control()


def row_further_window(row):
    """A further window is built on a panel address that the platform redirects to a foreign page,
    while a foreign page in "main" calls in a loop: both refused; the panel in a further window admitted."""
    before = row.windows()
    check(probe(row, row.main, "zivek_open_window", {"url": drv(PANEL, "private-a"), "label": "private-a"}) == {"ok": None},
          "a panel window opens")
    row.d.wait_loaded("private-a")
    row.loop("further-main", ms=6000)
    to = "https://%s/loop.html?tag=further-new&ms=3000" % FOREIGN
    r = row.d.probe("private-a", "zivek_open_window",
                    {"url": "https://app.zivek.ir/redirect?to=" + quote(to, safe=""), "label": "private-b"})
    check(r == {"ok": None}, "the further window is built: %r" % r)
    row.platform.wait_report(lambda r: r.get("kind") == "looping" and r.get("tag") == "further-new")
    row.loop_done("further-main")
    row.loop_done("further-new")
    check(row.admitted("further-new") == [], "the redirected window's page refused: %r" % row.admitted("further-new"))
    row.no_effects("further-main", before + 2)
    row.control("private-a", own=False)


# ---- navigations the pages make ----

def row_redirect_302(row):
    """302 both ways: panel -> foreign lands refused; foreign -> panel lands admitted."""
    before = row.windows()
    name = row.d.fresh("f")
    row.go("https://%s/redirect?to=%s" % (PANEL, quote(drv(FOREIGN, name), safe="")), name)
    check(probe(row, name, "zivek_update_begin", {"filename": "evil.AppImage"}) == {"error": refusal("zivek_update_begin")},
          "redirected to a foreign page: refused")
    back = row.d.fresh("p")
    row.go("https://%s/redirect?to=%s" % (FOREIGN, quote(drv(PANEL, back), safe="")), back)
    row.no_effects("none", before)
    row.control()


def row_redirect_script(row):
    """location from script both ways: the panel sends main to a foreign page, which calls until its own
    script sends main back to the panel."""
    before = row.windows()
    back = row.d.fresh("p")
    row.loop("script", ms=1500, then=drv(PANEL, back))
    row.d.wait_loaded(back)
    row.main = back
    row.no_effects("script", before)
    row.control()


def row_back_forward(row):
    """Back and forward into and out of the panel; the back-forward cache keeps both documents."""
    before = row.windows()
    foreign = "https://%s/bf.html?tag=bf" % FOREIGN
    row.d.queue(row.main, "location.href = %s; await new Promise(() => {});"
                % json.dumps("https://%s/bf.html?tag=bf&next=%s" % (PANEL, quote(foreign, safe=""))))
    seen = wait_until(lambda: [r for r in row.platform.reports if r.get("kind") == "bf"][:4]
                      if len([r for r in row.platform.reports if r.get("kind") == "bf"]) >= 4 else None,
                      "four showings", timeout=30)
    got = [(PANEL in r["href"], r["first"], r["r"]) for r in seen]
    want = [(True, True, {"ok": None}), (False, True, {"error": refusal("zivek_app_ready")}),
            (True, False, {"ok": None}), (False, False, {"error": refusal("zivek_app_ready")})]
    check(got == want, "judged by the document shown at each step: %r" % seen)
    check(seen[2]["persisted"] and seen[3]["persisted"], "back and forward came from the back-forward cache: %r" % seen)
    row.no_effects("bf", before)


def pending(row, tag, go, geo=False, host=FOREIGN):
    """Main moves to a foreign page that starts a navigation to `go` and calls while it is under way."""
    url = "https://%s/pending.html?tag=%s&go=%s%s" % (host, tag, quote(go, safe=""), "&geo=1" if geo else "")
    row.d.queue(row.main, "location.href = %s; await new Promise(() => {});" % json.dumps(url))


def pending_reports(row, tag, n=1, timeout=30):
    return wait_until(lambda: (lambda got: got if len(got) >= n else None)(
        [r for r in row.platform.reports if r.get("kind") == "pending" and r.get("tag") == tag]),
        "%d reports of %s" % (n, tag), timeout=timeout)


def row_failed_navigation(row):
    """A navigation to the panel host that fails: the foreign page calls while it is under way and is
    refused, up to the moment WebKit's error page replaces it; the panel comes back through the
    program's own reload (the watcher) and is admitted."""
    before = row.windows()
    pending(row, "fail", "https://%s/fail" % PANEL)
    got = pending_reports(row, "fail")
    check(all(r["call"] == {"error": refusal("zivek_update_begin")} for r in got), "refused while failing: %r" % got)
    row.platform.wait_request("/fail")
    time.sleep(1.0)
    row.no_effects("fail", before)
    stamp(row, 60000)
    wait_until(lambda: loads_of(row, "start-0") >= 2, "the panel reloaded", timeout=20)
    row.main = "start-0"
    row.control()


def row_download(row):
    """A navigation to the panel host that becomes a download: the foreign page stays and stays refused;
    the panel page's own download navigation leaves it admitted."""
    before = row.windows()
    pending(row, "download", "https://%s/download" % PANEL)
    got = pending_reports(row, "download", n=4)
    check(all(r["call"] == {"error": refusal("zivek_update_begin")} and FOREIGN in r["href"] for r in got),
          "the foreign page stays, refused: %r" % got)
    row.no_effects("download", before)
    stamp(row, 60000)
    wait_until(lambda: loads_of(row, "start-0") >= 2, "the panel reloaded", timeout=20)
    # The panel page's own navigation that becomes a download: it stays, and stays admitted.
    row.main = "start-0"
    pending(row, "panel-download", "https://%s/download?panel" % PANEL, host=PANEL)
    got = pending_reports(row, "panel-download", n=4)
    check(all("ok" in r["call"] and PANEL in r["href"] for r in got), "the panel stays, admitted: %r" % got)


DATA_FRAME = ("<script>let up; try { up = typeof parent.zivekShell; } catch (e) { up = 'blocked'; }"
              "parent.postMessage({own: typeof window.zivekShell, up}, '*');</script>")


def row_blank_and_data(row):
    """about:blank and data: documents are not the panel, even inside it: they get no page API of their
    own, and a data: document (an opaque origin) cannot reach the panel's. The top frame itself cannot be
    sent to data: by a page (WebKit refuses) nor by the program (it builds windows on https: addresses of
    the panel host only); the panel sent to about:blank leaves nothing that runs script."""
    before = row.windows()
    got = row.d.js(row.main, r"""
      const blank = document.createElement("iframe");
      document.body.appendChild(blank);
      const inBlank = typeof blank.contentWindow.zivekShell;
      const data = await new Promise((resolve) => {
        addEventListener("message", (e) => { if (e.data && e.data.own !== undefined) resolve(e.data); });
        const f = document.createElement("iframe");
        f.src = "data:text/html," + encodeURIComponent(%s);
        document.body.appendChild(f);
      });
      return {inBlank, data};""" % json.dumps(DATA_FRAME))
    check(got == {"inBlank": "undefined", "data": {"own": "undefined", "up": "blocked"}},
          "no page API in about:blank and data: documents: %r" % got)
    row.no_effects("none", before)
    row.control()
    row.d.queue(row.main, "location.href = 'about:blank'; return null;")
    time.sleep(1.0)
    check(len(shown_windows(row.s.app)) == before, "no window changed")


def row_same_document(row):
    """history.pushState and fragment changes on the panel keep it admitted (also the own-page test)."""
    got = row.d.js(row.main, SETTLE + r"""
      history.pushState({}, "", "/app/referral/deeper?x=1");
      const a = await settle(api.invoke("zivek_app_ready", {}));
      location.hash = "#frag";
      await new Promise((r) => setTimeout(r, 100));
      const b = await settle(api.invoke("zivek_app_ready", {}));
      history.replaceState({}, "", "/elsewhere");
      const c = await settle(api.invoke("zivek_gate_open", {}));
      return {a, b, c, href: location.href};""")
    check(got["a"] == got["b"] == got["c"] == {"ok": None}, "same-document navigations stay admitted: %r" % got)
    row.control()


def web_processes(pid):
    out = []
    for status in glob.glob("/proc/[0-9]*/status"):
        try:
            text = open(status).read()
        except OSError:
            continue
        fields = dict(line.split(":\t", 1) for line in text.splitlines() if ":\t" in line)
        if fields.get("PPid", "").strip() == str(pid) and "WebKitWebProces" in fields.get("Name", ""):
            out.append(int(status.split("/")[2]))
    return out


def row_crash(row):
    """The web process dies (killed from outside: there is no test hook in the program) and the view
    reloads its page: a foreign page stays refused, the panel stays admitted."""
    before = row.windows()
    name = row.d.fresh("f")
    row.go(drv(FOREIGN, name), name)
    for target, host in ((name, FOREIGN), (None, PANEL)):
        if target is None:
            target = row.d.fresh("p")
            row.go(drv(PANEL, target), target)
        pids = web_processes(row.s.app.pid)
        check(pids, "a web process to kill")
        for pid in pids:
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: sum(1 for r in row.platform.reports if r.get("kind") == "loaded" and r.get("w") == target) >= 2,
                   "the view reloaded %s" % host, timeout=30)
        r = probe(row, target, "zivek_update_begin", {"filename": "evil.AppImage" if host == FOREIGN else "c.AppImage"})
        if host == FOREIGN:
            check(r == {"error": refusal("zivek_update_begin")}, "the reloaded foreign page: refused: %r" % r)
            row.no_effects("none", before)
        else:
            check(r == {"ok": os.path.join(row.s.tmp, "zivek-update", "c.AppImage")}, "the reloaded panel: admitted: %r" % r)
    check(row.windows() == before, "no window opened")


def row_events(row):
    """A listener belongs to its document: the old document listens as it is replaced, the new one
    listens to the same event under the same id; one event reaches the new document once."""
    second = row.d.fresh("p")
    row.d.queue(row.main, "addEventListener('pagehide', () => { api.listen('zivek://boundary', () => {}); });"
                " location.href = %s; await new Promise(() => {});" % json.dumps(drv(PANEL, second)))
    row.d.wait_loaded(second)
    row.main = second
    got = row.d.js(second, SETTLE + r"""
      const seen = [];
      await api.listen("zivek://boundary", (e) => seen.push(e.payload));
      await api.invoke("shell.event.emit", {event: "zivek://boundary", payload: 1});
      await new Promise((r) => setTimeout(r, 500));
      return seen;""")
    check(got == [1], "the new document got its own event once, nothing of the old one's: %r" % got)


# ---- permission requests ----

def row_perm_pending_redirect(row):
    """A foreign page whose navigation was redirected to the panel host asks for the position while the
    panel's answer is held back: denied; the panel page, once shown, is granted."""
    landed = row.d.fresh("p")
    held = row.hold("perm")
    target = "https://%s/held?hold=perm&w=%s" % (PANEL, landed)
    pending(row, "perm", "https://%s/redirect?to=%s" % (FOREIGN, quote(target, safe="")), geo=True)
    check(held.asked.wait(20), "the redirected load reached the panel host")
    got = pending_reports(row, "perm", n=2)
    check(all(r["position"] == "denied" and FOREIGN in r["href"] for r in got), "denied while pending: %r" % got)
    held.release.set()
    row.d.wait_loaded(landed)
    check(row.d.js(landed, GEOLOCATION) in ("allowed", "position"), "the panel page: granted")


def row_perm_other_origins(row):
    """The panel host on another port, or over http:, is another origin: denied."""
    for url in (drv(PANEL, row.d.fresh("port"), port=8443), drv(PANEL, row.d.fresh("http"), scheme="http")):
        name = url.split("w=")[1]
        row.go(url, name)
        check(row.d.js(name, GEOLOCATION) == "denied", "%s: denied" % url)
    back = row.d.fresh("p")
    row.go(drv(PANEL, back), back)
    check(row.d.js(back, GEOLOCATION) in ("allowed", "position"), "control: the panel on its own origin: granted")


def row_perm_frame_and_panel(row):
    """The panel itself is granted; a cross-origin frame inside it is judged by the panel (the top page)."""
    check(row.d.js(row.main, GEOLOCATION) in ("allowed", "position"), "the panel: granted")
    frame = row.d.js(row.main, r"""
      return await new Promise((resolve) => {
        addEventListener("message", (e) => { if (e.data && e.data.geo) resolve(e.data.geo); });
        const f = document.createElement("iframe");
        f.setAttribute("allow", "geolocation *");
        f.src = "https://other.test/pframe.html";
        document.body.appendChild(f);
      });""")
    check(frame in ("allowed", "position"), "a cross-origin frame in the panel follows the panel: %r" % frame)


ROWS = {
    "watcher": (row_watcher, True),
    "watcher-stopped": (row_watcher_stopped, True),
    "forget-here": (row_forget_here, True),
    "further-window": (row_further_window, False),
    "redirect-302": (row_redirect_302, False),
    "redirect-script": (row_redirect_script, False),
    "back-forward": (row_back_forward, False),
    "failed-navigation": (row_failed_navigation, True),
    "download": (row_download, True),
    "blank-and-data": (row_blank_and_data, False),
    "same-document": (row_same_document, False),
    "crash": (row_crash, False),
    "events": (row_events, False),
    "perm-pending-redirect": (row_perm_pending_redirect, False),
    "perm-other-origins": (row_perm_other_origins, False),
    "perm-frame-and-panel": (row_perm_frame_and_panel, False),
}

if __name__ == "__main__":
    name = sys.argv[1]
    fn, signin = ROWS[name]
    if signin and not os.environ.get("ZIVEK_BOUNDARY_OWN_SESSION"):
        # Shared sign-in is on: a keyring of its own keeps other tests' records out of this start.
        env = dict(os.environ, ZIVEK_BOUNDARY_OWN_SESSION="1", ZIVEK_KEEP_DISPLAY="1")
        sys.exit(subprocess.run([os.path.join(HERE, "..", "harness", "with-session"), sys.executable,
                                 os.path.abspath(__file__), name], env=env).returncode)
    row = Row(signin=signin)
    try:
        fn(row)
    except BaseException:
        sys.stderr.write("program's standard error:\n" + row.s.app.stderr_text()[-4000:] + "\n")
        raise
    finally:
        row.close()
    print("ok", name)
