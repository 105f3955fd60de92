// Pane sizes of the chat view, in percent of its width.

export interface PaneSpec {
  id: "conversations" | "chat" | "explorer";
  defaultSize: number;
  minSize: number;
  maxSize?: number;
}

export function chatPanes(withExplorer: boolean): PaneSpec[] {
  const panes: PaneSpec[] = [
    { id: "conversations", defaultSize: withExplorer ? 14 : 22, minSize: 12, maxSize: 36 },
    { id: "chat", defaultSize: withExplorer ? 36 : 78, minSize: 28 },
  ];
  // Room for the file tree (names of some 24 characters at the default window size) and, taking the
  // larger share, an editor beside it.
  if (withExplorer) panes.push({ id: "explorer", defaultSize: 50, minSize: 24, maxSize: 64 });
  // Defaults that do not add up to 100 are scaled to it.
  const total = panes.reduce((sum, p) => sum + p.defaultSize, 0);
  return panes.map((p) => ({ ...p, defaultSize: (p.defaultSize * 100) / total }));
}

/** A path short enough for a menu row: whole up to 38 characters, else "…" and its last 37. */
export function displayPath(path: string): string {
  const chars = Array.from(path);
  return chars.length <= 38 ? path : "…" + chars.slice(-37).join("");
}
