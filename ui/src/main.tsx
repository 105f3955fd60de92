import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { api } from "./api/facade";
import { App, loadScreen } from "./shell/App";
import { installDropGuard } from "./shell/dropGuard";
import { followPageVisibility } from "./shell/pageVisibility";
import { answerWithin, resolveStartup } from "./shell/startup";
import "./styles/index.css";
import { applyTheme, loadTheme } from "./theme/theme";

// The start-up queries travel while React loads, not after its first render.
const startup = resolveStartup(api);
// The first frame already has the stored theme (public/theme-start.js, run from the page's head);
// the configuration's, read through the bridge, confirms or corrects it.
void loadTheme().then(applyTheme);

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");

installDropGuard();
followPageVisibility();
// Drag regions need no handler of the page's own: the window's injected script moves the window for
// presses on elements marked with data-tolm-drag-region (a second handler would toggle maximize twice).

// The answers and the first screen's chunk usually come before React could draw anything: the first
// render waits a moment for them and draws the first screen itself; the loading screen shows only
// when they are slow.
const firstScreen = startup.then(async (answer) => {
  await loadScreen(answer.kind);
  return answer;
});
// The first render runs at once rather than in the scheduler's next task: nothing else is waiting.
void answerWithin(firstScreen, 150).then((ready) => {
  const app = createRoot(root);
  flushSync(() =>
    app.render(
      <StrictMode>
        <App startup={startup} ready={ready} />
      </StrictMode>,
    ),
  );
});
