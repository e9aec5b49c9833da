// The permission page: on X11 either answer quits the program. On Wayland the page explains the session
// instead: the compositor binding that starts the veil where it can be shown (and the program then goes
// on), or plainly what works and what does not where it cannot.
(function () {
  "use strict";
  var bridge = window.HalopointBridge;

  function text(id, value) { document.getElementById(id).textContent = value; }

  function explainWayland(session) {
    var desktop = session.desktop || "this desktop";
    document.getElementById("wayland").hidden = false;
    document.getElementById("reasons").hidden = true;
    if (session.canShow) {
      document.title = "Start Halopoint with the middle button";
      text("title", "One step left: bind the middle button");
      text("wayland-title", "On Wayland, " + desktop + " starts the veil for Halopoint");
      text("wayland-text", "Wayland lets no program see clicks in other windows, so your compositor has to " +
        "run Halopoint when you click the middle button. While the veil is shown it follows the pointer, the " +
        "wheel resizes it and Esc ends it; clicks and keys reach your applications again once it is gone.");
      var binding = document.getElementById("wayland-binding");
      binding.querySelector("code").textContent = session.binding;
      binding.hidden = !session.binding;
      var where = document.getElementById("wayland-where");
      where.textContent = session.where ? "Add it to " + session.where + "." : "";
      where.hidden = !session.where;
      text("closing", "Until then, halopoint --toggle in a terminal shows and ends the veil.");
      text("accept", "Done");
      text("reject", "Quit Halopoint");
    } else {
      text("wayland-title", "On Wayland, " + desktop + " cannot show Halopoint's veil");
      text("wayland-text", "This compositor offers no overlay layer (the layer-shell protocol) to other " +
        "programs, so the veil, the circle and the magnifier cannot be drawn over your windows. The tray " +
        "icon, the settings and the updates work. To present with Halopoint, log out and pick an X11 " +
        "(Xorg) session on the login screen, or a desktop that offers layer-shell (KDE Plasma, sway, Hyprland).");
    }
  }

  var ready = false;  // the session can show the veil: the page only explains, and Esc means done
  var answer = bridge.prompt("getSession");
  try {
    var session = answer ? JSON.parse(answer) : null;
    if (session && session.session === "wayland") {
      explainWayland(session);
      ready = session.canShow === true;
    }
  } catch (e) {
    // An answer the page cannot read: it keeps its own text.
  }

  document.getElementById("accept").addEventListener("click", function () { bridge.prompt("accept"); });
  document.getElementById("reject").addEventListener("click", function () { bridge.prompt("reject"); });
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") bridge.prompt(ready ? "accept" : "reject");
  });
  document.getElementById("accept").focus({ preventScroll: true });
})();
