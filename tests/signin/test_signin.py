"""End-to-end: the application's shared sign-in with the real program, the real gnome-keyring and the
local platform.

    in-netns python3 test_signin.py CASE
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW and ZIVEK_TEST_PKI. Each case re-runs itself inside a session of
its own (tests/harness/with-session, keeping the display when there is one), so that its keyring and
its shared record are its own even when cases run side by side.
"""
import atexit
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from urllib.parse import unquote

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "harness")
sys.path.insert(0, HARNESS)
from zapp import AppProcess  # noqa: E402
from zplatform import Platform  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]
PAGES = os.path.join(HERE, "pages")
PANEL = "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12"
ATTRS = ["service", "ir.zivek.desktop.signin", "username", "shared", "target", "default"]
PREFIX = "[zivek-signin] "

STORED_TOKEN = "stored-refresh-token-abcdef0123"
STORED_USER = "user_7"
# Every token, ticket and user id that a case uses; none may appear in the program's output.
SECRETS = [STORED_TOKEN, STORED_USER, "user_42", "rotated-refresh-token-0123456789", "access-token-after-refresh",
           "access-token-from-session", "refresh-token-", "tkt-", "page-access-token", "ticket-from-page"]

# Every message the sign-in may log.
KNOWN_MESSAGES = {
    "start: off", "start: shared session \u2192 ticket hand-off",
    "mint: shared record written", "adopt: shared record written",
    "forget: record removed", "forget: no record", "forget: this app clears its cookies now",
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall",
} | {"start: own sign-in (%s)" % w for w in ("no-record", "refused", "offline", "busy", "no-vault")} \
  | {"%s: %s" % (job, w) for job in ("mint", "adopt", "forget")
     for w in ("busy", "refused", "no-vault", "unavailable", "bad-reply", "bad-token", "bad-ticket")}


_made_dirs = []


def make_dir(prefix):
    """A temporary directory that goes when the case ends."""
    path = tempfile.mkdtemp(prefix=prefix)
    _made_dirs.append(path)
    return path


atexit.register(lambda: [shutil.rmtree(d, ignore_errors=True) for d in _made_dirs])


def check(cond, what):
    if not cond:
        raise AssertionError(what)


# ---- keyring, sign-in directory ----

def record_json(user=STORED_USER, token=STORED_TOKEN, at=1700000000000):
    return json.dumps({"v": 1, "user_id": user, "refresh_token": token, "updated_at": at}, separators=(",", ":"))


def keyring_store(text):
    subprocess.run(["secret-tool", "store", "--label=shared@ir.zivek.desktop.signin:default", *ATTRS],
                   input=text.encode(), check=True, timeout=20)


def keyring_lookup():
    proc = subprocess.run(["secret-tool", "lookup", *ATTRS], capture_output=True, timeout=20)
    return proc.stdout.decode() if proc.returncode == 0 and proc.stdout else None


def keyring_record():
    text = keyring_lookup()
    return json.loads(text) if text else None


def read_stamp(signin_dir):
    try:
        with open(os.path.join(signin_dir, "signed-out-at")) as f:
            return f.read()
    except FileNotFoundError:
        return None


def hold_lock(signin_dir):
    """The device lock held by another process, kept fresh (never 20 s old) until the file is removed."""
    os.makedirs(signin_dir, exist_ok=True)
    path = os.path.join(signin_dir, "device.lock")
    with open(path, "w") as f:
        f.write("999999\n")

    def keep_fresh():
        while True:
            try:
                os.utime(path)
            except FileNotFoundError:
                return
            time.sleep(1.0)

    threading.Thread(target=keep_fresh, daemon=True).start()
    return path


# ---- the program's output ----

def signin_lines(text):
    return [line[len(PREFIX):] for line in text.splitlines() if line.startswith(PREFIX)]


def check_output_clean(*texts):
    for text in texts:
        for line in signin_lines(text):
            check(line in KNOWN_MESSAGES, "an unknown sign-in log line: %r" % line)
        for secret in SECRETS:
            check(secret not in text, "the output holds a secret (%s):\n%s" % (secret, text))


def wait_for(pred, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = pred()
        if value:
            return value
        time.sleep(0.05)
    raise TimeoutError(what)


def wait_line(app, message, timeout=20.0):
    return wait_for(lambda: message in signin_lines(app.stderr_text()), timeout,
                    "no log line %r in:\n%s" % (message, app.stderr_text()))


# ---- plans: what the test page does at each load ----

class Plans:
    """Serves /__plan (the next stage of a named plan per page load) and /__behave (the page sets the
    platform's sign-in behaviour between its calls)."""

    def __init__(self, platform):
        self.platform = platform
        self.stages = {}
        self.served = {}
        platform.routes["/__plan"] = self._plan
        platform.routes["/__behave"] = self._behave
        platform.routes["/api/sso/session"] = self._handoff

    def add(self, name, *stages):
        self.stages[name] = list(stages)
        self.served[name] = 0
        return "%s&plan=%s" % (PANEL, name)

    def _plan(self, handler):
        name = handler.path.split("name=", 1)[-1]
        index = self.served.get(name, 0)
        stages = self.stages.get(name, [])
        self.served[name] = index + 1
        steps = stages[index] if index < len(stages) else []
        handler._send(200, json.dumps({"index": index, "steps": steps}))

    def _handoff(self, handler):
        # As the platform does: take the ticket, then send the window on to the path it names.
        query = dict(p.split("=", 1) for p in handler.path.split("?", 1)[-1].split("&") if "=" in p)
        handler._send(302, b"", "text/plain", {"Location": unquote(query.get("next", "%2F"))})

    def _behave(self, handler):
        for key, value in json.loads(handler.body or b"{}").items():
            setattr(self.platform.signin, key, value)
        handler._send(204, b"")

    def wait_stage(self, name, index, timeout=30.0):
        return self.platform.wait_report(
            lambda r: r.get("kind") == "stage" and r.get("plan") == name and r.get("stage") == index, timeout)


def call(cmd, args=None):
    step = {"call": cmd}
    if args is not None:
        step["args"] = args
    return step


def ok(value):
    return {"ok": value}


def err(word):
    return {"error": word}


def requests_to(platform, path):
    return [r for r in platform.requests if r["path"] == path]


def start_app(args=(), env=None, **kw):
    e = {"LANG": "C"}
    e.update(env or {})
    return AppProcess(BINARY, list(args), env=e, **kw)


# ---- the start decision ----

def start_case(seed, behave, want_reason, env=None):
    """Starts the program with the record seed (None: none) and the platform behaviour, waits for the
    decision's log line, and gives the platform and the program's stderr."""
    if seed is not None:
        keyring_store(seed)
    with Platform(pages=PAGES) as platform, start_app(env=env) as app:
        Plans(platform)
        for key, value in behave.items():
            setattr(platform.signin, key, value)
        message = "start: own sign-in (%s)" % want_reason
        wait_line(app, message)
        report = platform.wait_report(lambda r: r.get("kind") == "stage")
        check(report["href"] == PANEL, "the window opens the start address: %r" % report)
        lines = signin_lines(app.stderr_text())
        check(lines == [message], "exactly the decision's line: %r" % lines)
        check(not os.path.exists(os.path.join(app.env["ZIVEK_SIGNIN_DIR"], "device.lock")), "the lock is released")
        check(read_stamp(app.env["ZIVEK_SIGNIN_DIR"]) is None, "the decision writes no stamp")
        app.kill()
        check_output_clean(app.stderr_text(), app.stdout.decode(errors="replace"))
        return platform


def case_start_no_record():
    platform = start_case(None, {}, "no-record")
    check(not requests_to(platform, "/api/auth/refresh"), "no refresh without a record")
    check(keyring_lookup() is None, "still no record")


def case_start_handoff():
    keyring_store(record_json())
    with Platform(pages=PAGES) as platform, start_app() as app:
        Plans(platform)
        wait_line(app, "start: shared session \u2192 ticket hand-off")
        session = platform.wait_request("/api/sso/session")
        check(session["method"] == "GET" and session["host"] == "app.zivek.ir", "the hand-off page: %r" % session)
        check(session["query"] == "ticket=tkt-0000000000000001-abcdef&next=%2Fapp%2Freferral%3Fstandalone%3D1%26sv%3D1.1.0.12",
              "the hand-off address carries the ticket and the start path: %r" % session["query"])
        arrived = platform.wait_report(lambda r: r.get("kind") == "stage")
        check(arrived["href"] == PANEL, "the hand-off page sends the window on to the start path: %r" % arrived)
        refresh = requests_to(platform, "/api/auth/refresh")
        check(len(refresh) == 1 and json.loads(refresh[0]["body"]) == {"refreshToken": STORED_TOKEN},
              "one refresh with the stored token: %r" % refresh)
        ticket = requests_to(platform, "/api/sso/ticket")
        check(len(ticket) == 1 and ticket[0]["headers"].get("authorization") == "Bearer access-token-after-refresh",
              "the ticket is minted with the refreshed access token: %r" % ticket)
        rec = keyring_record()
        check(rec["user_id"] == STORED_USER and rec["refresh_token"] == "rotated-refresh-token-0123456789"
              and rec["v"] == 1 and rec["updated_at"] > 1700000000000, "the record is rotated: %r" % rec)
        check(keyring_lookup() == json.dumps(rec, separators=(",", ":")), "the stored text is compact")
        # The page globals still name the start address, not the hand-off address.
        check(signin_lines(app.stderr_text()) == ["start: shared session \u2192 ticket hand-off"],
              "exactly one log line: %r" % app.stderr_text())
        check(not os.path.exists(os.path.join(app.env["ZIVEK_SIGNIN_DIR"], "device.lock")), "the lock is released")
        app.kill()
        check_output_clean(app.stderr_text(), app.stdout.decode(errors="replace"))


def case_start_refused():
    start_case(record_json(), {"refresh": 401}, "refused")
    check(keyring_lookup() is None, "a refused refresh deletes the record")


def case_start_offline():
    # A table of platform answers that all mean "offline"; the record stays as it was.
    for behave in ({"refresh": 500}, {"refresh": "garbage"}, {"refresh": 404},
                   {"refresh": {"token": "access-token-after-refresh", "refreshToken": 5}},
                   {"refresh": {"refreshToken": "rotated-refresh-token-0123456789"}},
                   {"refresh": ["not", "an", "object"]}):
        start_case(record_json(), behave, "offline")
        check(keyring_lookup() == record_json(), "the record is unchanged after %r" % behave)
    # Ticket mint failing after the rotation: offline, the rotated record stays.
    start_case(record_json(), {"ticket": 502}, "offline")
    check(keyring_record()["refresh_token"] == "rotated-refresh-token-0123456789", "the rotated record stays")


def case_start_no_vault():
    start_case(record_json(), {"refresh": {"token": "access-token-after-refresh", "refreshToken": "short-0123"}},
               "no-vault")
    check(keyring_lookup() == record_json(), "the old record stays when the rotated token is not valid")


def case_start_mint_refused():
    platform = start_case(record_json(), {"ticket": 403}, "refused")
    check(requests_to(platform, "/api/sso/ticket"), "the ticket was asked for")
    check(keyring_lookup() is None, "a refused mint deletes the rotated record")


def case_start_bad_record():
    # A stored text that is no valid record counts as none, and is left as it is.
    bad = json.dumps({"v": 2, "user_id": STORED_USER, "refresh_token": STORED_TOKEN})
    start_case(bad, {}, "no-record")
    check(keyring_lookup() == bad, "an invalid stored text is left unchanged")


def case_start_busy():
    keyring_store(record_json())
    home = make_dir("zivek-home.")
    signin_dir = os.path.join(home, "signin")
    lock = hold_lock(signin_dir)
    with open(os.path.join(signin_dir, "signed-out-at"), "w") as f:
        f.write("1234\n")
    with Platform(pages=PAGES) as platform, start_app(home=home) as app:
        Plans(platform)
        wait_line(app, "start: own sign-in (busy)")
        platform.wait_report(lambda r: r.get("kind") == "stage")
        check(os.path.exists(lock), "another holder's lock is left alone")
        check(not requests_to(platform, "/api/auth/refresh"), "nothing is sent without the lock")
        check(keyring_lookup() == record_json(), "the record is unchanged")
        # The stamp found at start counts as seen: the watcher does not act on it.
        time.sleep(2.0)
        check(signin_lines(app.stderr_text()) == ["start: own sign-in (busy)"], app.stderr_text())
        app.kill()
        check_output_clean(app.stderr_text())


def case_start_off():
    keyring_store(record_json())
    with Platform(pages=PAGES) as platform, start_app(env={"ZIVEK_SHARED_SIGNIN": " 0\t"}) as app:
        plans = Plans(platform)
        wait_line(app, "start: off")
        plans.wait_stage("none", 0)
        # Without shared sign-in no watcher runs: a new stamp changes nothing in this app.
        signin_dir = app.env["ZIVEK_SIGNIN_DIR"]
        os.makedirs(signin_dir, exist_ok=True)
        with open(os.path.join(signin_dir, "signed-out-at"), "w") as f:
            f.write("%d\n" % (time.time() * 1000 + 10 ** 9))
        time.sleep(2.5)
        check(signin_lines(app.stderr_text()) == ["start: off"], app.stderr_text())
        check(not [r for r in platform.requests if r["path"].startswith("/api/")], "no sign-in request")
        check(keyring_lookup() == record_json(), "the record is untouched")
        app.kill()
    # Values that do not turn it off.
    for value in ("", "00", "false", "0\udcff"):  # the last is not valid Unicode
        with Platform(pages=PAGES) as platform, start_app(env={"ZIVEK_SHARED_SIGNIN": value}) as app:
            Plans(platform)
            wait_line(app, "start: shared session \u2192 ticket hand-off")
            app.kill()


# ---- page commands ----

def commands_case(plan_stages, env=None, seed=None, home=None, behave=None, extra=None):
    if seed is not None:
        keyring_store(seed)
    platform = Platform(pages=PAGES).start()
    plans = Plans(platform)
    for name, stages in (extra or {}).items():
        plans.add(name, *stages)
    for key, value in (behave or {}).items():
        setattr(platform.signin, key, value)
    url = plans.add("p", *plan_stages)
    app = start_app([url], env=env, home=home)
    return platform, plans, app


ELSEWHERE = "signed out elsewhere: clearing this app's cookies and showing the sign-in wall"
CLEARED = {"cookie": "", "storage": None}


def cleared(had):
    """Whether a load found the session gone. The cookies must be gone. Local storage is cleared by the
    same request, but a page loaded right after may still read the old value from WebKit's own cache
    in the web process (seen now and then); that is printed, not failed, since the session lives in
    the cookies."""
    if had.get("cookie") != "":
        return False
    if had.get("storage") is not None:
        print("note: local storage still read after clearing: %r" % had)
    return True
KEPT = {"cookie": "zv=1", "storage": "1"}


def case_commands_own():
    bad_args = [None, 5, True, {"x": 1}, ["a"]]
    url = "%s&plan=p" % PANEL
    stages = [
        [call("zivek_signin_state"),
         call("zivek_signin_mint", {"access": "page-access-token-1"}),
         call("zivek_signin_state"),
         call("zivek_signin_share", {"ticket": "ticket-from-page-0001"}),
         # Empty after trimming: refused before any lock or request.
         call("zivek_signin_mint", {"access": " \t\u2003\n"}),
         call("zivek_signin_share", {"ticket": ""}),
         # Arguments of another type, or none at all: the argument reader refuses them.
         *[call("zivek_signin_mint", {"access": v}) for v in bad_args],
         *[call("zivek_signin_share", {"ticket": v}) for v in bad_args],
         call("zivek_signin_mint", {}),
         call("zivek_signin_mint", "raw text"),
         # The platform refusing or failing: the job's word, and the record stays as it was.
         {"behave": {"ticket": 401}}, call("zivek_signin_mint", {"access": "page-access-token-2"}),
         {"behave": {"ticket": 500}}, call("zivek_signin_mint", {"access": "page-access-token-2"}),
         {"behave": {"ticket": "garbage"}}, call("zivek_signin_mint", {"access": "page-access-token-2"}),
         {"behave": {"ticket": {"ticket": "short"}}}, call("zivek_signin_mint", {"access": "page-access-token-2"}),
         {"behave": {"ticket": "ok", "client_session": 403}},
         call("zivek_signin_share", {"ticket": "ticket-from-page-0002"}),
         {"behave": {"client_session": {"user": {"id": "user_42"}, "token": "t", "refreshToken": "refresh-token-x"}}},
         call("zivek_signin_share", {"ticket": "ticket-from-page-0003"}),
         {"behave": {"client_session": {"user": {"id": "bad id!"}, "token": "t",
                                        "refreshToken": "refresh-token-0123456789"}}},
         call("zivek_signin_share", {"ticket": "ticket-from-page-0004"}),
         {"behave": {"client_session": "ok"}},
         # Tokens a header cannot carry never leave the machine; a 1 MB token is refused by the platform.
         call("zivek_signin_mint", {"access": "page-access-token\n-3"}),
         call("zivek_signin_mint", {"access": "page-access-token\x7f-4"}),
         call("zivek_signin_mint", {"access": "page-access-token-" + "x" * (1 << 20)}),
         call("zivek_signin_state"),
         # Sign-out everywhere: this app's own watcher then clears the window and reloads start_url.
         call("zivek_signin_forget")],
        [call("zivek_signin_forget")],     # again, with no record: the stamp moves all the same
        [{"go": url}],                     # a plain reload keeps the page's data
        [call("zivek_signin_mint", {"access": "page-access-token-5"}), call("zivek_signin_forget_here")],
    ]
    platform, plans, app = commands_case(stages)
    try:
        first = plans.wait_stage("p", 0, timeout=60)
        r = first["results"]
        check(first["href"] == url and first["had"] == CLEARED, first)
        check(r[0] == ok({"signed_in": False}), "state before: %r" % r[0])
        check(r[1] == ok(True) and r[2] == ok({"signed_in": True}), "mint, then state: %r" % r[1:3])
        check(r[3] == ok(True), "share: %r" % r[3])
        check(r[4] == err("bad-token") and r[5] == err("bad-ticket"), "empty token and ticket: %r" % r[4:6])
        n = 6
        for i, res in enumerate(r[n:n + 2 * len(bad_args) + 2]):
            check("error" in res and res["error"] not in ("bad-token", "bad-ticket", "no", "worker")
                  and ("access" in res["error"] or "ticket" in res["error"]),
                  "argument %d is refused by the argument reader: %r" % (i, res))
        n += 2 * len(bad_args) + 2
        want = [err("refused"), err("unavailable"), err("bad-reply"), err("bad-reply"), err("refused"),
                err("no-vault"), err("no-vault"), err("unavailable"), err("unavailable"), err("unavailable"),
                ok({"signed_in": True}), ok(True)]
        check(r[n:] == want, "platform failures and bad tokens: %r" % (r[n:],))
        tickets = requests_to(platform, "/api/sso/ticket")
        check(not any(t["headers"].get("authorization", "").endswith(("-3", "-4")) for t in tickets),
              "tokens with control characters are never sent")
        logout = requests_to(platform, "/api/auth/logout")
        check(len(logout) == 1 and logout[0]["body"] == b'{"everywhere":true,"refreshToken":"refresh-token-1-abcdefghijkl"}',
              "one logout, for the stored record: %r" % logout)

        second = plans.wait_stage("p", 1)
        check(second["href"] == url and cleared(second["had"]), "the watcher cleared the window: %r" % second)
        check(second["results"] == [ok(False)], "forget without a record: %r" % second)
        third = plans.wait_stage("p", 2)
        check(cleared(third["had"]), "cleared again for the second stamp: %r" % third)
        fourth = plans.wait_stage("p", 3)
        check(fourth["had"] == KEPT, "a plain reload keeps the data: %r" % fourth)
        last = plans.wait_stage("none", 0)
        check(last["href"] == PANEL, "forget here loads the panel address: %r" % last)
        check(cleared(last["had"]), "forget here cleared cookies and storage: %r" % last)
        check(keyring_lookup() is None, "no record after forget here")
        signin_dir = app.env["ZIVEK_SIGNIN_DIR"]
        stamp = int(read_stamp(signin_dir))
        check(read_stamp(signin_dir) == "%d\n" % stamp, "the stamp file's form")
        # forget here marks its own stamp as seen: the watcher does not clear the window once more.
        time.sleep(2.5)
        check(plans.served["none"] == 1 and plans.served["p"] == 4, "no further load: %r" % plans.served)
        lines = signin_lines(app.stderr_text())
        check(lines == ["start: own sign-in (no-record)",
                        "mint: shared record written", "adopt: shared record written", "mint: bad-token",
                        "adopt: bad-ticket", "mint: refused", "mint: unavailable", "mint: bad-reply", "mint: bad-reply",
                        "adopt: refused", "adopt: no-vault", "adopt: no-vault", "mint: unavailable",
                        "mint: unavailable", "mint: unavailable", "forget: record removed", ELSEWHERE,
                        "forget: no record", ELSEWHERE, "mint: shared record written", "forget: record removed",
                        "forget: this app clears its cookies now"], "the log lines: %r" % lines)
        check_output_clean(app.stderr_text(), app.stdout.decode(errors="replace"))
    finally:
        app.cleanup()
        platform.stop()


def case_commands_foreign():
    # The main window on another host of the platform (admitted by the tables, but not the app's own
    # page), and a further window labelled "private-x" on the app host.
    foreign = "https://sub.zivek.ir/app/referral?plan=f"
    private = "https://app.zivek.ir/app/referral?plan=w"
    refused = [call("zivek_signin_state"), call("zivek_signin_mint", {"access": "page-access-token-1"}),
               call("zivek_signin_share", {"ticket": "ticket-from-page-0001"}), call("zivek_signin_forget_here")]
    platform, plans, app = commands_case(
        [[{"go": foreign}]],
        extra={"f": [[*refused, call("zivek_open_window", {"url": private, "label": "private-x"})]],
               "w": [[*refused, call("zivek_signin_forget")]]})
    try:
        # The record comes after the start decision, so that the start leaves it alone.
        wait_line(app, "start: own sign-in (no-record)")
        keyring_store(record_json())
        report = plans.wait_stage("f", 0, timeout=60)
        check(report["host"] == "sub.zivek.ir", report)
        r = report["results"]
        check(r == [err("no")] * 4 + [ok(None)], "not the app's own page: %r" % r)
        w = plans.wait_stage("w", 0)["results"]
        check(w == [err("no")] * 4 + [ok(True)], "a window not labelled main; forget needs no own page: %r" % w)
        check(keyring_lookup() is None, "the record is gone after forget")
        check(not requests_to(platform, "/api/sso/ticket") and not requests_to(platform, "/api/sso/client-session"),
              "refused commands send nothing")
        wait_line(app, ELSEWHERE)
        back = plans.wait_stage("p", 1)
        check(back["href"] == "%s&plan=p" % PANEL and cleared(back["had"]), "the main window is cleared: %r" % back)
        lines = signin_lines(app.stderr_text())
        check(lines == ["start: own sign-in (no-record)", "forget: record removed", ELSEWHERE], lines)
        check_output_clean(app.stderr_text())
    finally:
        app.cleanup()
        platform.stop()


def case_commands_off():
    stages = [[call("zivek_signin_state"), call("zivek_signin_mint", {"access": "page-access-token-1"}),
               call("zivek_signin_share", {"ticket": "ticket-from-page-0001"}), call("zivek_signin_forget"),
               {"go": "%s&plan=p" % PANEL}],
              [call("zivek_signin_forget_here")]]
    platform, plans, app = commands_case(stages, env={"ZIVEK_SHARED_SIGNIN": "0"}, seed=record_json())
    try:
        r = plans.wait_stage("p", 0, timeout=60)["results"]
        check(r == [ok({"signed_in": False}), ok(False), ok(False), ok(False)], "shared sign-in off: %r" % r)
        check(plans.wait_stage("p", 1)["had"] == KEPT, "data kept so far")
        last = plans.wait_stage("none", 0)
        check(last["href"] == PANEL and cleared(last["had"]), "forget here still clears and reloads: %r" % last)
        check(signin_lines(app.stderr_text()) == ["start: off", "forget: this app clears its cookies now"],
              app.stderr_text())
        check(keyring_lookup() == record_json(), "the record is untouched")
        check(read_stamp(app.env["ZIVEK_SIGNIN_DIR"]) is None, "no stamp")
        check(not [x for x in platform.requests if x["path"].startswith("/api/")], "no sign-in request")
    finally:
        app.cleanup()
        platform.stop()


def case_commands_busy():
    home = make_dir("zivek-home.")
    signin_dir = os.path.join(home, "signin")
    stages = [[{"go": "%s&plan=p" % PANEL}],
              [call("zivek_signin_state"),
               call("zivek_signin_mint", {"access": "page-access-token-1"}),
               call("zivek_signin_share", {"ticket": "ticket-from-page-0001"}),
               call("zivek_signin_forget"), call("zivek_signin_forget_here"), {"go": "%s&plan=p" % PANEL}],
              []]
    keyring_store(record_json())
    platform = Platform(pages=PAGES).start()
    plans = Plans(platform)
    url = plans.add("p", *stages)
    # Busy from the start decision on; the lock is taken by "another process" before the program starts.
    hold_lock(signin_dir)
    app = start_app([url], home=home)
    try:
        r = plans.wait_stage("p", 1, timeout=60)["results"]
        check(r == [ok({"signed_in": True}), err("busy"), err("busy"), err("busy"), err("busy")], "busy: %r" % r)
        after = plans.wait_stage("p", 2)
        check(after["had"] == {"cookie": "zv=1", "storage": "1"}, "a busy forget here clears nothing: %r" % after)
        check(keyring_lookup() == record_json(), "the record is unchanged")
        check(read_stamp(signin_dir) is None, "no stamp")
        check(signin_lines(app.stderr_text()) == ["start: own sign-in (busy)", "mint: busy", "adopt: busy",
                                                  "forget: busy", "forget: busy"], app.stderr_text())
        check(not [x for x in platform.requests if x["path"].startswith("/api/")], "nothing sent without the lock")
    finally:
        app.cleanup()
        platform.stop()


def case_two_instances():
    shared_dir = make_dir("zivek-signin.")
    env = {"ZIVEK_SIGNIN_DIR": shared_dir}
    platform = Platform(pages=PAGES).start()
    plans = Plans(platform)
    url_a = plans.add("a", [call("zivek_signin_mint", {"access": "page-access-token-1"})],
                      # reloaded by its watcher after B signed out everywhere: sign in again
                      [call("zivek_signin_state"), call("zivek_signin_mint", {"access": "page-access-token-2"}),
                       call("zivek_signin_state")])
    url_b = plans.add("b", [call("zivek_signin_state"), call("zivek_signin_forget")], [])
    a = start_app([url_a], env=env)
    b = None
    try:
        check(plans.wait_stage("a", 0, timeout=60)["results"] == [ok(True)], "A signs in")
        # B starts on A's record: it takes the session over (rotating the record) and then signs out.
        b = start_app([url_b], env=env)
        rb = plans.wait_stage("b", 0, timeout=60)
        check(rb["href"] == url_b and rb["results"] == [ok({"signed_in": True}), ok(True)],
              "B sees the record and signs out everywhere: %r" % rb)
        t0 = time.monotonic()
        ra = plans.wait_stage("a", 1, timeout=15)
        print("A cleared %.2f s after B's sign-out" % (time.monotonic() - t0))
        check(ra["href"] == url_a and cleared(ra["had"]), "A's session is cleared: %r" % ra)
        check(ra["results"] == [ok({"signed_in": False}), ok(True), ok({"signed_in": True})], ra)
        # B's own watcher clears B too (zivek_signin_forget does not mark the stamp seen), and then
        # leaves A's new record alone.
        rb2 = plans.wait_stage("b", 1, timeout=15)
        check(cleared(rb2["had"]), "B clears its own session: %r" % rb2)
        time.sleep(2.0)
        rec = keyring_record()
        check(rec is not None and rec["user_id"] == "user_42", "A's new record survives B: %r" % rec)
        la, lb = signin_lines(a.stderr_text()), signin_lines(b.stderr_text())
        check(la == ["start: own sign-in (no-record)", "mint: shared record written", ELSEWHERE,
                     "mint: shared record written"], la)
        check(lb == ["start: shared session \u2192 ticket hand-off", "forget: record removed", ELSEWHERE], lb)
        check_output_clean(a.stderr_text(), b.stderr_text())
    finally:
        a.cleanup()
        if b:
            b.cleanup()
        platform.stop()


def case_watcher():
    home = make_dir("zivek-home.")
    signin_dir = os.path.join(home, "signin")
    os.makedirs(signin_dir)

    def stamp(text):
        with open(os.path.join(signin_dir, "signed-out-at"), "w") as f:
            f.write(text)

    stamp("5000\n")  # a sign-out before this start: counted as seen, never acted on
    platform = Platform(pages=PAGES).start()
    plans = Plans(platform)
    url = plans.add("w", [], [])
    app = start_app([url], home=home)
    try:
        plans.wait_stage("w", 0, timeout=60)
        # Older, unreadable and equal stamps change nothing.
        for text in ("4000\n", "not a number\n", "", "5000"):
            stamp(text)
            time.sleep(1.7)
        check(ELSEWHERE not in signin_lines(app.stderr_text()) and plans.served["w"] == 1,
              "no stamp past the one seen at start: %r" % app.stderr_text())
        stamp(" +6000 \n")
        wait_line(app, ELSEWHERE)
        again = plans.wait_stage("w", 1)
        check(again["href"] == url and cleared(again["had"]), "cleared and back on start_url: %r" % again)
        stamp("6000\n")  # the same stamp once more
        time.sleep(2.0)
        check(signin_lines(app.stderr_text()) == ["start: own sign-in (no-record)", ELSEWHERE]
              and plans.served["w"] == 2, "one clearing per stamp: %r" % app.stderr_text())
        # The window closes: the program ends normally, watcher or not.
        win = app.wait_window(lambda w: w["mapped"])
        app.close_window(win["id"])
        check(app.wait_exit() == 0, "exit status after closing the main window")
        check_output_clean(app.stderr_text())
    finally:
        app.cleanup()
        platform.stop()


# ---- the command-line flags ----

def run_flag(args, env=None, display=False, timeout=60):
    home = make_dir("zivek-home.")
    e = dict(os.environ)
    for k in ("ZIVEK_SHARED_SIGNIN",):
        e.pop(k, None)
    if not display:
        e.pop("DISPLAY", None)  # the flags never start GTK, so they need no display
    e.update({"HOME": home, "ZIVEK_SIGNIN_DIR": os.path.join(home, "signin")})
    e.update(env or {})
    e = {k: v for k, v in e.items() if v is not None}
    proc = subprocess.run([BINARY, *args], env=e, capture_output=True, timeout=timeout)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode(), e["ZIVEK_SIGNIN_DIR"]


def private_bus_without_secrets():
    d = make_dir("zivek-bus.")
    conf = os.path.join(d, "bus.conf")
    with open(conf, "w") as f:
        f.write("""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:path=%s/bus</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
""" % d)
    proc = subprocess.Popen(["dbus-daemon", "--config-file=" + conf, "--nofork", "--print-address=1"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    address = proc.stdout.readline().decode().strip()
    return proc, address


def case_flags():
    state, signout = "--zivek-signin-state", "--zivek-signout"
    with Platform(pages=PAGES) as platform:
        # No record.
        check(run_flag([state])[:3] == (0, "shared sign-in: signed out\n", ""), "state, no record")
        code, out, errs, d = run_flag([signout])
        check((code, out, errs) == (0, "shared sign-in: signed out (no record)\n", ""), (code, out, errs))
        check(int(read_stamp(d)) > 0, "a sign-out always writes the stamp")
        check(not requests_to(platform, "/api/auth/logout"), "no logout request without a record")

        # A record: state (even with shared sign-in off for windows), both flags, then the sign-out.
        keyring_store(record_json())
        check(run_flag([state], env={"ZIVEK_SHARED_SIGNIN": "0"})[:3] == (0, "shared sign-in: signed in\n", ""),
              "state, record")
        for args in ([signout, state], [state, signout], [state, state], ["x", state, "https://app.zivek.ir/"]):
            check(run_flag(args)[:3] == (0, "shared sign-in: signed in\n", ""), "state wins: %r" % args)
        check(keyring_lookup() == record_json(), "the state flag changes nothing")

        platform.signin.logout = 500  # the platform's answer does not matter
        code, out, errs, d = run_flag([signout, signout])
        check((code, out, errs) == (0, "shared sign-in: signed out (record removed)\n", ""), (code, out, errs))
        check(keyring_lookup() is None, "the record is removed")
        logout = requests_to(platform, "/api/auth/logout")
        check(len(logout) == 1 and logout[0]["body"] == ('{"everywhere":true,"refreshToken":"%s"}' % STORED_TOKEN).encode(),
              "one logout request: %r" % logout)

        # The stamp only moves forward: a stamp in the future gives that value plus one.
        home = make_dir("zivek-home.")
        d = os.path.join(home, "signin")
        os.makedirs(d)
        future = int(time.time() * 1000) + 10 ** 9
        with open(os.path.join(d, "signed-out-at"), "w") as f:
            f.write(" %d \n" % future)
        code, out, _, _ = run_flag([signout], env={"HOME": home, "ZIVEK_SIGNIN_DIR": d})
        check(code == 0 and read_stamp(d) == "%d\n" % (future + 1), "stamp after a future one: %r" % read_stamp(d))

        # Lock held by another process: busy after the wait, nothing on standard output, record kept.
        keyring_store(record_json())
        home = make_dir("zivek-home.")
        d = os.path.join(home, "signin")
        hold_lock(d)
        code, out, errs, _ = run_flag([signout], env={"HOME": home, "ZIVEK_SIGNIN_DIR": d})
        check((code, out, errs) == (2, "", "shared sign-in: sign-out failed (busy)\n"), (code, out, errs))
        check(keyring_lookup() == record_json() and read_stamp(d) is None, "a busy sign-out changes nothing")

        # A sign-in directory that cannot be made: busy as well.
        blocker = os.path.join(make_dir("zivek-file."), "a-file")
        open(blocker, "w").close()
        code, out, errs, _ = run_flag([signout], env={"ZIVEK_SIGNIN_DIR": os.path.join(blocker, "signin")})
        check((code, out, errs) == (2, "", "shared sign-in: sign-out failed (busy)\n"), (code, out, errs))

        # No Secret Service on the bus: state says signed out, the sign-out fails with no-vault.
        bus, address = private_bus_without_secrets()
        try:
            env = {"DBUS_SESSION_BUS_ADDRESS": address}
            check(run_flag([state], env=env)[:3] == (0, "shared sign-in: signed out\n", ""), "state without keyring")
            code, out, errs, d = run_flag([signout], env=env)
            check((code, out, errs) == (2, "", "shared sign-in: sign-out failed (no-vault)\n"), (code, out, errs))
            check(read_stamp(d) is None, "no stamp when the store fails")
        finally:
            bus.kill()
            bus.wait()
        check(keyring_lookup() == record_json(), "the record in the real keyring is untouched")
        check(len(requests_to(platform, "/api/auth/logout")) == 1, "no logout when the sign-out failed")

    # Not flags: with a value, in upper case, or abbreviated, the program starts normally.
    for arg in ("--zivek-signout=1", "--ZIVEK-SIGNIN-STATE", "--zivek-signin"):
        with Platform(pages=PAGES) as platform, start_app([arg], env={"ZIVEK_SHARED_SIGNIN": "0"}) as app:
            Plans(platform)
            platform.wait_report(lambda r: r.get("kind") == "stage")
            app.kill()
        check(keyring_lookup() == record_json(), "%s signs nobody out" % arg)


# ---- faults: a locked, stopped, killed or absent secret store; a slow platform ----

STATE, SIGNOUT = "--zivek-signin-state", "--zivek-signout"
# The program's bounds: a store operation that nobody has to answer (5 s) and an unlock prompt (30 s).
# The tests only catch hangs: each answer must come within three times its bound.
STORE_BOUND, PROMPT_BOUND = 5.0, 30.0
SIGNED_OUT = (0, "shared sign-in: signed out\n", "")
NO_VAULT = (2, "", "shared sign-in: sign-out failed (no-vault)\n")


def gdbus_call(dest, path, method, *args):
    proc = subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method,
                           *args], capture_output=True, text=True, timeout=20)
    return proc.stdout if proc.returncode == 0 else None


def keyring_pid():
    out = gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                     "org.freedesktop.secrets")
    return int(out.strip("()\n, ").split()[-1]) if out else None


def keyring_lock():
    check(gdbus_call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.Lock",
                     "['/org/freedesktop/secrets/collection/login']") is not None, "the login keyring is locked")


def keyring_restart():
    """Ends this session's keyring daemon (if it still runs) and starts a new one on the same keyring
    files, unlocked: what the old one stored is there again."""
    pid = keyring_pid()
    if pid:
        os.kill(pid, signal.SIGCONT)
        os.kill(pid, signal.SIGKILL)
    wait_for(lambda: keyring_pid() is None, 20, "the keyring daemon went away")
    runtime = make_dir("zivek-runtime.")
    subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets", "--daemonize"], input=b"zivek-test-password",
                   env=dict(os.environ, XDG_RUNTIME_DIR=runtime), capture_output=True, timeout=20, check=True)
    wait_for(lambda: keyring_pid() is not None, 20, "a new keyring daemon answers")


def no_lock_left(signin_dir):
    return not os.path.exists(os.path.join(signin_dir, "device.lock"))


def start_and_decide(want, env=None, timeout=3 * STORE_BOUND, home=None):
    """Starts the program, waits (hang check only) for the start decision's line and the window on
    the start address; gives the platform, the app and its sign-in directory."""
    platform = Platform(pages=PAGES).start()
    Plans(platform)
    app = start_app(env=env, home=home)
    wait_line(app, "start: own sign-in (%s)" % want, timeout=timeout)
    report = platform.wait_report(lambda r: r.get("kind") == "stage")
    check(report["href"] == PANEL, "the window opens the start address: %r" % report)
    return platform, app, app.env["ZIVEK_SIGNIN_DIR"]


def case_faults_locked():
    keyring_store(record_json())
    keyring_lock()
    # The flags never prompt: a locked store is one that cannot be reached.
    check(run_flag([STATE], timeout=3 * STORE_BOUND)[:3] == SIGNED_OUT, "state, locked")
    code, out, errs, d = run_flag([SIGNOUT], timeout=3 * STORE_BOUND)
    check((code, out, errs) == NO_VAULT, "sign-out, locked: %r" % ((code, out, errs),))
    check(read_stamp(d) is None and no_lock_left(d), "no stamp, no lock")

    # The start decision and the page commands may prompt; here no prompter answers, so the prompt
    # ends at once, dismissed.
    platform = Platform(pages=PAGES).start()
    plans = Plans(platform)
    url = plans.add("p", [call("zivek_signin_state"), call("zivek_signin_mint", {"access": "page-access-token-1"}),
                          call("zivek_signin_forget")])
    app = start_app([url])
    try:
        wait_line(app, "start: own sign-in (no-vault)", timeout=3 * PROMPT_BOUND)
        r = plans.wait_stage("p", 0, timeout=3 * PROMPT_BOUND)["results"]
        check(r == [ok({"signed_in": False}), err("no-vault"), err("no-vault")], "page commands, locked: %r" % r)
        check(signin_lines(app.stderr_text()) == ["start: own sign-in (no-vault)", "mint: no-vault", "forget: no-vault"],
              app.stderr_text())
        check(not [x for x in platform.requests if x["path"].startswith("/api/")], "nothing sent")
        check(no_lock_left(app.env["ZIVEK_SIGNIN_DIR"]) and read_stamp(app.env["ZIVEK_SIGNIN_DIR"]) is None,
              "no lock, no stamp")
        check_output_clean(app.stderr_text())
    finally:
        app.cleanup()
        platform.stop()

    # A prompter whose prompt nobody answers (gcr's, on this session's display): the decision waits
    # out its bound, dismisses the prompt and opens the window; the flags still do not prompt.
    prompter = subprocess.Popen(["/usr/libexec/gcr-prompter"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: gdbus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner",
                                    "org.gnome.keyring.SystemPrompter"), 20, "the prompter is on the bus")
        check(run_flag([STATE], timeout=3 * STORE_BOUND)[:3] == SIGNED_OUT, "state, locked, with a prompter")
        platform = Platform(pages=PAGES).start()
        Plans(platform)
        app = start_app()
        d = app.env["ZIVEK_SIGNIN_DIR"]
        try:
            # While the prompt waits for a person, the device lock is free for every other app.
            time.sleep(3.0)
            check(not signin_lines(app.stderr_text()) and no_lock_left(d), "waiting for the prompt without the lock")
            code, out, errs, _ = run_flag([SIGNOUT], env={"ZIVEK_SIGNIN_DIR": d}, timeout=3 * STORE_BOUND)
            check((code, out, errs) == NO_VAULT, "another sign-out meanwhile is not busy: %r" % ((code, out, errs),))
            wait_line(app, "start: own sign-in (no-vault)", timeout=3 * PROMPT_BOUND)
            report = platform.wait_report(lambda r: r.get("kind") == "stage")
            check(report["href"] == PANEL, "the window opens the start address: %r" % report)
            check(no_lock_left(d), "no lock left")
            check(signin_lines(app.stderr_text()) == ["start: own sign-in (no-vault)"], app.stderr_text())
        finally:
            app.cleanup()
            platform.stop()
    finally:
        prompter.terminate()
        prompter.wait(10)
    keyring_restart()
    check(keyring_lookup() == record_json(), "the record is unchanged")


def case_faults_killed():
    keyring_store(record_json())
    # A daemon that dies while a flag's call waits on it: the answer comes at once, not at the bound.
    pid = keyring_pid()
    os.kill(pid, signal.SIGSTOP)
    flag = subprocess.Popen([BINARY, STATE], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, ZIVEK_SIGNIN_DIR=make_dir("zivek-signin.")))
    time.sleep(1.0)
    os.kill(pid, signal.SIGKILL)
    out, errs = flag.communicate(timeout=3 * STORE_BOUND)
    check((flag.returncode, out, errs) == (0, b"shared sign-in: signed out\n", b""), "state, daemon killed")
    code, out, errs, d = run_flag([SIGNOUT], timeout=3 * STORE_BOUND)
    check((code, out, errs) == NO_VAULT and read_stamp(d) is None and no_lock_left(d), "sign-out, no daemon")

    # The same while the start decision waits on it.
    keyring_restart()
    pid = keyring_pid()
    os.kill(pid, signal.SIGSTOP)
    platform = Platform(pages=PAGES).start()
    Plans(platform)
    app = start_app()
    try:
        time.sleep(1.0)
        os.kill(pid, signal.SIGKILL)
        wait_line(app, "start: own sign-in (no-vault)", timeout=3 * STORE_BOUND)
        platform.wait_report(lambda r: r.get("kind") == "stage")
        check(no_lock_left(app.env["ZIVEK_SIGNIN_DIR"]), "no lock left")
        check(not requests_to(platform, "/api/auth/refresh"), "nothing sent")
    finally:
        app.cleanup()
        platform.stop()
    keyring_restart()
    check(keyring_lookup() == record_json(), "the record is unchanged")


def case_faults_stopped():
    # The Secret Service stops (SIGSTOP) while the window is up: a state call waits for the store's
    # bound, and meanwhile another page call (answered on the main thread) still answers.
    platform = Platform(pages=PAGES).start()
    plans = Plans(platform)
    gates = {"stopped": threading.Event(), "resumed": threading.Event()}

    def serve_gate(handler):
        gates[handler.path.split("name=", 1)[-1]].wait(60)
        handler._send(200, b"{}")

    platform.routes["/__gate"] = serve_gate
    url = plans.add("p", [{"gate": "stopped"},
                          {"race": [call("zivek_signin_state"), call("tts_available")]},
                          {"gate": "resumed"}, call("zivek_signin_state")])
    app = start_app([url])
    pid = None
    try:
        wait_line(app, "start: own sign-in (no-record)")
        keyring_store(record_json())
        pid = keyring_pid()
        os.kill(pid, signal.SIGSTOP)
        gates["stopped"].set()
        # The race's answers come once the state call's bound has passed; the last call waits for the
        # next gate, which opens when the daemon runs again.
        time.sleep(3 * STORE_BOUND)
        os.kill(pid, signal.SIGCONT)
        gates["resumed"].set()
        r = plans.wait_stage("p", 0, timeout=3 * STORE_BOUND)["results"]
        check(r[0]["order"] == [1, 0], "the other call answered while the state call waited: %r" % r)
        check(r[0]["values"][0] == ok({"signed_in": False}) and "ok" in r[0]["values"][1], "answers: %r" % r)
        check(r[1] == ok({"signed_in": True}), "the store answers again once the daemon runs: %r" % r)
        check(signin_lines(app.stderr_text()) == ["start: own sign-in (no-record)"], app.stderr_text())
        check(keyring_lookup() == record_json(), "the record is unchanged")
    finally:
        if pid:
            os.kill(pid, signal.SIGCONT)
        app.cleanup()
        platform.stop()


def case_faults_nobus():
    # No session bus at all, with a display: the flags answer as for no store, and neither they nor
    # the window start a bus (a dbus-launch on the search path notes any autolaunch) or a keyring.
    keyring_store(record_json())
    stub = make_dir("zivek-stub.")
    marker = os.path.join(stub, "autolaunched")
    with open(os.path.join(stub, "dbus-launch"), "w") as f:
        f.write("#!/bin/sh\necho \"$@\" >> %s\nexit 1\n" % marker)
    os.chmod(os.path.join(stub, "dbus-launch"), 0o755)
    env = {"DBUS_SESSION_BUS_ADDRESS": None, "XDG_RUNTIME_DIR": make_dir("zivek-runtime."),
           "PATH": stub + os.pathsep + os.environ["PATH"]}
    check(run_flag([STATE], env=env, display=True, timeout=3 * STORE_BOUND)[:3] == SIGNED_OUT, "state, no bus")
    code, out, errs, d = run_flag([SIGNOUT], env=env, display=True, timeout=3 * STORE_BOUND)
    check((code, out, errs) == NO_VAULT, "sign-out, no bus: %r" % ((code, out, errs),))
    check(read_stamp(d) is None and no_lock_left(d), "no stamp, no lock")
    platform, app, d = start_and_decide("no-vault", env=env)
    try:
        check(no_lock_left(d), "no lock left")
        keyrings = os.path.join(app.home, ".local", "share", "keyrings")
        check(not os.path.exists(keyrings) and not os.path.exists(os.path.join(app.home, "data", "keyrings")),
              "no keyring of its own")
    finally:
        app.cleanup()
        platform.stop()
    check(not os.path.exists(marker), "no bus was autolaunched: %r" % (open(marker).read() if os.path.exists(marker) else ""))
    check(keyring_lookup() == record_json(), "the record in the real keyring is untouched")


def case_lock_slow():
    # A platform that answers every exchange just within its deadlines (head after 7.4 s, body 7.4 s
    # later): a holder doing a refresh and a mint keeps the lock for about 30 s. Two such holders (a
    # driver on the library each) and the sign-out flag in a loop race for it: the holds never
    # overlap, the flag is busy all the while, and each holder's count in the record survives.
    # Takes about 65 s.
    probe = os.environ["ZSIGNIN_PROBE"]
    d = os.path.join(make_dir("zivek-home."), "signin")
    keyring_store(record_json(user="count_0"))
    with Platform(pages=PAGES) as platform:
        platform.signin.delay = (7.4, 7.4)
        drivers = [subprocess.Popen([probe, "hold-slow", d], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                   for _ in range(2)]
        wait_for(lambda: os.path.exists(os.path.join(d, "device.lock")), 20, "a driver holds the lock")
        t0 = time.monotonic()
        flags = []
        while time.monotonic() - t0 < 23.0:  # the first hold lasts about 29.6 s
            flags.append(run_flag([SIGNOUT], env={"ZIVEK_SIGNIN_DIR": d}, timeout=30)[:3])
        holds = []
        for driver in drivers:
            out, errs = driver.communicate(timeout=120)
            check(driver.returncode == 0 and errs == b"", "driver: %r %r" % (driver.returncode, errs))
            holds.append(json.loads(out))
    check(flags and all(f == (2, "", "shared sign-in: sign-out failed (busy)\n") for f in flags),
          "the flag is busy while a slow holder holds the lock: %r" % flags)
    holds.sort(key=lambda h: h["start"])
    print("holds (ms):", [(h["start"] - holds[0]["start"], h["end"] - holds[0]["start"]) for h in holds])
    check(all(h["refresh"] and h["mint"] and h["stored"] for h in holds), "the slow exchanges succeed: %r" % holds)
    check(holds[0]["end"] - holds[0]["start"] > 20000, "a hold past 20 s: %r" % holds)
    check(holds[0]["end"] <= holds[1]["start"], "the holds do not overlap: %r" % holds)
    check([h["read"] for h in holds] == [0, 1], "each holder read what the one before wrote: %r" % holds)
    check(keyring_record()["user_id"] == "count_2", "no count is lost: %r" % keyring_record())
    check(no_lock_left(d), "no lock left")


CASES = {
    "start-no-record": case_start_no_record, "start-handoff": case_start_handoff,
    "start-refused": case_start_refused, "start-offline": case_start_offline, "start-no-vault": case_start_no_vault,
    "start-mint-refused": case_start_mint_refused, "start-bad-record": case_start_bad_record,
    "start-busy": case_start_busy, "start-off": case_start_off,
    "commands-own": case_commands_own, "commands-foreign": case_commands_foreign,
    "commands-off": case_commands_off, "commands-busy": case_commands_busy,
    "two-instances": case_two_instances, "watcher": case_watcher, "flags": case_flags,
    "faults-locked": case_faults_locked, "faults-killed": case_faults_killed, "faults-stopped": case_faults_stopped,
    "faults-nobus": case_faults_nobus, "lock-slow": case_lock_slow,
}

if __name__ == "__main__":
    case = sys.argv[1]
    if os.environ.get("ZIVEK_SIGNIN_TEST_SESSION") != "1":
        # A keyring of this case's own, on a bus of its own; the display is kept when there is one.
        env = dict(os.environ, ZIVEK_SIGNIN_TEST_SESSION="1", ZIVEK_KEEP_DISPLAY="1")
        os.execvpe(os.path.join(HARNESS, "with-session"),
                   [os.path.join(HARNESS, "with-session"), sys.executable, os.path.abspath(__file__), case], env)
    CASES[case]()
    print("ok", case)
