"""End-to-end: the desktop bridge in the real program's main window.

    in-netns python3 test_bridge.py CASE     (CASE: speech, silent, scope, bounce, counter)
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI and a display (DISPLAY).

speech: the panel page posts a table of speech messages from itself and from frames of trusted and
untrusted origins; a recording stand-in for spd-say, first on the search path, shows what reached it.
"""
import json
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from zapp import AppProcess  # noqa: E402
from zplatform import Platform  # noqa: E402
from zsteps import check, wait_until  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]
PAGES = os.path.join(HERE, "pages")
STAND_IN = os.path.join(HERE, "..", "speech", "spd-say-stand-in")
PANEL = "https://app.zivek.ir/app/referral"


def children(pid):
    """(pid, name, state) of the processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[1] == str(pid):
            out.append((int(entry), name, fields[0]))
    return out


def read_calls(log):
    """Every recorded spd-say call: a list of argument lists, in the order they were written."""
    calls = []
    if not os.path.exists(log):
        return calls
    with open(log, "rb") as f:
        data = f.read()
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        size = int(data[pos:nl])
        payload = data[nl + 1:nl + 1 + size]
        pos = nl + 1 + size
        calls.append([a.decode("utf-8") for a in payload.split(b"\0")] if payload else [])
    return calls


class SpeechBin:
    """A directory first on the program's search path, with `which` and, optionally, the stand-in."""

    def __init__(self, with_spd_say):
        self.dir = tempfile.mkdtemp(prefix="zivek-bridge-bin.")
        self.log = os.path.join(self.dir, "calls.log")
        os.symlink(shutil.which("which") or "/usr/bin/which", os.path.join(self.dir, "which"))
        if with_spd_say:
            shutil.copy(STAND_IN, os.path.join(self.dir, "spd-say"))
        self.env = {"PATH": self.dir + ":/usr/bin:/bin", "ZIVEK_SPD_SAY_LOG": self.log}

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def start(case, extra_env=None, query=""):
    env = {"LANG": "C", "ZIVEK_SHARED_SIGNIN": "0"}
    env.update(extra_env or {})
    return AppProcess(BINARY, ["%s?case=%s%s" % (PANEL, case, query)], env=env)


def speak(text, lang="fa", rate="0"):
    return ["-r", rate, "-l", lang, "--", text]


TRUSTED = ["https://sub.zivek.ir", "https://a.b.zivek.ir", "https://zivek.ir:8443", "https://localhost:8443",
           "https://127.0.0.1"]
UNTRUSTED = ["https://evilzivek.ir", "https://app.zivek.ir.evil.test", "https://other.test", "null"]

EXPECTED_SPEAKS = [
    speak("s-basic"),
    speak("s-en", "en", "50"),
    speak("s-emptylang", ""),
    speak("s-underscore", ""),
    speak("s-persian \u0633\u0644\u0627\u0645"),
    speak("s-langnum"),             # lang not a text: fa-IR; rate given as text: 1.0
    speak("s-rate2", rate="100"),
    speak("s-rate0"), speak("s-rateneg"), speak("s-rate25"), speak("s-ratenan"), speak("s-rateinf"),
    speak("s-rate005", rate="-90"),  # passed on unchanged, clamped by the command
    speak("s-rate0125", rate="-88"),
    speak("s-trim"),
    speak("-C s-dash"),             # an option-like text stays the text
    speak("--help"),
    speak("s-nulb"),
    speak("b" * 398),               # 500 units cut to 400, then the 2 leading blanks trimmed
    speak("m" * 400),               # 1 MiB cut to 400
    speak("c" * 399),               # the cut does not leave half of a surrogate pair
    speak("s-extra", "de"),
] + [speak("frame " + origin, rate="25") for origin in TRUSTED] + [speak("s-marker-end")]


def case_speech():
    bin_ = SpeechBin(with_spd_say=True)
    try:
        with Platform(pages=PAGES) as platform, start("speech", bin_.env) as app:
            result = platform.wait_report(lambda r: r.get("kind") in ("speech", "failed"), timeout=60)
            check(result["kind"] == "speech", "the page ran its table: %r" % result)
            check(result["errors"] == [], "nothing thrown into the page: %r" % result["errors"])
            check(all(result["installed"].values()), "both halves installed: %r" % result["installed"])
            check(result["first"] == 1 and result["second"] == 1 and result["last"] == 1,
                  "each ping from the page gets exactly one pong: %r" % result)
            check(result["pongs_here"] == 3, "no other pong reached the page: %r" % result)
            check(set(result["pong_origins"]) == {"https://app.zivek.ir"}, "pongs come from the page's origin")
            by_origin = {f["origin"]: f["pongs"] for f in result["frames"]}
            check(set(by_origin) == set(TRUSTED + UNTRUSTED), "every frame answered: %r" % by_origin)
            for origin in TRUSTED:
                check(by_origin[origin] == 1, "a trusted frame gets one pong: %s %r" % (origin, by_origin))
            for origin in UNTRUSTED:
                check(by_origin[origin] == 0, "an untrusted frame gets none: %s %r" % (origin, by_origin))

            # Every speaker the marker's call was started after has written its record and ended, and
            # none is left as a zombie: finished speakers are reaped.
            wait_until(lambda: any(c[-1:] == ["s-marker-end"] for c in read_calls(bin_.log)), "the last speech")
            wait_until(lambda: not [c for c in children(app.pid) if c[1] in ("spd-say", "which")],
                       "no speech process left (running or zombie): %r" % children(app.pid))
            calls = read_calls(bin_.log)
            stops = [c for c in calls if c == ["-C"]]
            speaks = [c for c in calls if c != ["-C"]]
            check(sorted(speaks) == sorted(EXPECTED_SPEAKS),
                  "spoken: missing %r, unexpected %r" % ([s for s in EXPECTED_SPEAKS if s not in speaks],
                                                         [s for s in speaks if s not in EXPECTED_SPEAKS]))
            # One stop before each speech and one for the stop message sent once speech was known;
            # the stop sent before the probe did nothing.
            check(len(stops) == len(EXPECTED_SPEAKS) + 1, "stop requests: %d" % len(stops))
    finally:
        bin_.cleanup()


def case_silent():
    if os.path.exists("/usr/bin/spd-say") or os.path.exists("/bin/spd-say"):
        print("spd-say is installed on this machine; the case needs a search path without it")
        return
    bin_ = SpeechBin(with_spd_say=False)
    try:
        with Platform(pages=PAGES) as platform, start("silent", bin_.env):
            result = platform.wait_report(lambda r: r.get("kind") in ("silent", "failed"))
            check(result.get("available") is False, "tts_available answers false: %r" % result)
            check(result["pongs_here"] == 0, "no pong without native speech: %r" % result)
            check(result["errors"] == [], "nothing thrown into the page: %r" % result["errors"])
            check(read_calls(bin_.log) == [], "nothing run")
    finally:
        bin_.cleanup()


def case_scope():
    with Platform(pages=PAGES) as platform, start("scope"):
        result = platform.wait_report(lambda r: r.get("kind") in ("scope", "failed"))
        check(result["kind"] == "scope", "the page ran its table: %r" % result)
        check(result["installed"]["scope_target"], "__zvScopeTarget is defined")
        check(result["wrong"] == [], "scopeTarget rows that differ: %r" % result["wrong"])
        check(result["odd"] == ["", "", "", ""], "odd inputs give the empty text: %r" % result["odd"])
        check(result["errors"] == [], "nothing thrown into the page: %r" % result["errors"])


def panel_reports(platform, step):
    return platform.wait_report(lambda r: r.get("kind") == "panel" and r.get("step") == step)


def record_n(report):
    return json.loads(report["record"])["n"]


def case_bounce():
    with Platform(pages=PAGES) as platform, start("bounce"):
        start_url = PANEL + "?case=bounce"
        first = panel_reports(platform, None)
        check(first["record"] is None, "no bounce record at the first load: %r" % first)
        # "/" is the launcher: the guard sent the window back, leaving one bounce in the record.
        back = panel_reports(platform, "1")
        check(back["href"] == start_url, "bounced back to the start address: %r" % back)
        check(record_n(back) == 1, "first bounce recorded: %r" % back)
        check(any(r["path"] == "/" for r in platform.requests), "the launcher was loaded")
        # Three bounces within 15 s: the fourth is not made and the record stays.
        stayed = platform.wait_report(lambda r: r.get("kind") == "launcher" and r.get("step") == "2")
        check(stayed["href"] == "https://app.zivek.ir/home", "left on the launcher: %r" % stayed)
        check(record_n(stayed) == 3, "the record is not changed when no bounce is made: %r" % stayed)
        third = panel_reports(platform, "3")
        check(record_n(third) == 3, "two earlier bounces allow a third: %r" % third)
        fresh = panel_reports(platform, "4")
        check(record_n(fresh) == 1, "15 s after the last bounce the count starts again: %r" % fresh)
        other = platform.wait_report(lambda r: r.get("kind") == "launcher" and r.get("step") == "5")
        check(other["href"] == "https://app.zivek.ir/app/other", "another panel reached from this one stays")
        kept = platform.wait_report(lambda r: r.get("kind") == "launcher" and r.get("step") == "6")
        check(kept["href"] == "https://app.zivek.ir/?next=%2Fapp%2Fother", "a sign-in route stays: %r" % kept)
        last = panel_reports(platform, "7")
        check(last["href"] == start_url, "another panel reached from the launcher goes back: %r" % last)
        check(record_n(last) == 2, "and counts as a bounce: %r" % last)
        check(not [r for r in platform.reports if r.get("kind") == "launcher" and r.get("step") in ("3", "4", "7")
                   and r.get("href", "").startswith("https://app.zivek.ir/app/other")], "no extra stops")


def sandboxed_launcher(handler):
    """The launcher served with a sandbox policy: its document's origin is opaque, so session storage
    cannot be used there and the guard falls back to the address counter."""
    with open(os.path.join(PAGES, "launcher.html"), "rb") as f:
        body = f.read()
    handler.owner.record({"method": "GET", "host": handler._host(), "path": handler.path, "query": "",
                          "headers": {}, "body": b""})
    handler._send(200, body, "text/html; charset=utf-8",
                  extra={"Content-Security-Policy": "sandbox allow-scripts"})


def case_counter():
    with Platform(pages=PAGES) as platform:
        platform.routes["/index.htm"] = sandboxed_launcher
        with start("counter"):
            counter_steps(platform)


def counter_steps(platform):
    start_url = PANEL + "?case=counter"
    panel_reports(platform, None)
    # zvb at 1 on a launcher without session storage: one more bounce, with zvb at 2.
    back = panel_reports(platform, "c1")
    check(back["href"] == start_url + "&zvb=2", "bounced with the count in the address: %r" % back)
    check(back["record"] is None, "no bounce record written: %r" % back)
    # zvb at 2: no bounce.
    stayed = platform.wait_report(lambda r: r.get("kind") == "launcher" and "zvb=2" in r.get("href", ""))
    check(stayed["storage"] == "refused", "the launcher had no session storage: %r" % stayed)
    check(stayed["href"] == "https://app.zivek.ir/index.htm?a=1&zvb=2", "left on the launcher: %r" % stayed)
    # A bounce record that is not JSON: the address counter again, from 0.
    json_back = panel_reports(platform, "c3")
    check(json_back["href"] == start_url + "&zvb=1", "counter path for a bad record: %r" % json_back)
    check(json_back["record"] == "{not json", "the bad record is left as it was: %r" % json_back)


CASES = {"speech": case_speech, "silent": case_silent, "scope": case_scope, "bounce": case_bounce,
         "counter": case_counter}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
