// The theme of the first frame. A classic script in the head, so it runs before the style sheet is
// applied and anything is painted: the window's own choice (the configuration's "theme", handed over
// by the window's start-up script) wins, then the one this web view remembered, then dark. The
// bundle (src/theme/theme.ts) later applies the configuration as read through the bridge.
/* global window, document */
(function () {
  var valid = function (t) {
    return t === "light" || t === "dark";
  };
  var theme = valid(window.__TOLM_THEME__) ? window.__TOLM_THEME__ : null;
  if (!theme) {
    try {
      var stored = window.localStorage.getItem("tolm:theme");
      theme = valid(stored) ? stored : null;
    } catch {
      // Storage can be disabled: no remembered theme.
    }
  }
  theme = theme || "dark";
  var root = document.documentElement;
  root.classList.toggle("theme-light", theme === "light");
  root.setAttribute("data-theme", theme);
})();
