import { errorText } from "../native/bridge";
import type { EditorFacade } from "./EditorPane";
import { hasUnsavedChanges, noTabs, saveRequest, saveSucceeded, type Tab, type TabsState } from "./tabs";

/**
 * The editor's tabs outside the pane: the shell keeps them, so open files and their unsaved text
 * outlive the pane (another view, the explorer hidden) and the question asked before quitting sees them.
 */
export interface TabsStore {
  get(): TabsState;
  update(change: (s: TabsState) => TabsState): void;
  subscribe(listener: () => void): () => void;
}

export function createTabsStore(initial: TabsState = noTabs()): TabsStore {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(change) {
      const next = change(state);
      if (next === state) return;
      state = next;
      listeners.forEach((l) => l());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const unsavedTabs = (state: TabsState): Tab[] => state.tabs.filter(hasUnsavedChanges);

/**
 * Writes the tab's text to its file; answers the failure's text, or null when it was written or had
 * nothing to write. Typing that goes on meanwhile stays an unsaved change.
 */
export async function saveTab(
  store: TabsStore,
  facade: Pick<EditorFacade, "writeProjectFile">,
  path: string,
): Promise<string | null> {
  const request = saveRequest(store.get(), path);
  if (!request) return null;
  try {
    await facade.writeProjectFile(request.path, request.content);
  } catch (error) {
    return errorText(error);
  }
  store.update((s) => saveSucceeded(s, request.path, request.content));
  return null;
}
