// Desktop bridge, run in the top frame of every panel window at the start of each document load,
// before any page script. Two independent halves, each guarded by its own install flag:
//   1. the speech bridge: answers the panels' "zivek.tts.*" window-message protocol through the
//      native speech commands, so pages that post to their parent work unchanged in a top window;
//   2. the launcher guard: a window shows its own panel; when a load lands on the platform's
//      launcher page on the window's own host, the window goes back to its start address.
// Nothing here may throw into the page: every path that handles outside input is caught.

(function () {
  "use strict";
  try {
    var win = window;
    if (win.__ZIVEK_DESKTOP_BRIDGE_INSTALLED__) return;
    win.__ZIVEK_DESKTOP_BRIDGE_INSTALLED__ = true;
    win.__ZIVEK_DESKTOP__ = true;

    var MAX_TEXT = 400;
    var DEFAULT_LANG = "fa-IR";
    var DEFAULT_RATE = 1.0;
    var PREFIX = "zivek.tts.";
    var PLATFORM_DOMAIN = "@ZIVEK_DOMAIN@";

    // The document's origin does not change during its life; taken now, before page scripts run.
    var ownOrigin = "null";
    try {
      ownOrigin = typeof win.origin === "string" ? win.origin : String(win.location.origin);
    } catch (e) {
      ownOrigin = "null";
    }

    var nativeTtsProbed = false;
    var nativeTtsAvailable = false;
    var pendingProbe = null;

    // The page API is looked up at each call: the shell may install it before or after this script.
    function invoke(command, args) {
      try {
        var api = win.zivekShell;
        if (!api || typeof api.invoke !== "function") return undefined;
        return api.invoke(command, args);
      } catch (e) {
        return undefined;
      }
    }

    function isThenable(value) {
      try {
        return !!value && (typeof value === "object" || typeof value === "function") &&
            typeof value.then === "function";
      } catch (e) {
        return false;
      }
    }

    // Fire and forget: the outcome is not awaited, and a refusal must not surface as an unhandled
    // rejection in the page.
    function send(command, args) {
      var result = invoke(command, args);
      if (isThenable(result)) {
        try {
          result.then(null, function () {});
        } catch (e) {}
      }
    }

    function isTrustedOrigin(origin) {
      try {
        if (typeof origin !== "string") return false;
        if (origin === ownOrigin) return true;
        var host;
        try {
          host = new URL(origin).hostname;
        } catch (e) {
          return false;
        }
        if (host === PLATFORM_DOMAIN) return true;
        var suffix = "." + PLATFORM_DOMAIN;
        if (host.length > suffix.length && host.slice(host.length - suffix.length) === suffix) return true;
        return host === "localhost" || host === "127.0.0.1";
      } catch (e) {
        return false;
      }
    }

    // Asks the shell at most once per document whether native speech is there. A request that
    // arrives while that one question is still open waits for its answer.
    function probeNativeTts() {
      if (nativeTtsProbed) return pendingProbe || Promise.resolve(nativeTtsAvailable);
      nativeTtsProbed = true;
      var answer = invoke("tts_available", {});
      if (!isThenable(answer)) {
        nativeTtsAvailable = false;
        return Promise.resolve(false);
      }
      pendingProbe = new Promise(function (resolve) {
        function settle(value) {
          nativeTtsAvailable = value;
          pendingProbe = null;
          resolve(value);
        }
        try {
          answer.then(function (value) {
            settle(!!value);
          }, function () {
            settle(false);
          });
        } catch (e) {
          settle(false);
        }
      });
      return pendingProbe;
    }

    // The first max UTF-16 units, without leaving half of a surrogate pair at the end.
    function cut(text, max) {
      if (text.length <= max) return text;
      var end = max;
      var last = text.charCodeAt(end - 1);
      if (last >= 0xd800 && last <= 0xdbff) end -= 1;
      return text.slice(0, end);
    }

    function speak(data) {
      var text = typeof data.text === "string" ? data.text : "";
      text = cut(text, MAX_TEXT).trim();
      if (!text) return;
      var lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
      var rate = data.rate;
      if (typeof rate !== "number" || !(rate > 0 && rate <= 2)) rate = DEFAULT_RATE;
      probeNativeTts().then(function (available) {
        if (available) send("tts_speak", { text: text, lang: lang, rate: rate });
      });
    }

    function stop() {
      if (nativeTtsAvailable === true) send("tts_stop", {});
    }

    function ping(event) {
      var source = event.source;
      var origin = event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          var target = source || win;
          target.postMessage({ type: PREFIX + "pong" }, origin === "null" ? "*" : origin);
        } catch (e) {}
      });
    }

    function onMessage(event) {
      try {
        var data = event.data;
        if (!data) return;
        var type = data.type;
        if (typeof type !== "string" || type.slice(0, PREFIX.length) !== PREFIX) return;
        if (!isTrustedOrigin(event.origin)) return;
        if (type === PREFIX + "speak") {
          speak(data);
        } else if (type === PREFIX + "stop") {
          stop();
        } else if (type === PREFIX + "ping") {
          ping(event);
        }
      } catch (e) {}
    }

    win.addEventListener("message", onMessage);
  } catch (e) {}
})();

(function () {
  "use strict";
  try {
    var win = window;
    if (win.__ZV_SCOPE_GUARD__) return;
    win.__ZV_SCOPE_GUARD__ = true;

    // Sign-in and hand-off routes carry one of these and find their way back to the panel themselves.
    var KEEP_PARAMS = ["auth", "next", "redirect", "share", "zivek_sso", "signin", "login", "ticket"];
    var LAUNCHER_ENTRY_PATHS = ["", "/", "/index.html", "/index.htm", "/home"];
    var OFF_PANEL_PATH = "/app/browser";  // the browser app's panel opens any address
    var BOUNCE_KEY = "zivek.scope.bounce";
    var BOUNCE_WINDOW_MS = 15000;
    var BOUNCE_LIMIT = 3;
    var COUNTER_PARAM = "zvb";
    var COUNTER_LIMIT = 2;

    function parse(text) {
      if (typeof text !== "string") return null;
      try {
        return new URL(text);
      } catch (e) {
        return null;
      }
    }

    // Scheme, host and port; compared as parts so that two opaque origins never count as one.
    function sameOrigin(a, b) {
      return a.protocol === b.protocol && a.host === b.host;
    }

    function isLauncherEntry(path) {
      return LAUNCHER_ENTRY_PATHS.indexOf(path) !== -1;
    }

    function ownPanelPath(path) {
      var match = /^\/app\/([^\/]+)/.exec(path);
      return match ? "/app/" + match[1] : "";
    }

    function keepsParams(url) {
      for (var i = 0; i < KEEP_PARAMS.length; i++) {
        if (url.searchParams.has(KEEP_PARAMS[i])) return true;
      }
      return false;
    }

    // The address the window must go back to, or "" to leave it where it is.
    function scopeTarget(start, here, referrer) {
      try {
        var startUrl = parse(start);
        var hereUrl = parse(here);
        if (!startUrl || !hereUrl) return "";
        if (!sameOrigin(hereUrl, startUrl)) return "";
        var panel = ownPanelPath(startUrl.pathname);
        if (!panel || panel === OFF_PANEL_PATH) return "";
        var path = hereUrl.pathname;
        if (path === panel || path.slice(0, panel.length + 1) === panel + "/") return "";
        if (keepsParams(hereUrl)) return "";
        if (isLauncherEntry(path)) return startUrl.href;
        if (typeof referrer === "string" && referrer !== "") {
          var from = parse(referrer);
          if (from && sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) return startUrl.href;
        }
        return "";
      } catch (e) {
        return "";
      }
    }

    win.__zvScopeTarget = scopeTarget;

    // The count that travels in the address when session storage cannot be used.
    function addressCount(here) {
      var match = /[?&]zvb=(\d+)/.exec(here);
      return match ? Number(match[1]) : 0;
    }

    function run() {
      if (win.top !== win) return;
      var start = win.__ZV_PANEL_URL;
      if (typeof start !== "string" || start === "") return;
      var here = String(win.location.href);
      var referrer = "";
      try {
        referrer = document.referrer ? String(document.referrer) : "";
      } catch (e) {
        referrer = "";
      }
      var target = scopeTarget(start, here, referrer);
      if (!target) return;

      try {
        var store = win.sessionStorage;
        var now = Date.now();
        var n = 0;
        var raw = store.getItem(BOUNCE_KEY);
        if (typeof raw === "string" && raw !== "") {
          var record = JSON.parse(raw);
          if (record && typeof record === "object" && typeof record.t === "number" &&
              now - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") {
            n = record.n | 0;
          }
        }
        if (n >= BOUNCE_LIMIT) return;
        store.setItem(BOUNCE_KEY, JSON.stringify({ n: n + 1, t: now }));
        win.location.replace(target);
        return;
      } catch (e) {}

      try {
        var seen = addressCount(here);
        if (seen >= COUNTER_LIMIT) return;
        var url = new URL(target);
        url.searchParams.set(COUNTER_PARAM, String(seen + 1));
        win.location.replace(url.href);
      } catch (e) {}
    }

    try {
      run();
    } catch (e) {}
  } catch (e) {}
})();
