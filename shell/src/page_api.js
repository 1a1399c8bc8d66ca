// The page API of the desktop shell. The shell's web-process extension runs this expression in the
// top frame of every document, before any other script, and calls it with its native function
// post(command, body, callback); the function it returns is how events reach this document.
// window.zivekShell.invoke(command, args) -> Promise of the JSON answer (rejected with the error text);
// window.zivekShell.listen(event, handler) -> Promise of a function that stops listening.
//
// post is known to this closure only. It needs no secret: the extension reads the calling document's
// address itself, and the shell admits the call by that address and the window's label.
(function (post) {
  "use strict";
  var w = window;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var toText = String;
  var PromiseCtor = Promise;
  var defineProperty = Object.defineProperty;
  var freeze = Object.freeze;
  var ArrayBufferCtor = ArrayBuffer;
  var isView = ArrayBuffer.isView;
  var listeners = new Map();
  var mapGet = Map.prototype.get, mapSet = Map.prototype.set, mapDelete = Map.prototype.delete;
  var call = Function.prototype.call;
  var then = Promise.prototype.then;
  var nextId = 1;

  function mapCall(fn, a, b) { return call.call(fn, listeners, a, b); }

  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof command !== "string") {
        reject("the command name must be text");
        return;
      }
      var body;
      try {
        if (args instanceof ArrayBufferCtor || isView(args)) {
          body = args;  // a raw byte body, read in native code
        } else {
          body = stringify(args === undefined ? {} : args);
          if (body === undefined) body = "null";
        }
      } catch (e) {
        reject("the arguments cannot be sent: " + toText(e));
        return;
      }
      post(command, body, function (ok, text) {
        if (!ok) {
          reject(text);
          return;
        }
        try {
          resolve(parse(text));
        } catch (e) {
          reject(toText(e));
        }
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

  // Called by the extension only, for this document's own listeners.
  function deliver(event, id, payload) {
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
  return deliver;
})
