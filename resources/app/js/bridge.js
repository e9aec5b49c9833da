// The one channel to the program: prompt() with a JSON request; its return value is the answer.
// Outside the program (a plain browser) prompt() is a dialog, so the page never calls it there.
(function () {
  "use strict";
  var inProgram = !/^(http|https):$/.test(window.location.protocol);

  function call(type, req, params, fallback) {
    var defaultText = fallback === undefined ? "" : String(fallback);
    if (!inProgram) return defaultText;
    var request = { type: type, req: req };
    if (params !== undefined) request.params = params;
    try {
      var answer = window.prompt(JSON.stringify(request), defaultText);
      return answer === null ? defaultText : answer;
    } catch (e) {
      return defaultText;
    }
  }

  window.HalopointBridge = {
    settings: function (req, params, fallback) { return call("PalluxNative", req, params, fallback); },
    prompt: function (req, params, fallback) { return call("PalluxPrompt", req, params, fallback); }
  };
})();
