"""What the end-to-end tests share: plain checks, polling, and steps queued for driver pages.

A driver page asks the local platform for its next step with GET /__next?w=NAME and gets a JSON object
(an empty one when no step came within the poll time); every queued step carries an "id" by which its
outcome is reported back.
"""
import json
import threading
import time
from urllib.parse import parse_qs, urlsplit


def check(cond, what):
    if not cond:
        raise AssertionError(what)


def wait_until(probe, what, timeout=30.0, interval=0.05):
    """Polls probe() until it gives a true value, which is returned; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class StepQueue:
    """Steps for driver pages, by page name, served on the platform's /__next route.

    poll: how long a page's request may wait for a step. Keep it short when many windows poll at once:
    the browser keeps only a few connections per host, and held requests would leave none for loads."""

    def __init__(self, platform, poll):
        self._poll = poll
        self._cond = threading.Condition()
        self._queues = {}
        self._next_id = 0
        platform.routes["/__next"] = self._serve_next

    def _serve_next(self, handler):
        name = parse_qs(urlsplit(handler.path).query).get("w", [""])[0]
        deadline = time.monotonic() + self._poll
        step = {}
        with self._cond:
            while True:
                queue = self._queues.get(name)
                if queue:
                    step = queue.pop(0)
                    break
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._cond.wait(left)
        handler._send(200, json.dumps(step))

    def put(self, name, step):
        """Queues step (a dict) for the page name; the step's id."""
        with self._cond:
            self._next_id += 1
            step = dict(step, id=self._next_id)
            self._queues.setdefault(name, []).append(step)
            self._cond.notify_all()
        return step["id"]
