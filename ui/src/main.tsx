import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { api } from "./api/facade";
import { App } from "./shell/App";
import { installDropGuard } from "./shell/dropGuard";
import { resolveStartup } from "./shell/startup";
import "./styles/index.css";
import { applyTheme, loadTheme } from "./theme/theme";

// The start-up queries travel while React starts; the first screen waits for them, not for both in turn.
const startup = resolveStartup(api);
startup.catch(() => {}); // App handles a failure; until it listens, it counts as handled
// The first paint does not wait for the theme: the page is dark until the stored one arrives.
void loadTheme().then(applyTheme);

const root = document.getElementById("root");
if (!root) throw new Error("missing #root");

installDropGuard();
// Drag regions need no handler of the page's own: the window's injected script moves the window for
// presses on elements marked with data-tolm-drag-region (a second handler would toggle maximize twice).

createRoot(root).render(
  <StrictMode>
    <App startup={startup} />
  </StrictMode>,
);
