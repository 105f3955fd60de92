// Local storage of the web view; unreadable storage counts as empty and a failed write is ignored.

export const STORAGE_KEYS = {
  theme: "tolm:theme",
  explorerOpen: "tolm:explorerOpen",
  firstScreen: "tolm:firstScreen",
} as const;

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage can be full or disabled; the value then lives for this run only.
  }
}
