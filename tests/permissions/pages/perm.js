// Asks for the device's position and for notifications, and from a frame of another host for the
// position too; each outcome goes to the local platform's /__report.
function geolocation() {
  return new Promise(function (resolve) {
    if (!navigator.geolocation) return resolve("no-api");
    navigator.geolocation.getCurrentPosition(function () { resolve("position"); }, function (e) {
      // 1: the request was denied; 2 and 3: allowed, but no position could be had here.
      resolve(e.code === 1 ? "denied" : "allowed");
    }, {timeout: 10000});
  });
}
function notification() {
  if (typeof Notification === "undefined") return Promise.resolve("no-api");
  return Promise.resolve(Notification.requestPermission()).then(String, function (e) { return "error " + e; });
}
function report(r) {
  return fetch("https://app.zivek.ir/__report", {method: "POST", body: JSON.stringify(r)});
}
function frameGeolocation(origin) {
  return new Promise(function (resolve) {
    window.addEventListener("message", function (e) {
      if (e.data && e.data.kind === "frame-geolocation") resolve(e.data.result);
    });
    var f = document.createElement("iframe");
    f.setAttribute("allow", "geolocation *");
    f.src = origin + "/frame.html";
    document.body.appendChild(f);
  });
}
async function runHere(next) {
  var r = {kind: "permissions", href: location.href};
  r.geolocation = await geolocation();
  r.notification = await notification();
  r.frame = await frameGeolocation("https://other.test");
  await report(r);
  if (next) location.href = next;
}
