"""The local platform: an HTTPS server standing in for the platform's hosts in tests and demos.

It serves test pages, collects the reports that pages POST to /__report, and implements the platform's
sign-in exchanges with a behaviour the test chooses (answer, refuse, fail, stall, answer badly).
Standard library only. Use it inside tests/harness/in-netns, where every test host resolves to
127.0.0.1 and the test CA is trusted.

    from zplatform import Platform
    with Platform(pages="tests/e2e/pages") as p:
        ... run the program ...
        report = p.wait_report(lambda r: r.get("kind") == "globals")

Run by hand:  python3 tests/harness/zplatform.py --pages tests/e2e/pages
"""
import argparse
import http.server
import json
import os
import socket
import ssl
import threading
import time
from urllib.parse import urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))

MIME = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
        ".json": "application/json", ".css": "text/css", ".txt": "text/plain; charset=utf-8"}


class SigninBehaviour:
    """What the sign-in endpoints answer. Each endpoint takes a mode:
    "ok" (a valid answer), a number (that HTTP status with an empty JSON body), "garbage" (200, not
    JSON), "stall" (no answer for 30 s), or a dict/list/str sent as the 200 JSON body.
    delay: None, or (head, body) seconds by which every valid answer is slowed: its head is sent after
    the first, its body after the second (a platform that is slow but within the client's deadlines)."""

    def __init__(self):
        self.ticket = "ok"
        self.client_session = "ok"
        self.refresh = "ok"
        self.logout = "ok"
        self.user_id = "user_42"
        self.issued = 0
        self.delay = None


class Platform:
    def __init__(self, pages=None, pki=None, https_ports=(443, 8443), http_ports=(80,), host="127.0.0.1"):
        self.pages = os.path.abspath(pages) if pages else None
        self.pki = pki or os.environ.get("ZIVEK_TEST_PKI")
        self.https_ports = https_ports
        self.http_ports = http_ports
        self.host = host
        self.signin = SigninBehaviour()
        self.reports = []
        self.requests = []  # every request: dict(method, host, path, headers, body)
        self.routes = {}    # path -> callable(handler) for tests that need dynamic pages
        self._cond = threading.Condition()
        self._servers = []

    # ---- life cycle ----
    def start(self):
        for port in self.https_ports:
            self._serve(port, tls=True)
        for port in self.http_ports:
            self._serve(port, tls=False)
        return self

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers = []

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _serve(self, port, tls):
        platform = self

        class Handler(_Handler):
            owner = platform

        server = _Server((self.host, port), Handler)
        # Small writes go out at once (accepted sockets inherit it), as from a real server: otherwise
        # TLS's post-handshake messages and an answer wait on the client's delayed acknowledgement.
        server.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if tls:
            ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            ctx.load_cert_chain(os.path.join(self.pki, "server.pem"), os.path.join(self.pki, "server.key"))
            server.socket = ctx.wrap_socket(server.socket, server_side=True)
        server.scheme = "https" if tls else "http"
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self._servers.append(server)

    # ---- reports ----
    def add_report(self, report):
        with self._cond:
            self.reports.append(report)
            self._cond.notify_all()

    def wait_report(self, match=lambda r: True, timeout=30.0):
        """The first report (oldest first) that match accepts; raises TimeoutError."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.reports:
                    if match(r):
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no matching report; got %r" % self.reports)
                self._cond.wait(left)

    def record(self, entry):
        with self._cond:
            self.requests.append(entry)
            self._cond.notify_all()

    def wait_request(self, path, timeout=30.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for r in self.requests:
                    if r["path"] == path:
                        return r
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no request for %s" % path)
                self._cond.wait(left)

    # ---- pages ----
    def find_page(self, host, path):
        if not self.pages:
            return None
        rel = path.lstrip("/")
        candidates = []
        for base in (os.path.join(self.pages, host), self.pages):
            p = os.path.normpath(os.path.join(base, rel))
            if not p.startswith(self.pages):
                continue
            candidates += [p, p + ".html", os.path.join(p, "index.html")]
        for c in candidates:
            if os.path.isfile(c):
                return c
        return None


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-answer are normal here


class _Handler(http.server.BaseHTTPRequestHandler):
    owner = None
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _host(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def _send(self, status, body=b"", ctype="application/json", extra=None):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        # Head and body in one write, as a real server sends a small answer: two small writes would
        # meet Nagle's algorithm and the client's delayed acknowledgement, 40 ms per answer.
        self._headers_buffer.append(b"\r\n")
        if self.command != "HEAD":
            self._headers_buffer.append(body)
        self.flush_headers()

    def do_GET(self):
        url = urlsplit(self.path)
        self.owner.record({"method": "GET", "host": self._host(), "path": url.path, "query": url.query,
                           "headers": dict(self.headers.items()), "body": b""})
        route = self.owner.routes.get(url.path)
        if route:
            return route(self)
        if url.path == "/favicon.ico":
            return self._send(404, b"")
        page = self.owner.find_page(self._host(), url.path)
        if page is None:
            # The platform serves its launcher for any address it has no page for.
            page = self.owner.find_page(self._host(), "/launcher.html")
        if page is None:
            return self._send(404, b"not found", "text/plain")
        with open(page, "rb") as f:
            body = f.read()
        self._send(200, body, MIME.get(os.path.splitext(page)[1], "application/octet-stream"))

    do_HEAD = do_GET

    def do_POST(self):
        url = urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {"method": "POST", "host": self._host(), "path": url.path, "query": url.query,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
        if url.path == "/__report":
            try:
                self.owner.add_report(json.loads(body or b"null"))
            except ValueError:
                self.owner.add_report({"unparsed": body.decode("utf-8", "replace")})
            return self._send(204, b"", extra={"Access-Control-Allow-Origin": "*"})
        self.owner.record(entry)
        route = self.owner.routes.get(url.path)
        if route:
            self.body = body  # the request body, already read, for POST routes
            return route(self)
        s = self.owner.signin
        if url.path == "/api/sso/ticket":
            s.issued += 1
            return self._answer(s.ticket, {"ticket": "tkt-%016d-abcdef" % s.issued})
        if url.path == "/api/sso/client-session":
            return self._answer(s.client_session, {"user": {"id": s.user_id}, "token": "access-token-from-session",
                                                   "refreshToken": "refresh-token-%d-abcdefghijkl" % s.issued})
        if url.path == "/api/auth/refresh":
            return self._answer(s.refresh, {"token": "access-token-after-refresh",
                                            "refreshToken": "rotated-refresh-token-0123456789"})
        if url.path == "/api/auth/logout":
            return self._answer(s.logout, {})
        self._send(404, b"{}")

    def _answer(self, mode, ok_body):
        if mode == "ok" and self.owner.signin.delay:
            head, body = self.owner.signin.delay
            time.sleep(head)
            data = json.dumps(ok_body).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(body)
            self.wfile.write(data)
            return None
        if mode == "ok":
            return self._send(200, json.dumps(ok_body))
        if mode == "garbage":
            return self._send(200, b"<html>not json</html>", "text/html")
        if mode == "stall":
            time.sleep(30)
            return self._send(504, b"{}")
        if isinstance(mode, int):
            return self._send(mode, b"{}")
        return self._send(200, json.dumps(mode))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pages", default=os.path.join(HERE, "..", "e2e", "pages"))
    ap.add_argument("--pki", default=os.environ.get("ZIVEK_TEST_PKI"))
    args = ap.parse_args()
    if not args.pki:
        ap.error("--pki or ZIVEK_TEST_PKI must name a directory made by tests/harness/pki.sh")
    with Platform(pages=args.pages, pki=args.pki) as platform:
        print("local platform: https on 443 and 8443, http on 80; reports are printed below", flush=True)
        seen = 0
        try:
            while True:
                time.sleep(0.5)
                for report in platform.reports[seen:]:
                    print("report:", json.dumps(report), flush=True)
                seen = len(platform.reports)
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
