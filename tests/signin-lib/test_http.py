"""The sign-in library's HTTPS exchanges against a real local HTTPS server (tests/harness/zplatform.py)
with the test CA, inside tests/harness/in-netns where the app host resolves to loopback.

    test_http.py exchanges | signout | stall-head | stall-body | slow-handshake | untrusted

Each case runs signin-lib-probe (ZSIGNIN_PROBE) for one exchange and checks its outcome and what the
server received.
"""
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

from zplatform import Platform

PROBE = os.environ["ZSIGNIN_PROBE"]
PKI = os.environ["ZIVEK_TEST_PKI"]
REFUSED, TRANSPORT, BAD = 0, 1, 2
UA = "ZivekDesktop-Signin/0.1.0"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what, flush=True)


def probe(op, arg, env=None, timeout=60):
    e = dict(os.environ)
    e.update(env or {})
    out = subprocess.run([PROBE, op, arg], capture_output=True, timeout=timeout, env=e)
    # Nothing of a token or ticket may show up in the library's output.
    check(out.stderr == b"", "probe %s wrote to stderr: %r" % (op, out.stderr))
    return json.loads(out.stdout.decode())


def last(platform, path):
    matching = [r for r in platform.requests if r["path"] == path]
    return matching[-1] if matching else None


def count(platform, path):
    return len([r for r in platform.requests if r["path"] == path])


class RawHeaders:
    """A route that keeps the header names as they came on the wire and answers like the platform."""

    def __init__(self, body):
        self.body = body
        self.names = None

    def __call__(self, handler):
        self.names = list(handler.headers.keys())
        handler._send(200, json.dumps(self.body))


def exchanges():
    with Platform(https_ports=(443,), http_ports=()) as p:
        s = p.signin

        # --- ticket mint ---
        r = probe("mint", "page-access-token")
        check(r == {"ok": "tkt-0000000000000001-abcdef"}, "mint ok: %r" % r)
        req = last(p, "/api/sso/ticket")
        check(req["body"] == b'{"panel":"tovu-desktop"}', "mint body %r" % req["body"])
        h = req["headers"]
        check(h.get("authorization") == "Bearer page-access-token", "authorization %r" % h.get("authorization"))
        check(h.get("user-agent") == UA, "user-agent %r" % h.get("user-agent"))
        check(h.get("accept") == "*/*", "accept %r" % h.get("accept"))
        check(h.get("content-type") == "application/json", "content-type %r" % h.get("content-type"))
        check("expect" not in h and "cookie" not in h, "extra headers %r" % h)
        check(req["host"] == "app.zivek.ir", "host %r" % req["host"])

        raw = RawHeaders({"ticket": "0123456789abcdef"})
        p.routes["/api/sso/ticket"] = raw
        r = probe("mint", "tok")
        check(r == {"ok": "0123456789abcdef"}, "16-byte ticket: %r" % r)
        lower = [n for n in raw.names if n.lower() in ("authorization", "user-agent", "accept", "content-type")]
        check(len(lower) == 4 and all(n == n.lower() for n in lower), "header names on the wire %r" % raw.names)
        del p.routes["/api/sso/ticket"]

        # The token goes out untrimmed.
        probe("mint", "  spaced-token\t")
        got = last(p, "/api/sso/ticket")["headers"].get("authorization", "")
        check(got.startswith("Bearer   spaced-token"), "untrimmed token %r" % got)

        for status, err in ((401, REFUSED), (403, REFUSED), (404, TRANSPORT), (500, TRANSPORT), (502, TRANSPORT),
                            (302, TRANSPORT)):
            s.ticket = status
            r = probe("mint", "tok")
            check(r == {"err": err}, "mint %d: %r" % (status, r))
        for body, err in (({"ticket": "0123456789abcde"}, BAD), ({"ticket": 1234567890123456}, BAD),
                          ({"other": "0123456789abcdef"}, BAD), (["0123456789abcdef"], BAD), ("garbage", BAD),
                          ("0123456789abcdef", BAD)):
            s.ticket = body
            r = probe("mint", "tok")
            check(r == {"err": err}, "mint answer %r: %r" % (body, r))

        # 200 with an empty body.
        p.routes["/api/sso/ticket"] = lambda h: h._send(200, b"")
        check(probe("mint", "tok") == {"err": BAD}, "empty body")
        # Bodies near and over the 1 MiB cap.
        near = json.dumps({"ticket": "0123456789abcdef", "pad": "x" * (1024 * 1024 - 64)}).encode()
        over = json.dumps({"ticket": "0123456789abcdef", "pad": "x" * (1024 * 1024)}).encode()
        p.routes["/api/sso/ticket"] = lambda h: h._send(200, near)
        check(probe("mint", "tok") == {"ok": "0123456789abcdef"}, "body under the cap")
        p.routes["/api/sso/ticket"] = lambda h: h._send(200, over)
        check(probe("mint", "tok") == {"err": BAD}, "body over the cap")

        def chunked_over(h):
            h.send_response(200)
            h.send_header("Content-Type", "application/json")
            h.send_header("Transfer-Encoding", "chunked")
            h.end_headers()
            piece = b"[" + b"1," * 32767
            for _ in range(20):
                h.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            h.wfile.write(b"0\r\n\r\n")
        p.routes["/api/sso/ticket"] = chunked_over
        check(probe("mint", "tok") == {"err": BAD}, "chunked body over the cap")
        del p.routes["/api/sso/ticket"]

        # A token that would break the header: refused, and nothing leaves the machine.
        s.ticket = "ok"
        before = count(p, "/api/sso/ticket")
        for bad in ("tok\nx-injected: 1", "tok\rx", "tok\x01", "tok\x7f"):
            r = probe("mint", bad)
            check(r == {"err": TRANSPORT}, "unsafe token %r: %r" % (bad, r))
        time.sleep(0.2)
        check(count(p, "/api/sso/ticket") == before, "a request with an unsafe token went out")

        # --- client session ---
        r = probe("session", "tkt-0000000000000009-abcdef")
        check(r.get("ok", {}).get("user_id") == "user_42", "session ok: %r" % r)
        check(r.get("ok", {}).get("access_token") == "access-token-from-session", "access token: %r" % r)
        req = last(p, "/api/sso/client-session")
        check(req["body"] == b'{"ticket":"tkt-0000000000000009-abcdef"}', "session body %r" % req["body"])
        check("authorization" not in req["headers"], "session sent authorization")
        good = {"user": {"id": "user_42"}, "token": "acc", "refreshToken": "ref"}
        for body, expect in (({**good, "user": {"id": ""}}, {"err": BAD}),
                             ({**good, "user": {"id": 42}}, {"err": BAD}),
                             ({"user": {"id": "u"}, "token": "acc"}, {"err": BAD}),
                             ({**good, "user": "u"}, {"err": BAD}),
                             ({**good, "token": ""},
                              {"ok": {"user_id": "user_42", "access_token": "", "refresh_token": "ref"}})):
            s.client_session = body
            r = probe("session", "tkt-0000000000000009-abcdef")
            check(r == expect, "session answer %r: %r" % (body, r))
        s.client_session = 401
        check(probe("session", "t") == {"err": REFUSED}, "session 401")

        # --- refresh ---
        r = probe("refresh", "old-refresh-token-0000")
        check(r == {"ok": {"token": "access-token-after-refresh", "refreshToken": "rotated-refresh-token-0123456789"}},
              "refresh ok: %r" % r)
        req = last(p, "/api/auth/refresh")
        check(req["body"] == b'{"refreshToken":"old-refresh-token-0000"}', "refresh body %r" % req["body"])
        for mode, expect in ((401, {"err": REFUSED}), (403, {"err": REFUSED}), (500, {"err": TRANSPORT}),
                             ("garbage", {"err": BAD}), ({"refreshToken": 5}, {"ok": {"refreshToken": 5}}),
                             ([1, 2], {"ok": [1, 2]})):
            s.refresh = mode
            r = probe("refresh", "old-refresh-token-0000")
            check(r == expect, "refresh %r: %r" % (mode, r))

        # --- logout ---
        for mode in ("ok", 500, "garbage"):
            s.logout = mode
            r = probe("logout", "refresh-token-to-end")
            check(r == {"ok": True}, "logout %r" % mode)
            req = last(p, "/api/auth/logout")
            check(req["body"] == b'{"everywhere":true,"refreshToken":"refresh-token-to-end"}',
                  "logout body %r" % req["body"])

        # Strings are JSON-escaped in bodies, "/" is not.
        probe("session", 'a"b\\c/d\u00e9')
        check(last(p, "/api/sso/client-session")["body"] == '{"ticket":"a\\"b\\\\c/d\u00e9"}'.encode(),
              "escaped body %r" % last(p, "/api/sso/client-session")["body"])

        # Two live replies of one client, read in the other order: each gets its own answer.
        s.ticket = "ok"
        r = probe("two-live", "tok")
        check(set(r) == {"first", "second"} and all(isinstance(v, dict) and "ticket" in v for v in r.values())
              and r["first"] != r["second"], "two live replies: %r" % r)

    # No server at all.
    check(probe("mint", "tok") == {"err": TRANSPORT}, "no server")
    check(probe("mint", "tok", {"ZSIGNIN_TEST_ORIGIN": "https://nowhere.invalid"}) == {"err": TRANSPORT},
          "unknown host")


def signout():
    """sign_out_everywhere with the real keyring (run under with-session) and the local platform."""
    attrs = ["service", "ir.zivek.desktop.signin", "username", "shared", "target", "default"]
    record = '{"v":1,"user_id":"user_42","refresh_token":"refresh-token-0123456789","updated_at":1}'
    with Platform(https_ports=(443,), http_ports=()) as p, tempfile.TemporaryDirectory() as tmp:
        d = os.path.join(tmp, "signin")
        # No record: no logout request.
        check(probe("signout", d) == {"ok": False}, "signout without a record")
        check(count(p, "/api/auth/logout") == 0, "logout sent without a record")
        first = int(open(os.path.join(d, "signed-out-at")).read())
        for mode in ("ok", 500):
            p.signin.logout = mode
            subprocess.run(["secret-tool", "store", "--label=x", *attrs], input=record.encode(), check=True)
            check(probe("signout", d) == {"ok": True}, "signout with a record (logout %r)" % mode)
            req = last(p, "/api/auth/logout")
            check(req is not None and req["body"] == b'{"everywhere":true,"refreshToken":"refresh-token-0123456789"}',
                  "logout body %r" % (req and req["body"]))
            left = subprocess.run(["secret-tool", "lookup", *attrs], capture_output=True).stdout
            check(left == b"", "record left behind %r" % left)
            stamp = int(open(os.path.join(d, "signed-out-at")).read())
            check(stamp > first, "stamp did not move forward")
            first = stamp
            check(not os.path.exists(os.path.join(d, "device.lock")), "lock left behind")


def stall_head():
    """No reply head within 8 s: transport, although the answer would be good."""
    with Platform(https_ports=(443,), http_ports=()) as p:
        def late(h):
            time.sleep(12)
            h._send(200, json.dumps({"ticket": "0123456789abcdef"}))
        p.routes["/api/sso/ticket"] = late
        check(probe("mint", "tok") == {"err": TRANSPORT}, "stalled head")


def stall_body():
    """A 2xx body that trickles in for longer than 8 s: bad response, although it would be good."""
    with Platform(https_ports=(443,), http_ports=()) as p:
        body = json.dumps({"ticket": "0123456789abcdef"}).encode()

        def trickle(h):
            h.send_response(200)
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Length", str(len(body)))
            h.end_headers()
            h.wfile.flush()
            for i in range(len(body)):
                h.wfile.write(body[i:i + 1])
                h.wfile.flush()
                time.sleep(12.0 / len(body))
        p.routes["/api/sso/ticket"] = trickle
        check(probe("mint", "tok") == {"err": BAD}, "trickling body")
        # The same trickle within the deadline is read.
        def quick(h):
            h.send_response(200)
            h.send_header("Content-Length", str(len(body)))
            h.end_headers()
            for i in range(len(body)):
                h.wfile.write(body[i:i + 1])
                h.wfile.flush()
                time.sleep(2.0 / len(body))
        p.routes["/api/sso/ticket"] = quick
        check(probe("mint", "tok") == {"ok": "0123456789abcdef"}, "slow body within the deadline")


def serve_tls_after(port, delay, certfile, keyfile):
    """A server that accepts TCP at once but starts TLS only after delay seconds, then answers a ticket."""
    ls = socket.socket()
    ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ls.bind(("127.0.0.1", port))
    ls.listen(8)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(certfile, keyfile)

    def one(conn):
        try:
            time.sleep(delay)
            tls = ctx.wrap_socket(conn, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = tls.recv(4096)
                if not chunk:
                    return
                data += chunk
            body = b'{"ticket":"0123456789abcdef"}'
            tls.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                        b"Connection: close\r\n\r\n%s" % (len(body), body))
            tls.close()
        except (OSError, ssl.SSLError):
            pass

    def loop():
        while True:
            try:
                conn, _ = ls.accept()
            except OSError:
                return
            threading.Thread(target=one, args=(conn,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return ls


def slow_handshake():
    """The connection is not set up (TLS included) within 4 s: transport; within 4 s it works."""
    cert, key = os.path.join(PKI, "server.pem"), os.path.join(PKI, "server.key")
    slow = serve_tls_after(9443, 6, cert, key)
    quick = serve_tls_after(9444, 1, cert, key)
    check(probe("mint", "tok", {"ZSIGNIN_TEST_ORIGIN": "https://app.zivek.ir:9443"}) == {"err": TRANSPORT},
          "slow connection")
    check(probe("mint", "tok", {"ZSIGNIN_TEST_ORIGIN": "https://app.zivek.ir:9444"}) == {"ok": "0123456789abcdef"},
          "connection within the time-out")
    slow.close()
    quick.close()


def untrusted():
    """A server whose certificate no trusted CA signed: transport (verification stays on)."""
    with tempfile.TemporaryDirectory() as tmp:
        cert, key = os.path.join(tmp, "c.pem"), os.path.join(tmp, "k.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                        "/CN=app.zivek.ir", "-addext", "subjectAltName=DNS:app.zivek.ir", "-keyout", key, "-out",
                        cert], check=True, capture_output=True)
        server = serve_tls_after(9445, 0, cert, key)
        check(probe("mint", "tok", {"ZSIGNIN_TEST_ORIGIN": "https://app.zivek.ir:9445"}) == {"err": TRANSPORT},
              "self-signed certificate accepted")
        # The same server with the test CA's certificate is trusted.
        good = serve_tls_after(9446, 0, os.path.join(PKI, "server.pem"), os.path.join(PKI, "server.key"))
        check(probe("mint", "tok", {"ZSIGNIN_TEST_ORIGIN": "https://app.zivek.ir:9446"}) == {"ok": "0123456789abcdef"},
              "trusted certificate refused")
        server.close()
        good.close()


CASES = {"exchanges": exchanges, "signout": signout, "stall-head": stall_head, "stall-body": stall_body,
         "slow-handshake": slow_handshake, "untrusted": untrusted}

if __name__ == "__main__":
    CASES[sys.argv[1]]()
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)
    print("ok")
