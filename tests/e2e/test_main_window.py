"""End-to-end: the real program opens the window "main" on the local platform.

    in-netns python3 test_main_window.py CASE     (CASE: default, persian, foreign-arg, no-display)
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI and a display (DISPLAY).
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from zapp import AppProcess  # noqa: E402
from zplatform import Platform  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]
PANEL = "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12"
PERSIAN = "\u062F\u0639\u0648\u062A \u0648 \u062F\u0631\u0622\u0645\u062F"


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def run_window_case(args, env, want_title, want_panel_url, want_lang, want_href):
    with Platform(pages=os.path.join(HERE, "pages")) as platform, AppProcess(BINARY, args, env=env) as app:
        globals_ = platform.wait_report(lambda r: r.get("kind") == "globals")
        check(globals_["panel_url"] == want_panel_url, "panel url before the first script: %r" % globals_)
        check(globals_["boot_lang"] == want_lang, "boot language before the first script: %r" % globals_)
        check(globals_["href"] == want_href, "the page opened: %r" % globals_)
        check(globals_["has_page_api"], "the page API is there before page scripts")
        check(globals_.get("title") == want_title, "title through the page API: %r" % globals_)
        check(globals_.get("label") == "main", "label: %r" % globals_)

        for origin in ("same", "cross"):
            frame = platform.wait_report(lambda r, o=origin: r.get("kind") == "frame" and r.get("from") == o)
            check(frame["panel_url"] is None and frame["boot_lang"] is None,
                  "a sub-frame does not get the initialization script: %r" % frame)
            check(not frame["own_page_api"], "a sub-frame has no page API of its own: %r" % frame)

        win = app.wait_window(lambda w: w["mapped"] and w["title"] == want_title)
        check(win["maximized"], "the main window is maximized from creation: %r" % win)
        check(win["min_width"] == 480 and win["min_height"] == 360, "minimum size 480x360: %r" % win)
        shown = [w for w in app.windows() if w["mapped"]]
        check(len(shown) == 1, "exactly one window shown: %r" % shown)

        app.close_window(win["id"])
        code = app.wait_exit()
        check(code == 0, "closing the last window ends the process with 0, got %r\n%s" % (code, app.stderr_text()))


def case_default():
    run_window_case([], {"LANG": "C", "ZIVEK_SHARED_SIGNIN": "0"}, "Refer & Earn", PANEL, "", PANEL)


def case_persian():
    arg = "https://APP.zivek.ir/app/referral?tab=2"
    run_window_case([arg], {"LANG": "fa_IR.UTF-8", "ZIVEK_SHARED_SIGNIN": "0"}, PERSIAN, arg, "fa",
                    "https://app.zivek.ir/app/referral?tab=2")


def case_foreign_arg():
    run_window_case(["https://other.test/app/referral", "https://app.zivek.ir/x"],
                    {"LANG": "en_US.UTF-8", "ZIVEK_SHARED_SIGNIN": "0"}, "Refer & Earn", PANEL, "en", PANEL)


def case_no_display():
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env["ZIVEK_SHARED_SIGNIN"] = "0"
    proc = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=60)
    check(proc.returncode < 0 or proc.returncode == 134, "stops (aborts) without a display: %r" % proc.returncode)
    check("error while running zivek desktop shell: " in proc.stderr, "the stop message: %r" % proc.stderr)


CASES = {"default": case_default, "persian": case_persian, "foreign-arg": case_foreign_arg,
         "no-display": case_no_display}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
    print("ok", sys.argv[1])
