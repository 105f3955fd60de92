import type { FileContent } from "../api/types";

// The editor's tabs, one per opened file in opening order, keyed by the path that was opened.

export interface Tab {
  path: string;
  name: string;
  language: string;
  content: string;
  saved: string;
  truncated: boolean;
  readOnly: boolean;
  loading: boolean;
  /** The file could not be read: the content is the failure text, not the file. */
  failed: boolean;
}

export interface TabsState {
  tabs: Tab[];
  active: string | null;
}

export const noTabs = (): TabsState => ({ tabs: [], active: null });

export const FAILED_PREFIX = "// Failed to open: ";

/** The path's last component, ignoring trailing "/" characters. */
export function tabName(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  return trimmed.slice(trimmed.lastIndexOf("/") + 1);
}

export function findTab(state: TabsState, path: string | null): Tab | undefined {
  return path === null ? undefined : state.tabs.find((t) => t.path === path);
}

/**
 * Makes the path the active tab; a new path gets a loading placeholder and `read` tells the caller
 * to read the file. An open path is only activated.
 */
export function openTab(state: TabsState, path: string): { state: TabsState; read: boolean } {
  if (findTab(state, path)) return { state: { ...state, active: path }, read: false };
  const placeholder: Tab = {
    path,
    name: tabName(path),
    language: "plaintext",
    content: "",
    saved: "",
    truncated: false,
    readOnly: true,
    loading: true,
    failed: false,
  };
  return { state: { tabs: [...state.tabs, placeholder], active: path }, read: true };
}

/** The read answered: the tab shows the file, read-only. A tab closed meanwhile stays closed. */
export function readSucceeded(state: TabsState, path: string, file: FileContent): TabsState {
  return updateLoading(state, path, {
    language: file.language,
    content: file.content,
    saved: file.content,
    truncated: file.truncated,
    readOnly: true,
    loading: false,
    failed: false,
  });
}

/** The read failed: the tab shows the failure text, read-only. */
export function readFailed(state: TabsState, path: string, error: unknown): TabsState {
  const text = FAILED_PREFIX + String(error);
  return updateLoading(state, path, {
    language: "plaintext",
    content: text,
    saved: text,
    truncated: false,
    readOnly: true,
    loading: false,
    failed: true,
  });
}

export function activateTab(state: TabsState, path: string): TabsState {
  return findTab(state, path) ? { ...state, active: path } : state;
}

/** Removes the tab, changes and all; closing the active tab activates the rightmost remaining one. */
export function closeTab(state: TabsState, path: string): TabsState {
  const tabs = state.tabs.filter((t) => t.path !== path);
  const active = state.active === path ? (tabs.at(-1)?.path ?? null) : state.active;
  return { tabs, active };
}

export function editTab(state: TabsState, path: string, content: string): TabsState {
  return update(state, path, (t) => (t.content === content ? t : { ...t, content }));
}

/**
 * Whether the tab may be switched to editing. A truncated tab holds only the start of its file and a
 * failed one holds the failure text: saving either would replace the whole file with that text.
 */
export const canEdit = (tab: Tab) => !tab.loading && !tab.truncated && !tab.failed;

/** Flips read-only; a tab that may not be edited stays read-only. */
export function toggleReadOnly(state: TabsState, path: string): TabsState {
  return update(state, path, (t) => (t.readOnly && !canEdit(t) ? t : { ...t, readOnly: !t.readOnly }));
}

export const hasUnsavedChanges = (tab: Tab) => !tab.readOnly && tab.content !== tab.saved;

/** What a save of the tab writes, or null when there is nothing to save. */
export function saveRequest(state: TabsState, path: string | null): { path: string; content: string } | null {
  const tab = findTab(state, path);
  if (!tab || tab.readOnly || tab.loading || !canEdit(tab) || !hasUnsavedChanges(tab)) return null;
  return { path: tab.path, content: tab.content };
}

/**
 * The save of `content` succeeded: that text is now the file's. Typing that went on while the save
 * was on its way stays an unsaved change.
 */
export function saveSucceeded(state: TabsState, path: string, content: string): TabsState {
  return update(state, path, (t) => ({ ...t, saved: content }));
}

function update(state: TabsState, path: string, change: (t: Tab) => Tab): TabsState {
  let changed = false;
  const tabs = state.tabs.map((t) => {
    if (t.path !== path) return t;
    const next = change(t);
    changed ||= next !== t;
    return next;
  });
  return changed ? { ...state, tabs } : state;
}

function updateLoading(state: TabsState, path: string, fields: Partial<Tab>): TabsState {
  return update(state, path, (t) => (t.loading ? { ...t, ...fields } : t));
}
