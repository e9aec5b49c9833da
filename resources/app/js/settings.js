// The settings page: version, the usage-data question and its answer, links, the gesture tutorial.
(function () {
  "use strict";
  var bridge = window.HalopointBridge;
  var $ = function (id) { return document.getElementById(id); };

  function readOptIn() {
    var value = parseInt(bridge.settings("getOptIn", undefined, "-1"), 10);
    return value === 0 || value === 1 ? value : -1;
  }

  function showOptIn(value) {
    $("consent-question").hidden = value !== -1;
    $("optin").checked = value === 1;
    $("optin-state").textContent = value === 1 ? "Thank you: anonymous usage data is shared."
      : value === 0 ? "No usage data is shared." : "You haven't decided yet.";
  }

  function answer(value) {
    var now = parseInt(bridge.settings("setOptIn", { optIn: value }, String(readOptIn())), 10);
    showOptIn(now === 0 || now === 1 ? now : readOptIn());
  }

  // Tabs: click, or the arrow keys, Home and End on the tab list.
  var tabs = Array.prototype.slice.call(document.querySelectorAll('[role="tab"]'));
  var tutorialSeen = false;
  // Onboarding counts when the user turns to the tutorial, not when the window opens on it.
  function select(tab, focus, byUser) {
    tabs.forEach(function (t) {
      var on = t === tab;
      t.setAttribute("aria-selected", on ? "true" : "false");
      t.tabIndex = on ? 0 : -1;
      $(t.getAttribute("aria-controls")).hidden = !on;
    });
    if (focus) tab.focus();
    if (byUser && tab.id === "tab-how" && !tutorialSeen) {
      tutorialSeen = true;
      bridge.settings("tutorial");
    }
  }
  tabs.forEach(function (tab, i) {
    tab.addEventListener("click", function () { select(tab, false, true); });
    tab.addEventListener("keydown", function (e) {
      var next = null;
      if (e.key === "ArrowRight") next = tabs[(i + 1) % tabs.length];
      else if (e.key === "ArrowLeft") next = tabs[(i + tabs.length - 1) % tabs.length];
      else if (e.key === "Home") next = tabs[0];
      else if (e.key === "End") next = tabs[tabs.length - 1];
      if (next) { e.preventDefault(); select(next, true, true); }
    });
  });

  Array.prototype.forEach.call(document.querySelectorAll("[data-link]"), function (button) {
    button.addEventListener("click", function () { bridge.settings(button.getAttribute("data-link")); });
  });
  $("consent-yes").addEventListener("click", function () { answer(1); });
  $("consent-no").addEventListener("click", function () { answer(0); });
  $("optin").addEventListener("change", function () { answer($("optin").checked ? 1 : 0); });

  $("version").textContent = bridge.settings("getVersion", undefined, "–");
  var updateStatus = bridge.settings("getUpdateStatus", undefined, "");
  if (updateStatus) {
    $("update-status").textContent = updateStatus;
    $("update-status").hidden = false;
  }
  var optIn = readOptIn();
  showOptIn(optIn);
  if (optIn === -1) $("consent-yes").focus({ preventScroll: true });
  select(tabs[0], false, false);
})();
