import type { AgentEditorEvent } from "../api/types";

export const OPEN_FILE_EVENT = "tolm://open-file";
export const EDITOR_POLL_MS = 600;
/** Page event: files of the project may have been written; a shown file tree lists them again. */
export const FILES_CHANGED_EVENT = "tolm://files-changed";

export function announceFilesChanged(target: EventTarget = window): void {
  target.dispatchEvent(new Event(FILES_CHANGED_EVENT));
}

/** The page event that carries an editor event of this kind. */
export function pageEventName(kind: string): string {
  return "tolm://" + kind.replaceAll("_", "-");
}

/** The `path` of an editor request's payload, or "" when it carries none. */
export function requestedPath(payload: unknown): string {
  if (payload && typeof payload === "object" && !Array.isArray(payload)) {
    const path = (payload as { path?: unknown }).path;
    if (typeof path === "string") return path;
  }
  return "";
}

/**
 * Re-dispatches drained editor events as page events, in order. A request to open a file also asks
 * for the explorer to be shown. A shown explorer takes the request by cancelling the open-file event;
 * when none did, `unclaimed` gets the path, so the explorer that is about to appear can open it.
 */
export function deliverEditorEvents(
  events: AgentEditorEvent[],
  target: EventTarget,
  openExplorer: () => void,
  unclaimed: (path: string) => void = () => {},
): void {
  for (const event of events) {
    target.dispatchEvent(new CustomEvent(pageEventName(event.kind), { detail: event.payload }));
    const path = event.kind === "open_in_editor" ? requestedPath(event.payload) : "";
    if (path !== "") {
      const claimed = !target.dispatchEvent(new CustomEvent(OPEN_FILE_EVENT, { detail: event.payload, cancelable: true }));
      if (!claimed) unclaimed(path);
      openExplorer();
    }
  }
}

/**
 * Drains editor events at once and then every interval; a tick does not wait for the previous
 * drain, and a failed drain is ignored. Returns the stop function.
 */
export function startEditorEventPoll(
  drain: () => Promise<AgentEditorEvent[]>,
  deliver: (events: AgentEditorEvent[]) => void,
  intervalMs = EDITOR_POLL_MS,
): () => void {
  // A drain that answers after the stop is still delivered: its files are already gone.
  const tick = () => {
    drain().then(
      (events) => {
        if (Array.isArray(events)) deliver(events);
      },
      () => {},
    );
  };
  tick();
  const timer = setInterval(tick, intervalMs);
  return () => clearInterval(timer);
}
