// Words that name the user's platform: the Mac's on a Mac, the generic ones elsewhere.

export function isMac(): boolean {
  const nav = typeof navigator === "undefined" ? undefined : navigator;
  return !!nav && /Mac/i.test(nav.platform || nav.userAgent);
}

export function rememberLabel(): string {
  return isMac() ? "Remember me on this Mac" : "Remember me on this computer";
}

/** The modifier key of shortcuts, as shown in hints. */
export function modKey(): string {
  return isMac() ? "⌘" : "Ctrl+";
}

/** Whether the platform draws the window buttons itself (at the title bar's left); elsewhere the page does. */
export function platformDrawsWindowButtons(): boolean {
  return isMac();
}
