// The permission page: either answer quits the program.
(function () {
  "use strict";
  var bridge = window.HalopointBridge;
  document.getElementById("accept").addEventListener("click", function () { bridge.prompt("accept"); });
  document.getElementById("reject").addEventListener("click", function () { bridge.prompt("reject"); });
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") bridge.prompt("reject");
  });
  document.getElementById("accept").focus({ preventScroll: true });
})();
