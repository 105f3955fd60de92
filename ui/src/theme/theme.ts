import { api, type CommandFacade } from "../api/facade";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";

export type Theme = "light" | "dark";

const isTheme = (v: unknown): v is Theme => v === "light" || v === "dark";

/** The configuration's theme wins, then the one the web view remembered, then dark. */
export async function loadTheme(facade: Pick<CommandFacade, "getConfig"> = api): Promise<Theme> {
  try {
    const config = await facade.getConfig();
    const stored = config?.extra?.theme;
    if (isTheme(stored)) return stored;
  } catch {
    // No configuration: fall back to what this web view remembered.
  }
  const local = readStorage(STORAGE_KEYS.theme);
  return isTheme(local) ? local : "dark";
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("theme-light", theme === "light");
  root.setAttribute("data-theme", theme);
  writeStorage(STORAGE_KEYS.theme, theme);
}

export async function saveTheme(
  theme: Theme,
  facade: Pick<CommandFacade, "setConfigField"> = api,
): Promise<void> {
  applyTheme(theme);
  try {
    await facade.setConfigField("theme", theme);
  } catch {
    // The look and local storage already changed; the configuration catches up at the next switch.
  }
}

/** The theme applied to the page now (dark until `applyTheme` says otherwise). */
export function appliedTheme(root: HTMLElement = document.documentElement): Theme {
  return root.getAttribute("data-theme") === "light" ? "light" : "dark";
}

/** Calls `onChange` with the theme each time `applyTheme` changes it; answers the function that stops it. */
export function watchTheme(onChange: (theme: Theme) => void, root: HTMLElement = document.documentElement): () => void {
  const observer = new MutationObserver(() => onChange(appliedTheme(root)));
  observer.observe(root, { attributes: true, attributeFilter: ["data-theme"] });
  return () => observer.disconnect();
}
