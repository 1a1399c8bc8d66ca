"""End-to-end: which windows and pages of the real program may call which command, and how the
dispatcher answers, from real pages served by the local platform.

    in-netns python3 test_admission.py CASE   (CASE: labels, origins, hostile, dispatch, concurrent)
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI, a display and (for "dispatch") the session's
keyring. Every page is pages/drv.html (served on every host and port), which runs script steps that
this test queues for it by name; a fresh name for every page load keeps steps from reaching a page
that is going away.
"""
import json
import os
import shutil
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from zapp import AppProcess  # noqa: E402
from zplatform import Platform  # noqa: E402
from zsteps import StepQueue, check, wait_until  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]
PAGES = os.path.join(HERE, "pages")
SPD_SAY = os.path.join(HERE, "..", "speech", "spd-say-stand-in")
PRODUCT = "Zivek-referral"
HANDOFF = "https://app.zivek.ir/api/sso/session?ticket=tkt-0000000000000001-abcdef&next=%2Fapp%2Freferral"

SETTLE = "const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: String(e)}));\n"


def refusal(command):
    return "command %s not allowed for this window and page" % command


def not_found(command):
    return "command %s not found" % command


def arg_error(command, key, problem):
    return "command %s: argument `%s` %s" % (command, key, problem)


def shown_windows(app):
    # Only mapped windows: a GTK process also owns short-lived unmapped toplevels of its own.
    return [w for w in app.windows() if w["mapped"]]


def drv(host, name, port=None, scheme="https", extra=""):
    netloc = host if port is None else "%s:%d" % (host, port)
    return "%s://%s/drv.html?w=%s%s" % (scheme, netloc, name, extra)


class Driver:
    """Queues script steps for driver pages by name; each step's outcome is a "result" report."""

    def __init__(self, platform):
        self.platform = platform
        self._names = 0
        # A short wait only: many windows poll at once here.
        self._steps = StepQueue(platform, poll=0.02)

    def fresh(self, base):
        self._names += 1
        return "%s-%d" % (base, self._names)

    def wait_loaded(self, name, timeout=30.0):
        return self.platform.wait_report(lambda r: r.get("kind") == "loaded" and r.get("w") == name, timeout)

    def queue(self, name, body):
        return self._steps.put(name, {"js": body})

    def js(self, name, body, timeout=30.0):
        """Runs body (an async function body of api and report) in the page; its value."""
        step_id = self.queue(name, body)
        r = self.platform.wait_report(lambda r: r.get("kind") == "result" and r.get("id") == step_id, timeout)
        check(r["ok"], "step in %s failed: %s" % (name, r.get("error")))
        return r["value"]

    def navigate(self, name, url, new_name):
        """The page itself moves to url (a driver page named new_name); waits for it to load."""
        self.queue(name, "location.href = %s; await new Promise(() => {});" % json.dumps(url))
        return self.wait_loaded(new_name)

    def probe(self, name, command, args=None):
        return self.js(name, SETTLE + "return await settle(api.invoke(%s, %s));"
                       % (json.dumps(command), json.dumps(args if args is not None else {})))


class Speech:
    """A recording spd-say first on PATH: every run of it leaves a record in the log."""

    def __init__(self, root):
        self.bin = os.path.join(root, "bin")
        os.makedirs(self.bin)
        shutil.copy(SPD_SAY, os.path.join(self.bin, "spd-say"))
        os.chmod(os.path.join(self.bin, "spd-say"), 0o755)
        self.log = os.path.join(root, "spd-say.log")

    def env(self):
        return {"PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"), "ZIVEK_SPD_SAY_LOG": self.log}

    def records(self):
        if not os.path.exists(self.log):
            return []
        data = open(self.log, "rb").read()
        out = []
        while data:
            head, _, rest = data.partition(b"\n")
            n = int(head)
            out.append(rest[:n].split(b"\0"))
            data = rest[n:]
        return out

    def spoken(self):
        return [r for r in self.records() if r != [b"-C"]]


class Session:
    """The real program in a temporary home with the recording spd-say and a private TMPDIR."""

    def __init__(self, platform, start_name, env=None):
        self.root = tempfile.mkdtemp(prefix="zivek-admission.")
        self.tmp = os.path.join(self.root, "tmp")
        os.makedirs(self.tmp)
        self.speech = Speech(self.root)
        self.driver = Driver(platform)
        full = {"LANG": "C", "ZIVEK_SHARED_SIGNIN": "0", "TMPDIR": self.tmp}
        full.update(self.speech.env())
        full.update(env or {})
        self.app = AppProcess(BINARY, [drv("app.zivek.ir", start_name)], env=full)
        try:
            self.driver.wait_loaded(start_name)
        except BaseException:
            self.close()
            raise

    def update_folder_exists(self):
        return os.path.exists(os.path.join(self.tmp, "zivek-update"))

    def close(self):
        self.app.cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# ---- window labels ----

# label asked of zivek_open_window -> admitted?
LABELS = [
    (None, "zivek-game", False),
    ("zivek-battle-x", "zivek-battle-x", True),
    ("zivek-battle-", "zivek-battle-", True),
    ("zivek-battle", "zivek-battle", False),
    ("private-x", "private-x", True),
    ("private-", "private-", True),
    ("Main", "Main", False),
    ("mainx", "mainx", False),
    ("zivek battle x", "zivekbattlex", False),
]


def case_labels():
    with Platform(pages=PAGES) as platform, Session(platform, "main-0") as s:
        d = s.driver
        names = {}
        for i, (asked, label, _) in enumerate(LABELS):
            name = "win-%d" % i
            names[label] = name
            args = {"url": drv("app.zivek.ir", name)}
            if asked is not None:
                args["label"] = asked
            check(d.probe("main-0", "zivek_open_window", args) == {"ok": None}, "opening %r" % asked)
            d.wait_loaded(name)

        for asked, label, admitted in LABELS:
            name = names[label]
            tts = d.probe(name, "tts_available")
            own = d.probe(name, "shell.window.label")
            if admitted:
                check("ok" in tts and isinstance(tts["ok"], bool), "%s: tts_available admitted: %r" % (label, tts))
                check(own == {"ok": label}, "%s: the window's label: %r" % (label, own))
            else:
                check(tts == {"error": refusal("tts_available")}, "%s: tts_available refused: %r" % (label, tts))
                check(own == {"error": refusal("shell.window.label")}, "%s: label read refused: %r" % (label, own))

        # A "zivek-game" window can call nothing of the application's, and nothing runs.
        game = names["zivek-game"]
        before = len(shown_windows(s.app))
        for command, args in [("tts_speak", {"text": "game"}), ("tts_stop", {}),
                              ("zivek_update_begin", {"filename": "g.AppImage"}),
                              ("zivek_open_window", {"url": drv("app.zivek.ir", "from-game"), "label": "private-g"}),
                              ("zivek_window_ctl", {"op": "close"}), ("zivek_signin_state", {}),
                              ("zivek_gate_open", {}), ("tovu_devtools", {}),
                              ("shell.event.listen", {"event": "zivek://update-progress", "handler": 1}),
                              ("shell.window.toggle_maximize", {})]:
            r = d.probe(game, command, args)
            check(r == {"error": refusal(command)}, "zivek-game: %s refused: %r" % (command, r))
        time.sleep(0.5)  # let anything wrongly started show itself
        check(s.speech.records() == [], "no spd-say ran: %r" % s.speech.records())
        check(not s.update_folder_exists(), "no download began")
        check(len(shown_windows(s.app)) == before, "no window was opened")
        check(not any(r.get("w") == "from-game" for r in platform.reports), "no page from-game loaded")

        # The window shell's own close is refused even for "main" on the app host; the program's close runs.
        check(d.probe("main-0", "shell.window.close") == {"error": refusal("shell.window.close")}, "shell close")
        battle = names["zivek-battle-x"]
        listed = d.probe(battle, "shell.webview.list")["ok"]
        check({"label": "main", "window": "main"} in listed, "main is listed: %r" % listed)
        d.queue("main-0", "await api.invoke('zivek_window_ctl', {op: 'close'});")

        def main_gone():
            listed = d.probe(battle, "shell.webview.list")["ok"]
            return all(e["label"] != "main" for e in listed)

        wait_until(main_gone, "the main window to close")


# ---- page addresses in window "main" ----

# (description, address of the driver page, admitted)
ORIGINS = [
    ("app host, driver page", lambda n: drv("app.zivek.ir", n), True),
    ("app host, the panel address", lambda n: "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12&w=" + n, True),
    ("app host, plain http", lambda n: drv("app.zivek.ir", n, scheme="http"), False),
    ("app host, port 8443", lambda n: drv("app.zivek.ir", n, port=8443), False),
    ("app host, port 443 written out", lambda n: drv("app.zivek.ir", n, port=443), True),
    ("app host in capitals", lambda n: drv("APP.ZIVEK.IR", n), True),
    ("the sign-in hand-off address", lambda n: HANDOFF + "&w=" + n, True),
    ("second platform host", lambda n: drv("web.zivek.ir", n), True),
    ("second platform host, plain http", lambda n: drv("web.zivek.ir", n, scheme="http"), False),
    ("a subdomain", lambda n: drv("sub.zivek.ir", n), True),
    ("a subdomain two labels deep", lambda n: drv("a.b.zivek.ir", n), True),
    ("a subdomain, port 8443", lambda n: drv("sub.zivek.ir", n, port=8443), False),
    ("the domain itself", lambda n: drv("zivek.ir", n), False),
    ("domain text without a dot before it", lambda n: drv("evilzivek.ir", n), False),
    ("app host as a prefix of a foreign host", lambda n: drv("app.zivek.ir.evil.test", n), False),
    ("a foreign host", lambda n: drv("other.test", n), False),
    ("back on the app host", lambda n: drv("app.zivek.ir", n, extra="#frag"), True),
]


def case_origins():
    with Platform(pages=PAGES) as platform:
        # The panel address and the hand-off address show the driver page too.
        page = open(os.path.join(PAGES, "drv.html"), "rb").read()
        for path in ("/app/referral", "/api/sso/session"):
            platform.routes[path] = lambda h: h._send(200, page, "text/html; charset=utf-8")
        with Session(platform, "o-0") as s:
            d = s.driver
            current = "o-0"
            failures = []
            for what, address, admitted in ORIGINS:
                name = d.fresh("o")
                loaded = d.navigate(current, address(name), name)
                current = name
                check(loaded["has_api"], "%s: the page API is in the top frame: %r" % (what, loaded))
                tts = d.probe(name, "tts_available")
                app = d.probe(name, "shell.app.name")
                if admitted:
                    good = "ok" in tts and isinstance(tts["ok"], bool) and app == {"ok": PRODUCT}
                else:
                    good = tts == {"error": refusal("tts_available")} and app == {"error": refusal("shell.app.name")}
                if not good:
                    failures.append("%s (%s): tts_available %r, shell.app.name %r" % (what, loaded["href"], tts, app))
            check(not failures, "admission by page address:\n  " + "\n  ".join(failures))


# ---- hostile pages ----

HOSTILE_CALLS = r"""
const big = "a".repeat(16 * 1024 * 1024);
const bytes = new Uint8Array(16 * 1024 * 1024);
const calls = {
  caps: ["TTS_STOP", {}],
  blank: ["tts_stop ", {}],
  lead: [" tts_stop", {}],
  dashes: ["zivek-update-begin", {filename: "x.AppImage"}],
  perm: ["allow-tts-speak", {text: "p"}],
  mixed: ["Tts_speak", {text: "m"}],
  devtools: ["tovu_devtools", {}],
  private_window: ["tovu_private_window", {}],
  set_options: ["tovu_set_options", {options: {}}],
  text_number: ["tts_speak", {text: 5}],
  text_null: ["tts_speak", {text: null}],
  text_absent: ["tts_speak", {lang: "fa"}],
  rate_text: ["tts_speak", {text: "r", rate: "2"}],
  rate_bool: ["tts_speak", {text: "r", rate: true}],
  lang_number: ["tts_speak", {text: "l", lang: 7}],
  args_array: ["tts_speak", ["hello"]],
  args_string: ["tts_speak", "hello"],
  raw_speak: ["tts_speak", new Uint8Array([104, 105])],
  raw_chunk: ["zivek_update_chunk", new Uint8Array([1, 2, 3]).buffer],
  total_negative: ["zivek_update_begin", {filename: "x.AppImage", total: -1}],
  total_fraction: ["zivek_update_begin", {filename: "x.AppImage", total: 1.5}],
  total_text: ["zivek_update_begin", {filename: "x.AppImage", total: "3"}],
  filename_number: ["zivek_update_begin", {filename: 7}],
  big_object: ["tts_speak", {text: "big", rate: "fast", pad: big}],
  big_raw: ["tts_speak", bytes],
  big_refused: ["TTS_SPEAK", {text: big}],
  raw_guess: ["shell.app.name", {}],
};
const out = {};
for (const [key, [command, args]] of Object.entries(calls)) out[key] = await settle(api.invoke(command, args));
return out;
"""

HOSTILE_WANT = {
    "caps": {"error": refusal("TTS_STOP")},
    "blank": {"error": refusal("tts_stop ")},
    "lead": {"error": refusal(" tts_stop")},
    "dashes": {"error": refusal("zivek-update-begin")},
    "perm": {"error": refusal("allow-tts-speak")},
    "mixed": {"error": refusal("Tts_speak")},
    "devtools": {"error": not_found("tovu_devtools")},
    "private_window": {"error": not_found("tovu_private_window")},
    "set_options": {"error": not_found("tovu_set_options")},
    "text_number": {"error": arg_error("tts_speak", "text", "must be text")},
    "text_null": {"error": arg_error("tts_speak", "text", "is missing")},
    "text_absent": {"error": arg_error("tts_speak", "text", "is missing")},
    "rate_text": {"error": arg_error("tts_speak", "rate", "must be a number")},
    "rate_bool": {"error": arg_error("tts_speak", "rate", "must be a number")},
    "lang_number": {"error": arg_error("tts_speak", "lang", "must be text")},
    "args_array": {"error": arg_error("tts_speak", "text", "cannot be read: the arguments are not a JSON object")},
    "args_string": {"error": arg_error("tts_speak", "text", "cannot be read: the arguments are not a JSON object")},
    "raw_speak": {"error": arg_error("tts_speak", "text", "cannot be read from a raw byte body")},
    "raw_chunk": {"error": arg_error("zivek_update_chunk", "data", "cannot be read from a raw byte body")},
    "total_negative": {"error": arg_error("zivek_update_begin", "total", "must be a whole number from 0")},
    "total_fraction": {"error": arg_error("zivek_update_begin", "total", "must be a whole number from 0")},
    "total_text": {"error": arg_error("zivek_update_begin", "total", "must be a whole number from 0")},
    "filename_number": {"error": arg_error("zivek_update_begin", "filename", "must be text")},
    "big_object": {"error": arg_error("tts_speak", "rate", "must be a number")},
    "big_raw": {"error": arg_error("tts_speak", "text", "cannot be read from a raw byte body")},
    "big_refused": {"error": refusal("TTS_SPEAK")},
    "raw_guess": {"ok": PRODUCT},
}

# A page's own script going around the page API: there is no script-message channel left to post into
# (calls reach the shell only through the page API's native end, which reads the caller's address itself).
RAW_POSTS = r"""
const h = window.webkit && window.webkit.messageHandlers;
return {channel: typeof (h && h.zivekShell), emit: typeof window.__zivekShellEmit};
"""

RAW_WANT = {"channel": "undefined", "emit": "undefined"}

FRAME_HOSTS = ["other.test", "sub.zivek.ir", "app.zivek.ir:8443", "evilzivek.ir"]


def case_hostile():
    with Platform(pages=PAGES) as platform, Session(platform, "h-0") as s:
        d = s.driver
        # 1. The admitted panel page: misnamed commands, the tovu_ names, wrong argument types, raw and huge payloads.
        got = d.js("h-0", SETTLE + HOSTILE_CALLS, timeout=90)
        bad = {k: (got.get(k), want) for k, want in HOSTILE_WANT.items() if got.get(k) != want}
        check(not bad, "hostile calls from the panel page (got, want): %r" % bad)

        # 2. The panel page's own script finds nothing to post into around the page API.
        raw = d.js("h-0", RAW_POSTS)
        check(raw == RAW_WANT, "no channel around the page API in the top page: %r" % raw)

        # 3. Cross-origin (and cross-port) frames inside the admitted page post into the channel directly.
        d.js("h-0", "for (const h of %s) { const f = document.createElement('iframe');"
             " f.src = 'https://' + h + '/hostile-frame.html?tag=' + encodeURIComponent(h);"
             " document.body.appendChild(f); } return null;" % json.dumps(FRAME_HOSTS))
        for host in FRAME_HOSTS:
            r = platform.wait_report(lambda r, h=host: r.get("kind") == "frame" and r.get("tag") == h)
            check(not r["has_api"], "frame %s has no page API: %r" % (host, r))
            check(r.get("parent_api") == "blocked", "frame %s cannot reach the top page's API: %r" % (host, r))
            check(not r["has_channel"], "frame %s has no channel to post into: %r" % (host, r))

        # 4. A foreign page in window "main": the same commands, through the page API and around it.
        name = d.fresh("h")
        loaded = d.navigate("h-0", drv("other.test", name), name)
        check(loaded["has_api"], "the page API is there on a foreign page too: %r" % loaded)
        for command, args in [("tts_speak", {"text": "foreign"}), ("zivek_update_begin", {"filename": "f.AppImage"}),
                              ("zivek_open_window", {"url": drv("app.zivek.ir", "from-foreign"), "label": "private-f"}),
                              ("zivek_signin_state", {}), ("tovu_set_options", {}), ("shell.app.name", {})]:
            r = d.probe(name, command, args)
            check(r == {"error": refusal(command)}, "foreign page: %s refused: %r" % (command, r))
        check(d.js(name, RAW_POSTS) == RAW_WANT, "no channel around the page API on the foreign page")

        time.sleep(0.5)  # let anything wrongly started show itself
        check(s.speech.records() == [], "no spd-say ran: %r" % s.speech.records())
        check(not s.update_folder_exists(), "no download began")
        check(not any(r.get("w") == "from-foreign" for r in platform.reports), "no window was opened")

        # Control: the same commands from the panel page do run.
        back = d.fresh("h")
        d.navigate(name, drv("app.zivek.ir", back), back)
        check(d.probe(back, "tts_speak", {"text": "control"}) == {"ok": None}, "tts_speak from the panel page")
        wait_until(lambda: any(b"control" in r for r in s.speech.spoken()), "the control text spoken")
        spoken = s.speech.spoken()
        check(len(spoken) == 1, "only the control text was spoken: %r" % spoken)
        began = d.probe(back, "zivek_update_begin", {"filename": "c.AppImage"})
        check(began == {"ok": os.path.join(s.tmp, "zivek-update", "c.AppImage")}, "update begin from the panel: %r" % began)


# ---- dispatcher: synchronous answers at once, asynchronous answers later, one answer each ----

DISPATCH_START = SETTLE + r"""
window.__order = [];
window.__settled = 0;
window.__mint = api.invoke("zivek_signin_mint", {access: "access-token-for-the-test"}).then(
    (v) => { window.__settled++; window.__order.push("mint"); return {ok: v}; },
    (e) => { window.__settled++; window.__order.push("mint"); return {error: String(e)}; });
const sync = [];
for (let i = 0; i < 20; i++) sync.push(await settle(api.invoke("tts_available")));
sync.push(await settle(api.invoke("zivek_update_begin", {filename: "d.AppImage", total: 3})));
sync.push(await settle(api.invoke("zivek_update_chunk", {data: "QUJD"})));
window.__order.push("sync");
return {sync, order: window.__order.slice()};
"""

DISPATCH_END = r"""
const mint = await window.__mint;
await new Promise((r) => setTimeout(r, 200));
return {mint, order: window.__order, settled: window.__settled};
"""


def case_dispatch():
    release = threading.Event()
    with Platform(pages=PAGES) as platform:
        def held_ticket(handler):
            # The platform keeps the sign-in job waiting until the test has seen the synchronous answers.
            release.wait(20)
            handler._send(503, b"{}")

        platform.routes["/api/sso/ticket"] = held_ticket
        with Session(platform, "d-0", env={"ZIVEK_SHARED_SIGNIN": None}) as s:
            d = s.driver
            first = d.js("d-0", DISPATCH_START)
            sync = first["sync"]
            check(all("ok" in r and isinstance(r["ok"], bool) for r in sync[:20]), "tts_available answers: %r" % sync[:20])
            check(sync[20] == {"ok": os.path.join(s.tmp, "zivek-update", "d.AppImage")}, "update begin: %r" % sync[20])
            check(sync[21] == {"ok": 3}, "update chunk: %r" % sync[21])
            check(first["order"] == ["sync"], "the sign-in answer is still pending: %r" % first["order"])
            platform.wait_request("/api/sso/ticket", timeout=20)
            release.set()
            end = d.js("d-0", DISPATCH_END)
            check(end["order"] == ["sync", "mint"], "the asynchronous answer came later: %r" % end)
            check(end["settled"] == 1, "answered once: %r" % end)
            check(end["mint"] in ({"error": "refused"}, {"error": "unavailable"}, {"error": "bad-reply"}),
                  "a platform that fails: %r" % end["mint"])
            tickets = [r for r in platform.requests if r["path"] == "/api/sso/ticket"]
            check(len(tickets) == 1, "one exchange for one call: %r" % len(tickets))
            check("[zivek-signin]" in s.app.stderr_text(), "the sign-in job logged its line")


CONCURRENT = SETTLE + r"""
const N = %(n)d;
const calls = [];
for (let i = 0; i < N; i++) {
  switch (i %% 7) {
    case 0: calls.push(["zivek_update_begin", {filename: "f" + i + ".AppImage", total: i}]); break;
    case 1: calls.push(["zivek_window_ctl", {op: "front"}]); break;
    case 2: calls.push(["zivek_window_ctl", {op: "nope-" + i}]); break;
    case 3: calls.push(["zivek_open_window", {url: "https://other.test/" + i}]); break;
    case 4: calls.push(["tovu_devtools", {}]); break;
    case 5: calls.push(["TTS_STOP", {}]); break;
    case 6: calls.push(["shell.window.label", {}]); break;
  }
}
const counts = new Array(N).fill(0);
const answers = await Promise.all(calls.map(([c, a], i) => {
  const p = api.invoke(c, a);
  p.then(() => counts[i]++, () => counts[i]++);
  return settle(p);
}));
await new Promise((r) => setTimeout(r, 300));
return {answers, counts};
"""


def case_concurrent():
    n = 350
    with Platform(pages=PAGES) as platform, Session(platform, "c-0") as s:
        got = s.driver.js("c-0", CONCURRENT % {"n": n}, timeout=60)
        folder = os.path.join(s.tmp, "zivek-update")
        want = []
        for i in range(n):
            want.append([
                {"ok": os.path.join(folder, "f%d.AppImage" % i)},
                {"ok": None},
                {"error": "zivek_window_ctl: unknown op"},
                {"error": "zivek_open_window: foreign host refused"},
                {"error": not_found("tovu_devtools")},
                {"error": refusal("TTS_STOP")},
                {"ok": "main"},
            ][i % 7])
        wrong = [(i, a, w) for i, (a, w) in enumerate(zip(got["answers"], want)) if a != w]
        check(not wrong, "each call got its own answer: %r" % wrong[:10])
        check(got["counts"] == [1] * n, "each call settled once")
        check("ended without an answer" not in s.app.stderr_text(), "no call was dropped")


CASES = {"labels": case_labels, "origins": case_origins, "hostile": case_hostile, "dispatch": case_dispatch,
         "concurrent": case_concurrent}

if __name__ == "__main__":
    if sys.argv[1] == "dispatch" and not os.environ.get("ZIVEK_ADMISSION_OWN_KEYRING"):
        # Shared sign-in is on in this case: a keyring of its own keeps records that other tests store
        # from changing where the program starts.
        import subprocess
        env = dict(os.environ, ZIVEK_ADMISSION_OWN_KEYRING="1", ZIVEK_KEEP_DISPLAY="1")
        sys.exit(subprocess.run([os.path.join(HERE, "..", "harness", "with-session"), sys.executable,
                                 os.path.abspath(__file__), "dispatch"], env=env).returncode)
    CASES[sys.argv[1]]()
    print("ok", sys.argv[1])
