"""End-to-end tests of the window shell: shell-test-host (a small program on the shell) in real WebKitGTK
windows under Xvfb, its pages served by the shell's own scheme and by the local HTTPS platform.

    in-netns python3 test_shell.py CASE
Needs ZIVEK_SHELL_HOST, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI and a display.
"""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from zapp import AppProcess  # noqa: E402
from zplatform import Platform  # noqa: E402

HOST = os.environ["ZIVEK_SHELL_HOST"]
PAGES = os.path.join(HERE, "pages")


def refusal(command):
    return "command %s not allowed for this window and page" % command


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def probe(platform, case, marker=None):
    return platform.wait_report(lambda r: r.get("kind") == "probe" and r.get("case") == case
                                and (marker is None or marker in r.get("href", "")))


def lines(app):
    return app.stdout.decode("utf-8", "replace").splitlines()


def close_all_and_exit(app):
    for w in app.windows():
        app.close_window(w["id"])
    code = app.wait_exit()
    check(code == 0, "closing the last window ends the process with 0, got %r\n%s" % (code, app.stderr_text()))


def case_calls():
    for page in ("local:probe.html?case=calls", "https://app.zivek.ir/probe.html?case=calls"):
        with Platform(pages=PAGES) as platform, AppProcess(HOST, ["main=" + page]) as app:
            r = probe(platform, "calls")
            early = r["early"]
            check(early["has_api"] == "object", "the page API is there before page scripts: %r" % early)
            check(early["init_saw"] == "object", "the page API is there before the init scripts: %r" % early)
            check(early["init_order"] == ["init-1", "init-2"], "init scripts in order: %r" % early)
            want = {
                "echo": {"ok": {"x": 1, "s": "\u062f\u0639\u0648\u062a"}},
                "async": {"ok": "async-ok"},
                "error": {"error": "echo failed"},
                "drop": {"error": "command test.drop ended without an answer"},
                "twice": {"ok": "first"},
                "unhandled": {"error": "command test.unhandled not found"},
                "missing_arg": {"error": "command test.emit: argument `event` is missing"},
                "raw": {"ok": "hi"},
                "label": {"ok": "main"},
                "name": {"ok": "Shell-test"},
                "title": {"ok": "shell test main"},
                "not_core": {"error": refusal("shell.window.close")},
                "not_text": {"error": "the command name must be text"},
            }
            for key, value in want.items():
                check(r.get(key) == value, "%s on %s: got %r, want %r" % (key, page, r.get(key), value))
            for i, (short, text) in enumerate(r["forms"]):
                # The fourth holds a lone surrogate, which JSON text cannot carry: refused either way.
                check(short == text and ("ok" in short) == (i != 3),
                      "plain arguments reach the command as JSON text would: %r / %r" % (short, text))
            first = r["forms"][0][0]["ok"]
            check(first["nul"] == ["string", '"a\\u0000b"'] and len(first["long"][1]) == 70002, "texts whole: %r"
                  % {k: v for k, v in first.items() if k != "long"})
            numbers = r["forms"][1][0]["ok"]
            check(numbers["n"][0] == "unsigned" and numbers["neg"][0] == "integer" and numbers["negz"] == ["unsigned", "0"]
                  and numbers["f"] == ["number", "1.5"], "number types: %r" % numbers)
            out = lines(app)
            check(out.count("SETUP") == 1 and out.index("SETUP") == 0, "setup once, first: %r" % out)
            check("POSTED" in out and out.index("POSTED") > out.index("SETUP"), "queued work after setup: %r" % out)
            close_all_and_exit(app)


def case_admission():
    windows = {
        "main": ("https://app.zivek.ir/probe.html?case=admission&w=main", True),
        "grant-local": ("local:probe.html?case=admission&w=grant-local", True),
        "other": ("local:probe.html?case=admission&w=other", False),             # label not granted
        "grant-web": ("https://web.zivek.ir/probe.html?case=admission&w=grant-web", False),  # host not granted
        "grant-http": ("http://app.zivek.ir/probe.html?case=admission&w=grant-http", False),  # not https
        "grant-port": ("https://app.zivek.ir:8443/probe.html?case=admission&w=grant-port", False),  # port
    }
    args = ["%s=%s" % (label, page) for label, (page, _) in windows.items()]
    with Platform(pages=PAGES) as platform, AppProcess(HOST, args) as app:
        for label, (_, admitted) in windows.items():
            r = probe(platform, "admission", "w=" + label)
            if admitted:
                check(r["echo"] == {"ok": {"v": 1}} and r["label"] == {"ok": label}, "%s admitted: %r" % (label, r))
            else:
                check(r["echo"] == {"error": refusal("test.echo")}, "%s refused: %r" % (label, r))
                check(r["label"] == {"error": refusal("shell.window.label")}, "%s refused: %r" % (label, r))
        close_all_and_exit(app)


def case_frames():
    with Platform(pages=PAGES) as platform, AppProcess(HOST, ["main=local:probe.html?case=frames"]) as app:
        r = probe(platform, "frames")
        # Calls reach the shell only through the page API's native end: no message channel is left to
        # post into around it (the key that guarded the old channel is gone with it).
        check(r.get("channel") == "undefined", "no script-message channel in the top frame: %r" % r)
        sub = r.get("sub") or {}
        check(sub.get("has_api") is False and sub.get("init_saw") is None, "no scripts in a sub-frame: %r" % sub)
        check(sub.get("channel") == "undefined", "no channel in a sub-frame: %r" % sub)
        check(r.get("top_still") == {"ok": {"after": True}}, "the top frame still calls: %r" % r)
        close_all_and_exit(app)


def case_events():
    with Platform(pages=PAGES) as platform, AppProcess(HOST, ["main=local:probe.html?case=events"]) as app:
        r = probe(platform, "events")
        seen = r.get("seen") or []
        check([(e["event"], e["payload"]) for e in seen] == [("test-event", {"n": 1}), ("test-done", "bye")],
              "events reach listeners, not after unlisten: %r" % r)
        check(r.get("unlisten") is None and r.get("emit2") == {"ok": None}, "unlisten and emit answer: %r" % r)
        check(r.get("emit_function") == "undefined", "no delivery function a page could fake events with: %r" % r)
        check(r.get("page_emit") == {"ok": None}, "a page emits: %r" % r)
        deadline = time.monotonic() + 10
        while 'NATIVE native-seen {"from":"page"}' not in lines(app) and time.monotonic() < deadline:
            time.sleep(0.05)
        check('NATIVE native-seen {"from":"page"}' in lines(app), "a native listener hears the page: %r" % lines(app))
        close_all_and_exit(app)


def case_scheme():
    with Platform(pages=PAGES) as platform, AppProcess(HOST, ["main=local:probe.html?case=scheme"]) as app:
        r = probe(platform, "scheme")
        check(r["href"] == "zivek-asset://localhost/probe.html?case=scheme", "own page address: %r" % r)
        check(r["early"]["has_api"] == "object", "the own page runs its scripts: %r" % r)
        close_all_and_exit(app)


def case_exit():
    with Platform(pages=PAGES), AppProcess(HOST, ["main=local:probe.html?case=exit"]) as app:
        code = app.wait_exit()
        check(code == 7, "App::exit(7) ends the process with 7, got %r\n%s" % (code, app.stderr_text()))


def case_window():
    with Platform(pages=PAGES), AppProcess(HOST, ["--styled", "main=local:probe.html?case=admission"]) as app:
        win = app.wait_window(lambda w: w["mapped"] and w["title"] == "shell test main")
        check((win["width"], win["height"]) == (640, 480), "inner size: %r" % win)
        check((win["min_width"], win["min_height"]) == (300, 200), "minimum size: %r" % win)
        check(not win["decorated"] and not win["maximized"], "undecorated, not maximized: %r" % win)
        app.close_window(win["id"])
        code = app.wait_exit()
        check(code == 0, "exit status %r" % code)
        out = lines(app)
        check("EVENT main close-requested" in out and "EVENT main destroyed" in out, "window events: %r" % out)
        check(out.index("EVENT main close-requested") < out.index("EVENT main destroyed"), "event order: %r" % out)


def case_setup_fails():
    with AppProcess(HOST, ["main=local:probe.html", "main=local:probe.html"]) as app:
        code = app.wait_exit()
        check(code < 0 or code == 134, "the failed setup aborts: %r" % code)
        check("the setup step failed: a window with the label main already exists" in app.stderr_text(),
              "setup failure message: %r" % app.stderr_text())


def case_second_process():
    # No unique-application registration: a second process runs on its own beside the first.
    with Platform(pages=PAGES), AppProcess(HOST, ["main=local:probe.html?case=admission"]) as one, \
            AppProcess(HOST, ["main=local:probe.html?case=admission"]) as two:
        one.wait_window(lambda w: w["mapped"])
        two.wait_window(lambda w: w["mapped"])
        close_all_and_exit(two)
        check(one.proc.poll() is None, "the first process still runs")
        close_all_and_exit(one)


CASES = {"calls": case_calls, "admission": case_admission, "frames": case_frames, "events": case_events,
         "scheme": case_scheme, "exit": case_exit, "window": case_window, "setup-fails": case_setup_fails,
         "second-process": case_second_process}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
    print("ok", sys.argv[1])
