"""End-to-end: zivek_window_ctl and zivek_open_window called by real pages in real windows.

    in-netns python3 test_window_commands.py CASE     (CASE: ctl, open, second)
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI, Xvfb and openbox. Each case runs on an X display
of its own with a real window manager, so that maximize and full screen are really carried out; the
window state is read from the X server as the window manager sees it.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, HERE)
from zapp import AppProcess  # noqa: E402
from zdriver import PAGES, PANEL, PERSIAN_PRODUCT, Driver, check, driver_url, private_desktop, wait_until  # noqa: E402
from zplatform import Platform  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]
ENV = {"LANG": "C", "ZIVEK_SHARED_SIGNIN": "0"}
UNKNOWN_OP = "zivek_window_ctl: unknown op"
FOREIGN = "zivek_open_window: foreign host refused"
BAD_ADDRESS = "zivek_open_window: bad address"


def window_titled(app, title):
    """The one mapped X window with this title, once it is there."""
    def probe():
        found = [w for w in app.windows() if w["title"] == title and w["mapped"]]
        return found[0] if len(found) == 1 else None
    return wait_until(probe, "a window titled %r; have %r" % (title, app.windows()))


def settled(app, title, want, what):
    """Waits until the window titled title shows every key of want; that window."""
    def probe():
        for w in app.windows():
            if w["title"] == title and all(w.get(k) == v for k, v in want.items()):
                return w
        return None
    try:
        return wait_until(probe, what)
    except AssertionError:
        raise AssertionError("%s: want %r, have %r" % (what, want, [w for w in app.windows() if w["title"] == title]))


def centred(app, title, width, height, what):
    """Waits until the window titled title is neither maximized nor full screen, has the inner size
    width x height, and its frame's corner lies where that size is centred in the work area."""
    def probe():
        for w in app.windows():
            if w["title"] != title or w["maximized"] or w["fullscreen"]:
                continue
            ax, ay, aw, ah = w["workarea"]
            if (w["width"], w["height"], w["frame_x"], w["frame_y"]) == (
                    width, height, ax + (aw - width) // 2, ay + (ah - height) // 2):
                return w
        return None
    try:
        return wait_until(probe, what)
    except AssertionError:
        raise AssertionError("%s: want %d x %d centred, have %r"
                             % (what, width, height, [w for w in app.windows() if w["title"] == title]))


def case_ctl():
    with private_desktop(), Platform(pages=PAGES) as platform:
        driver = Driver(platform)
        with AppProcess(BINARY, [driver_url("main")], env=ENV) as app:
            driver.wait_loaded("main")
            title = "Refer & Earn"
            settled(app, title, {"mapped": True, "maximized": True}, "the main window opens maximized")

            # "size" leaves full screen and the maximized state, takes the size (the defaults when none is
            # given, at least the main window's minimum of 480 x 360) and centres the window on that size in
            # the work area, as the window manager placed it. Each row: a state to start from, the
            # arguments, the inner size and centred place that follow.
            for before, args, w, h in (
                    (None, {}, 1280, 800),                    # opened maximized: the defaults
                    (None, {"width": 100, "height": 100}, 480, 360),
                    (None, {"width": 1000, "height": 700}, 1000, 700),
                    (None, {"width": 1000.5}, 1001, 800),
                    (None, {"width": 480, "height": 360}, 480, 360),
                    (None, {}, 1280, 800),                    # back from a smaller size
                    ("maximize", {}, 1280, 800),              # un-maximizing restores 1280 x 800 already
                    ("maximize", {"width": 900, "height": 600}, 900, 600),
                    ("fullscreen", {"width": 800, "height": 600}, 800, 600)):
                if before:
                    driver.ok("main", "zivek_window_ctl", {"op": before})
                    settled(app, title, {{"maximize": "maximized"}.get(before, before): True}, before)
                check(driver.ok("main", "zivek_window_ctl", dict(args, op="size")) is None, "size answers null")
                centred(app, title, w, h, "size %r after %s" % (args, before))

            driver.ok("main", "zivek_window_ctl", {"op": "frameless"})
            settled(app, title, {"decorated": False}, "frameless")
            driver.ok("main", "zivek_window_ctl", {"op": "framed"})
            settled(app, title, {"decorated": True}, "framed")

            driver.ok("main", "zivek_window_ctl", {"op": "maximize"})
            settled(app, title, {"maximized": True}, "maximize")

            driver.ok("main", "zivek_window_ctl", {"op": "fullscreen"})
            settled(app, title, {"fullscreen": True}, "fullscreen")
            # From full screen (and maximized underneath), "size" leaves both before it resizes.
            driver.ok("main", "zivek_window_ctl", {"op": "size", "width": 800, "height": 600})
            centred(app, title, 800, 600, "size from full screen and maximized")

            check(driver.ok("main", "zivek_window_ctl", {"op": "front"}) is None, "front answers null")
            wait_until(lambda: driver.ok("main", "shell.window.is_focused") is True, "front focuses the window")

            # Words that are not operations change nothing and answer the one text.
            for op in ("Size", "size ", " size", "resizes", "", "close\n", "FULLSCREEN"):
                check(driver.error("main", "zivek_window_ctl", {"op": op}) == UNKNOWN_OP, "op %r" % op)
            settled(app, title, {"mapped": True, "width": 800, "height": 600, "decorated": True,
                                 "maximized": False, "fullscreen": False}, "bad ops change nothing")
            # A missing or ill-typed op is the shell's argument error, before the body runs.
            for args in ({}, {"op": 5}, {"op": "size", "width": "wide"}):
                text = driver.error("main", "zivek_window_ctl", args)
                check(text and text != UNKNOWN_OP, "argument error for %r: %r" % (args, text))

            # "close" closes the calling window as its close button would; it was the last one.
            driver.call_nowait("main", "zivek_window_ctl", {"op": "close"})
            code = app.wait_exit()
            check(code == 0, "closing the last window ends the program with 0, got %r\n%s" % (code, app.stderr_text()))


def case_open():
    with private_desktop(), Platform(pages=PAGES) as platform:
        driver = Driver(platform)
        with AppProcess(BINARY, [driver_url("main")], env=ENV) as app:
            driver.wait_loaded("main")
            window_titled(app, "Refer & Earn")

            # Addresses are judged before anything else; a refused one raises no window, not even "main".
            for url, text in (("http://app.zivek.ir/app/referral/driver?w=x", FOREIGN),
                              ("https://other.test/app/referral/driver?w=x", FOREIGN),
                              ("https://sub.zivek.ir/app/referral/driver?w=x", FOREIGN),
                              ("https://app.zivek.ir.evil.test/app/referral/driver?w=x", FOREIGN),
                              ("not an address", BAD_ADDRESS),
                              ("https://", BAD_ADDRESS)):
                check(driver.error("main", "zivek_open_window", {"url": url, "label": "main"}) == text, url)
            check(len(app.windows()) == 1, "refused addresses open nothing: %r" % app.windows())

            # A label that is cut down, a title, and a size clamped up to the least.
            check(driver.ok("main", "zivek_open_window", {"url": driver_url("abc"), "label": "a b/c", "title": "T1",
                                                          "width": 200, "height": 200}) is None, "open answers null")
            loaded = driver.wait_loaded("abc")
            check(loaded["panel_url"] == PANEL and loaded["boot_lang"] is None,
                  "a further window gets the panel address and no boot language: %r" % loaded)
            check(loaded["desktop"], "and the bridge script: %r" % loaded)
            settled(app, "T1", {"mapped": True, "width": 480, "height": 360, "decorated": True,
                                "maximized": False}, "the window of label abc")
            # Its label "abc" is none that the capability tables admit: its page can call nothing.
            check(driver.error("abc", "zivek_window_ctl", {"op": "maximize"}) != UNKNOWN_OP, "abc refused")
            check(not driver.call("abc", "tts_available")["ok"], "abc cannot even ask for speech")

            # No label and no title: "zivek-game" with the product word as title, default size; refused too.
            driver.ok("main", "zivek_open_window", {"url": driver_url("game"), "label": "\u00e9\u00e0"})
            driver.wait_loaded("game")
            settled(app, PERSIAN_PRODUCT, {"mapped": True, "width": 1280, "height": 800}, "the zivek-game window")
            check(not driver.call("game", "shell.window.label")["ok"], "a zivek-game window can call nothing")

            # An admitted further window: its own label, an empty title, its size.
            driver.ok("main", "zivek_open_window", {"url": driver_url("b1"), "label": "zivek-battle-1",
                                                    "title": "", "width": 900.4, "height": 650})
            driver.wait_loaded("b1")
            check(driver.ok("b1", "shell.window.label") == "zivek-battle-1", "label zivek-battle-1")
            check(driver.ok("b1", "shell.window.title") == "", "an empty title stays empty")
            check(driver.ok("b1", "shell.window.inner_size") in ([900, 650], {"width": 900, "height": 650}),
                  "inner size 900x650: %r" % driver.ok("b1", "shell.window.inner_size"))
            # zivek_window_ctl works on the calling window only.
            driver.ok("b1", "zivek_window_ctl", {"op": "frameless"})
            wait_until(lambda: driver.ok("b1", "shell.window.is_decorated") is False, "b1 frameless")
            check(driver.ok("main", "shell.window.is_decorated") is True, "main keeps its frame")
            driver.ok("b1", "zivek_window_ctl", {"op": "size", "width": 100, "height": 100})
            wait_until(lambda: driver.ok("b1", "shell.window.inner_size") in ([320, 240], {"width": 320, "height": 240}),
                       "a window without a minimum takes the least size of 320 x 240")
            driver.ok("b1", "zivek_window_ctl", {"op": "size", "width": 900.4, "height": 650})
            wait_until(lambda: driver.ok("b1", "shell.window.inner_size") in ([900, 650], {"width": 900, "height": 650}),
                       "b1 back to 900 x 650")

            # Another port of the panel host is still the panel host.
            driver.ok("main", "zivek_open_window", {"url": "https://app.zivek.ir:8443/app/referral/driver?w=port",
                                                    "label": "private-port", "title": "on 8443"})
            driver.wait_loaded("port")
            window_titled(app, "on 8443")

            # The same label again raises that window and leaves its page alone, whatever the address.
            count = len(app.windows())
            driver.ok("main", "zivek_open_window", {"url": driver_url("other"), "label": "zivek-battle-1",
                                                    "title": "ignored", "width": 500, "height": 500})
            driver.ok("main", "zivek_open_window", {"url": driver_url("other2"), "label": "main"})
            check(driver.ok("b1", "shell.window.title") == "", "title unchanged")
            check(driver.ok("b1", "shell.window.inner_size") in ([900, 650], {"width": 900, "height": 650}),
                  "size unchanged")
            check(len(driver.loads("b1")) == 1 and not driver.loads("other") and not driver.loads("other2"),
                  "no page was opened or reloaded: %r" % [r for r in platform.reports if r.get("kind") == "loaded"])
            check(len(app.windows()) == count, "no window was added: %r" % app.windows())

            # With the main window closed, the label "main" builds a new window of that label.
            app.close_window(window_titled(app, "Refer & Earn")["id"])
            wait_until(lambda: not [w for w in app.windows() if w["title"] == "Refer & Earn"], "main closed")
            driver.ok("b1", "zivek_open_window", {"url": driver_url("main2"), "label": "main", "title": "again"})
            driver.wait_loaded("main2")
            check(driver.ok("main2", "shell.window.label") == "main", "a new window labelled main")

            # The window without a title is not listed by the X helper: it closes itself, before the
            # others are closed.
            driver.call_nowait("b1", "zivek_window_ctl", {"op": "close"})
            wait_until(lambda: all(v["label"] != "zivek-battle-1" for v in driver.ok("main2", "shell.webview.list")),
                       "b1 to close itself")
            for w in list(app.windows()):
                app.close_window(w["id"])
            code = app.wait_exit()
            check(code == 0, "the program ends with 0 once every window is closed, got %r\n%s"
                  % (code, app.stderr_text()))


def case_second():
    """zivek_open_app_window starts the program's own executable again with the normalised address, and
    hands it the standard streams and no other descriptor. The program runs from a copy over which, once
    it runs, a stand-in is bind-mounted (the test has a mount namespace of its own): the running program
    still names the copy as its executable, and what it starts is the stand-in, which reports what it
    was given."""
    # The copy stays inside the build tree, so that it finds the build tree's web-process extension.
    work = tempfile.mkdtemp(prefix="zivek-second.", dir=os.path.dirname(BINARY))
    exe = os.path.join(work, "zivek-referral")
    report = os.path.join(work, "report.json")
    shutil.copy2(BINARY, exe)
    mounted = False
    try:
        with private_desktop(), Platform(pages=PAGES) as platform:
            driver = Driver(platform)
            with AppProcess(exe, [driver_url("main")], env=dict(ENV, ZIVEK_FD_REPORT=report)) as app:
                driver.wait_loaded("main")
                subprocess.run(["mount", "--bind", os.environ["ZIVEK_FD_REPORT_BIN"], exe], check=True)
                mounted = True

                # Refused addresses start nothing.
                for url, text in (("http://app.zivek.ir/app/referral", "foreign host refused"),
                                  ("https://other.test/app/referral", "foreign host refused"),
                                  ("not an address", "bad address")):
                    check(driver.error("main", "zivek_open_app_window", {"url": url}) == text, url)

                check(driver.ok("main", "zivek_open_app_window",
                                {"url": "https://APP.Zivek.IR:443/app/referral?sv=2#top"}) is None, "answers null")
                got = json.loads(wait_until(lambda: os.path.exists(report) and open(report).read(),
                                            "the second instance to start"))
                check(got["argv"] == [exe, "https://app.zivek.ir/app/referral?sv=2#top"],
                      "started as itself with the normalised address: %r" % got["argv"])
                ours = {fd: os.readlink("/proc/%d/fd/%d" % (app.pid, fd)) for fd in (0, 1, 2)}
                check(got["fds"] == [[fd, ours[fd]] for fd in (0, 1, 2)],
                      "only the program's standard streams reach it: %r (the program's: %r)" % (got["fds"], ours))
                app.close_window(window_titled(app, "Refer & Earn")["id"])
                check(app.wait_exit() == 0, "the program ends with 0\n%s" % app.stderr_text())
    finally:
        if mounted:
            subprocess.run(["umount", exe], check=False)
        shutil.rmtree(work, ignore_errors=True)


CASES = {"ctl": case_ctl, "open": case_open, "second": case_second}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
    print("ok", sys.argv[1])
