"""Runs url-show on a few JSON lines and checks one output line per input."""
import json
import subprocess
import sys

CASES = [
    ({"input": "HTTPS://User@App.Zivek.IR:443/a/../b?q#f"},
     {"href": "https://User@app.zivek.ir/b?q#f", "origin": "https://app.zivek.ir", "protocol": "https:",
      "username": "User", "password": "", "host": "app.zivek.ir", "hostname": "app.zivek.ir", "port": "",
      "pathname": "/b", "search": "?q", "hash": "#f"}),
    ({"input": "../x?y", "base": "https://app.zivek.ir:8443/app/referral"},
     {"href": "https://app.zivek.ir:8443/x?y", "origin": "https://app.zivek.ir:8443", "protocol": "https:",
      "username": "", "password": "", "host": "app.zivek.ir:8443", "hostname": "app.zivek.ir", "port": "8443",
      "pathname": "/x", "search": "?y", "hash": ""}),
    ({"input": "https://\uff41pp.zivek.ir/", "base": None},
     {"href": "https://app.zivek.ir/", "origin": "https://app.zivek.ir", "protocol": "https:", "username": "",
      "password": "", "host": "app.zivek.ir", "hostname": "app.zivek.ir", "port": "", "pathname": "/",
      "search": "", "hash": ""}),
    ({"input": "x"}, {"failure": True}),                                # relative without a base
    ({"input": "x", "base": "not a url"}, {"failure": True}),            # base does not parse
    ({"input": "https://a b/"}, {"failure": True}),
    ({"base": "https://x/"}, {"failure": True}),                         # no input
    ({"input": 5}, {"failure": True}),
    ({"input": "x", "base": 5}, {"failure": True}),
]
RAW_LINES = ["not json", "[1, 2]", "{\"input\": \"https://x/\"", "", "{\"input\": \"\\ud800\"}"]


def main():
    binary = sys.argv[1]
    lines = [json.dumps(c[0]) for c in CASES] + RAW_LINES
    stdin = ("\n".join(lines) + "\n").encode() + b"{\"input\": \"https://\xff/\"}\n"
    proc = subprocess.run([binary], input=stdin, capture_output=True, timeout=30, check=False)
    if proc.returncode != 0:
        print("url-show exited with", proc.returncode, proc.stderr.decode(errors="replace"))
        return 1
    out = proc.stdout.decode().splitlines()
    expected = [c[1] for c in CASES] + [{"failure": True}] * (len(RAW_LINES) + 1)
    if len(out) != len(expected):
        print("expected", len(expected), "lines, got", len(out), out)
        return 1
    failed = 0
    for line, want, sent in zip(out, expected, lines + ["(invalid UTF-8)"]):
        got = json.loads(line)
        if got != want:
            print("input:", sent, "\n  want:", want, "\n  got: ", got)
            failed += 1
        if "href" in want and list(got.keys()) != list(want.keys()):
            print("key order differs:", list(got.keys()))
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
