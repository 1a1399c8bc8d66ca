"""End-to-end: web-permission requests from real pages in the real program's main window.

    in-netns python3 test_permissions.py CASE     (CASE: hosts)
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI and a display (DISPLAY).

The window has no camera or microphone here, so WebKit ends such requests before asking; those are
covered by permissions_webview_test with WebKit's mock capture devices.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from zapp import AppProcess  # noqa: E402
from zplatform import Platform  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def case_hosts():
    with Platform(pages=os.path.join(HERE, "pages")) as platform, \
            AppProcess(BINARY, ["https://app.zivek.ir/app/referral"],
                       env={"LANG": "C", "ZIVEK_SHARED_SIGNIN": "0"}):
        def outcome(href):
            return platform.wait_report(lambda r: r.get("kind") == "permissions" and r.get("href") == href)

        panel = outcome("https://app.zivek.ir/app/referral")
        check(panel["geolocation"] in ("allowed", "position"), "position on the start host: %r" % panel)
        check(panel["frame"] in ("allowed", "position"), "a frame of another host follows its top page: %r" % panel)
        check(panel["notification"] == "denied", "notifications are denied on the start host: %r" % panel)

        port = outcome("https://app.zivek.ir:8443/perm.html?next=https%3A%2F%2Fweb.zivek.ir%2Fperm.html")
        check(port["geolocation"] == "denied", "the start host on another port is another origin: %r" % port)
        check(port["notification"] == "denied", "notifications denied: %r" % port)

        other = outcome("https://web.zivek.ir/perm.html")
        check(other["geolocation"] == "denied", "position on another host: %r" % other)
        check(other["frame"] == "denied", "a frame follows its top page on another host too: %r" % other)
        check(other["notification"] == "denied", "notifications denied: %r" % other)


CASES = {"hosts": case_hosts}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
