// The one module that talks to the native side. The window injects, before the page's scripts run:
//
//   window.__TOLM__ = {
//     invoke(name: string, args: object): Promise<unknown>  // resolves with the JSON answer,
//                                                          // rejects with the plain error text
//     listen(event: string, handler: (event: { payload: unknown }) => void): Promise<() => void>
//                                                          // resolves with the function that removes
//                                                          // the listener
//   }
//
// Everything else in the interface goes through the functions below, so these names live here only.

export type InvokeFn = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
export type EventHandler = (payload: unknown) => void;

/** What the window hands a listener for each event. */
export interface NativeEvent {
  payload: unknown;
}

export interface NativeBridge {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: NativeEvent) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __TOLM__?: NativeBridge;
  }
}

export const BRIDGE_MISSING = "native bridge unavailable: window.__TOLM__ is not defined";

/** Native events the page listens to. */
export const NATIVE_EVENTS = {
  newChat: "tolm://new-chat",
  installProgress: "tolm://install-progress",
  /** The user asked to quit (Ctrl+Q, Ctrl+W, the window manager's close, the status-bar Quit). */
  quitRequested: "tolm://quit-requested",
} as const;

/** Commands of the window framework and its services (not the application's own commands). */
export const FRAMEWORK_COMMANDS = {
  openDialog: "plugin:dialog|open",
  toggleMaximize: "plugin:window|internal_toggle_maximize",
  minimize: "plugin:window|minimize",
  close: "plugin:window|close",
} as const;

function bridge(): NativeBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TOLM__;
}

/** Any rejection value as the text the user or the console should see. */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** The text of a failure, or `fallback` when it carries none. */
export function failureText(err: unknown, fallback: string): string {
  if (typeof err === "string") return err || fallback;
  if (err && typeof err === "object" && typeof (err as { message?: unknown }).message === "string") {
    return (err as { message: string }).message || fallback;
  }
  return fallback;
}

/** Calls a named command; the promise rejects with the error text (always a string). */
export const invoke: InvokeFn = async (name, args = {}) => {
  const b = bridge();
  if (!b) throw BRIDGE_MISSING;
  try {
    return await b.invoke(name, args);
  } catch (err) {
    throw errorText(err);
  }
};

/**
 * Listens to a native event until the returned function is called. Safe to call the returned
 * function before the native side has answered the registration: the listener is then removed as
 * soon as the registration completes, and the handler is never called after unsubscribing.
 */
export function listenNative(event: string, handler: EventHandler): () => void {
  const b = bridge();
  if (!b) {
    console.warn("[tolm] cannot listen to", event, "-", BRIDGE_MISSING);
    return () => {};
  }
  let active = true;
  let removeListener: (() => void) | undefined;
  const remove = (unlisten: () => void) => {
    try {
      unlisten();
    } catch {
      // The page is going away or the listener is already gone; nothing to undo.
    }
  };
  Promise.resolve()
    .then(() => b.listen(event, (e) => active && handler(e?.payload)))
    .then((unlisten) => {
      if (typeof unlisten !== "function") return;
      if (active) removeListener = unlisten;
      else remove(unlisten);
    })
    .catch((err) => console.warn("[tolm] listen failed", event, errorText(err)));
  return () => {
    if (!active) return;
    active = false;
    if (removeListener) remove(removeListener);
  };
}

/** The native folder picker: the chosen path, or null when the user cancelled. */
export async function pickFolder(title: string): Promise<string | null> {
  const answer = await invoke(FRAMEWORK_COMMANDS.openDialog, {
    options: { directory: true, multiple: false, title },
  });
  return typeof answer === "string" ? answer : null;
}

/** The platform's alert; the window shows the page's alert as a native message dialog. */
export function showAlert(text: string): void {
  window.alert(text);
}

export function toggleWindowMaximize(): void {
  invoke(FRAMEWORK_COMMANDS.toggleMaximize).catch((err) =>
    console.warn("[tolm] toggle maximize failed", errorText(err)),
  );
}

export function minimizeWindow(): void {
  invoke(FRAMEWORK_COMMANDS.minimize).catch((err) => console.warn("[tolm] minimize failed", errorText(err)));
}

/** Ends the application at once, without asking anything. */
export function quitFromWindow(): void {
  invoke(FRAMEWORK_COMMANDS.close).catch((err) => console.warn("[tolm] close failed", errorText(err)));
}
