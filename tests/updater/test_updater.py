"""End-to-end: a real panel page streams an installer to the real program, which starts it and quits.

    in-netns python3 test_updater.py stream
Needs ZIVEK_BINARY, ZIVEK_X11_WINDOW, ZIVEK_TEST_PKI and a display. The page fetches a 64 MiB
installer from the local platform and sends it in 256 KiB base64 chunks while it listens to
"zivek://update-progress"; the installer is an AppImage that is really a shell script writing a marker.
"""
import hashlib
import math
import os
import shutil
import stat
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
sys.path.insert(0, os.path.join(HERE, "..", "window"))
from zapp import AppProcess  # noqa: E402
from zdriver import PAGES, Driver, check, driver_url, wait_until  # noqa: E402
from zplatform import Platform  # noqa: E402

BINARY = os.environ["ZIVEK_BINARY"]
SIZE = 64 * 1024 * 1024
CHUNK_BYTES = 192 * 1024  # 256 KiB of base64 text

STREAM = r"""
const events = [];
const texts = [];
await api.listen("zivek://update-progress", (e) => { events.push(e.payload); if (texts.length < 2) texts.push(JSON.stringify(e.payload)); });
const settle = (p) => p.then((v) => ({ok: v}), (e) => ({error: String(e)}));
const early = await settle(api.invoke("zivek_update_chunk", {data: "QUJD"}));
const zip = await settle(api.invoke("zivek_update_begin", {filename: "update.zip", total: 1}));
const bytes = new Uint8Array(await (await fetch("/payload.bin", {cache: "no-store"})).arrayBuffer());
const path = await api.invoke("zivek_update_begin", {filename: "../../x/Zivek-Test.AppImage", total: bytes.length});
const misread = {};
for (const [name, args] of Object.entries({absent: {}, none: undefined, nul: {data: null}, number: {data: 7},
                                           list: {data: ["QUJD"]}, object: {data: {}}, text_args: "QUJD",
                                           list_args: ["QUJD"], other_key: {Data: "QUJD"}}))
  misread[name] = await settle(api.invoke("zivek_update_chunk", args));
const answers = [];
for (let at = 0; at < bytes.length; at += %(chunk)d) {
  const part = bytes.subarray(at, at + %(chunk)d);
  let text = "";
  for (let i = 0; i < part.length; i += 0x8000) text += String.fromCharCode.apply(null, part.subarray(i, i + 0x8000));
  answers.push(await api.invoke("zivek_update_chunk", {data: btoa(text)}));
}
const bad = await settle(api.invoke("zivek_update_chunk", {data: "QUJD-"}));
for (let i = 0; i < 200 && events.length < answers.length; i++) await new Promise((r) => setTimeout(r, 50));
return {fetched: bytes.length, early, zip, path, misread, answers, events, texts, bad};
""" % {"chunk": CHUNK_BYTES}


def percent(received, total):
    """received/total*100 in double precision, halves away from zero, at most 100; -1 for total 0."""
    if total == 0:
        return -1
    q = received / total * 100.0
    whole = math.floor(q)
    return min(100, whole + 1 if q - whole >= 0.5 else whole)


def case_stream():
    tmp = tempfile.mkdtemp(prefix="zivek-updater-e2e.")
    marker = os.path.join(tmp, "marker")
    # A shell script up front; the shell stops at "exit" and never reads the random bytes behind it.
    script = b'#!/bin/sh\necho "started $*" > "$ZIVEK_TEST_MARKER"\nexit 0\n'
    payload = script + os.urandom(SIZE - len(script))
    try:
        with Platform(pages=PAGES) as platform:
            platform.routes["/payload.bin"] = lambda h: h._send(200, payload, "application/octet-stream")
            driver = Driver(platform)
            env = {"LANG": "C", "ZIVEK_SHARED_SIGNIN": "0", "TMPDIR": tmp, "ZIVEK_TEST_MARKER": marker}
            with AppProcess(BINARY, [driver_url("main")], env=env) as app:
                driver.wait_loaded("main")
                r = driver.js("main", STREAM, timeout=150)
                check(r["ok"], "the stream: %r" % r.get("error"))
                out = r["value"]
                check(out["fetched"] == SIZE, "the page fetched the installer: %r" % out["fetched"])
                check(out["early"] == {"error": "no download in progress"}, "a chunk before begin: %r" % out["early"])
                check(out["zip"] == {"error": "unsupported installer kind"}, "a .zip: %r" % out["zip"])

                folder = os.path.join(tmp, "zivek-update")
                target = os.path.join(folder, "Zivek-Test.AppImage")
                check(out["path"] == target, "begin answers the file in the download folder: %r" % out["path"])
                check(stat.S_IMODE(os.stat(folder).st_mode) == 0o700, "the folder is ours alone")

                # Arguments that are no text under "data" are refused as for any command, and count nothing.
                def arg_error(problem):
                    return {"error": "command zivek_update_chunk: argument `data` " + problem}
                not_object = arg_error("cannot be read: the arguments are not a JSON object")
                want_misread = {"absent": arg_error("is missing"), "none": arg_error("is missing"),
                                "nul": arg_error("is missing"), "number": arg_error("must be text"),
                                "list": arg_error("must be text"), "object": arg_error("must be text"),
                                "text_args": not_object, "list_args": not_object, "other_key": arg_error("is missing")}
                check(out["misread"] == want_misread, "chunks with unreadable data: %r" % out["misread"])

                sizes = [min(SIZE, (i + 1) * CHUNK_BYTES) for i in range((SIZE + CHUNK_BYTES - 1) // CHUNK_BYTES)]
                check(out["answers"] == sizes, "each chunk answers the bytes received so far")
                want = [{"received": n, "total": SIZE, "percent": percent(n, SIZE)} for n in sizes]
                check(out["events"] == want, "one progress event per chunk, in order: first %r, last %r, %d of %d"
                      % (out["events"][:2], out["events"][-2:], len(out["events"]), len(want)))
                first = sizes[0]
                check(out["texts"][0] == '{"received":%d,"total":%d,"percent":%d}' % (first, SIZE, percent(first, SIZE)),
                      "the payload's members come in the order received, total, percent: %r" % out["texts"][:1])
                check(out["bad"] == {"error": "bad base64"}, "a bad chunk: %r" % out["bad"])

                with open(target, "rb") as f:
                    check(hashlib.sha256(f.read()).digest() == hashlib.sha256(payload).digest(),
                          "the file on disk is the installer, byte for byte")

                # The answer races the quit 0.9 s later: the page may be gone before it can report it.
                install = driver.call_nowait("main", "zivek_update_install")
                wait_until(lambda: os.path.exists(marker) and open(marker).read() == "started \n",
                           "the installer to run (no arguments for an AppImage)")
                check(stat.S_IMODE(os.stat(target).st_mode) == 0o755, "the AppImage was made executable")
                # About 0.9 s after the start the program ends its loop by itself, with status 0.
                code = app.wait_exit(timeout=30)
                check(code == 0, "the program quits with 0 after the installer starts, got %r\n%s"
                      % (code, app.stderr_text()))
                answered = [r for r in list(platform.reports) if r.get("kind") == "result" and r.get("id") == install]
                check(all(r["ok"] and r["value"] == target for r in answered), "install answers the path: %r" % answered)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


CASES = {"stream": case_stream}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
    print("ok", sys.argv[1])
