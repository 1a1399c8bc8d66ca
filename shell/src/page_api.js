// The page API of the desktop shell, injected at document start into the top frame only.
// window.zivekShell.invoke(command, args) -> Promise of the JSON answer (rejected with the error text);
// window.zivekShell.listen(event, handler) -> Promise of a function that stops listening.
//
// The key below is this web view's own; the shell answers only calls that carry it. It lives in this
// closure and nowhere else: every message is composed here, from references taken before any page
// script ran, so later changes to the page's globals cannot read it.
(function () {
  "use strict";
  var KEY = "@ZIVEK_SHELL_KEY@";
  var w = window;
  if (w.top !== w) return;
  var handlers = w.webkit && w.webkit.messageHandlers;
  var channel = handlers && handlers.zivekShell;
  if (!channel || typeof channel.postMessage !== "function") return;

  var post = channel.postMessage.bind(channel);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var PromiseCtor = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var ArrayBufferCtor = ArrayBuffer;
  var isView = ArrayBuffer.isView;
  var Uint8ArrayCtor = Uint8Array;
  var fromCharCode = String.fromCharCode;
  var btoaFn = w.btoa.bind(w);
  var listeners = new Map();
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var call = Function.prototype.call;
  var apply = Function.prototype.apply;
  var then = Promise.prototype.then;
  var nextId = 1;
  var keysOf = Object.keys;
  var getPrototypeOf = Object.getPrototypeOf;
  var objectPrototype = Object.prototype;
  var isArray = Array.isArray;
  var isFiniteNumber = Number.isFinite;
  var isInteger = Number.isInteger;
  var isSafeInteger = Number.isSafeInteger;
  var isWellFormed = String.prototype.isWellFormed;
  var create = Object.create;
  var indexOf = String.prototype.indexOf;

  // Arguments that are a plain object of texts, numbers, booleans and nulls travel as they are, in
  // the short form [key, command, args], instead of as JSON text: a long text (an installer chunk) is
  // then not copied into a new string of the page. Everything else goes as JSON text. Only values for
  // which both forms mean the same are taken: well-formed texts, finite numbers (integers only when
  // exact), no toJSON, no "__proto__" key. The values are read once, into an object of our own.
  function plainArgs(args) {
    if (args === undefined) return {};
    if (args === null || typeof args !== "object" || isArray(args) || getPrototypeOf(args) !== objectPrototype) {
      return null;
    }
    if (args.toJSON !== undefined || typeof isWellFormed !== "function") return null;
    var names = keysOf(args);
    if (names.length > 64) return null;
    var out = {};
    for (var i = 0; i < names.length; i++) {
      var name = names[i];
      if (name === "__proto__" || call.call(indexOf, name, "\0") !== -1) return null;
      var v = args[name];
      var t = typeof v;
      if (t === "string") {
        if (!call.call(isWellFormed, v)) return null;
      } else if (t === "number") {
        if (!isFiniteNumber(v) || (isInteger(v) && !isSafeInteger(v))) return null;
      } else if (t !== "boolean" && v !== null) {
        return null;
      }
      // A descriptor without a prototype: what the page put on Object.prototype cannot change it.
      var d = create(null);
      d.value = v;
      d.enumerable = d.writable = d.configurable = true;
      defineProperty(out, name, d);
    }
    return out;
  }

  function mapCall(fn, a, b) { return call.call(fn, listeners, a, b); }

  function base64(bytes) {
    var out = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      out += call.call(apply, fromCharCode, null, bytes.subarray(i, i + 0x8000));
    }
    return btoaFn(out);
  }

  function settle(reply) {
    var text = toText(reply);
    if (text.charAt(0) === "o") return parse(text.slice(1));
    throw text.slice(1);
  }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof command !== "string") {
        reject("the command name must be text");
        return;
      }
      var message, plain;
      try {
        if (args instanceof ArrayBufferCtor || isView(args)) {
          var bytes = args instanceof ArrayBufferCtor ? new Uint8ArrayCtor(args)
              : new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength);
          message = '{"k":"' + KEY + '","c":' + stringify(command) + ',"b64":"' + base64(bytes) + '"}';
        } else if ((plain = plainArgs(args)) !== null) {
          message = [KEY, command, plain];
        } else {
          var body = stringify(args === undefined ? {} : args);
          if (body === undefined) body = "null";
          message = '{"k":"' + KEY + '","c":' + stringify(command) + ',"a":' + body + "}";
        }
      } catch (e) {
        reject("the arguments cannot be sent: " + toText(e));
        return;
      }
      call.call(then, post(message), function (reply) {
        try {
          resolve(settle(reply));
        } catch (e) {
          reject(e);
        }
      }, function (e) {
        reject(toText(e && e.message !== undefined ? e.message : e));
      });
    });
  }

  function listen(event, handler) {
    if (typeof event !== "string") return PromiseCtor.reject("the event name must be text");
    if (typeof handler !== "function") return PromiseCtor.reject("the handler must be a function");
    var id = nextId++;
    mapCall(mapSet, id, { event: event, handler: handler });
    return call.call(then, invoke("shell.event.listen", { event: event, handler: id }), function () {
      return function unlisten() {
        if (!mapCall(mapDelete, id)) return PromiseCtor.resolve(null);
        return invoke("shell.event.unlisten", { event: event, id: id });
      };
    }, function (e) {
      mapCall(mapDelete, id);
      throw e;
    });
  }

  // The shell delivers events through this function; it ignores calls that do not carry the key.
  function deliver(key, event, id, payload) {
    if (key !== KEY) return;
    var entry = mapCall(mapGet, id);
    if (!entry || entry.event !== event) return;
    try {
      entry.handler({ event: event, id: id, payload: payload });
    } catch (e) {
      w.setTimeout(function () { throw e; }, 0);
    }
  }

  defineProperty(w, "zivekShell", {
    value: freeze({ invoke: invoke, listen: listen }),
    enumerable: true, writable: false, configurable: false,
  });
  defineProperty(w, "__zivekShellEmit", { value: deliver, enumerable: false, writable: false, configurable: false });
})();
