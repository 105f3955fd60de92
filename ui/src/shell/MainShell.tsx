import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import { readStorage, STORAGE_KEYS } from "../lib/storage";
import { createTabsStore, unsavedTabs } from "../explorer/tabsStore";
import { UnsavedChangesDialog } from "../explorer/UnsavedChangesDialog";
import { listenNative, NATIVE_EVENTS, quitFromWindow, showAlert } from "../native/bridge";
import { TitleBar } from "../titlebar/TitleBar";
import { ChatView } from "../views/ChatView";
import { createChatHandlers } from "./chatTurn";
import { createConversationActions } from "./conversation";
import { announceFilesChanged, deliverEditorEvents, startEditorEventPoll } from "./editorEvents";
import { progressLine } from "./progress";
import { loadReadyLists } from "./startup";
import { createStore, initialAppState } from "./store";

// Views the first screen does not show load when first opened.
const MarketplaceView = lazy(() =>
  import("../marketplace/MarketplaceView").then((m) => ({ default: m.MarketplaceView })),
);
const SettingsView = lazy(() => import("../settings/SettingsView").then((m) => ({ default: m.SettingsView })));

/** Page events through which other parts of the page start a chat or open the settings. */
export const PAGE_EVENTS = { newChat: "tolm:new-chat", openSettings: "tolm:open-settings" } as const;

export function MainShell({ profile, facade }: { profile: UserProfile; facade: CommandFacade }) {
  const [store] = useState(() =>
    createStore(initialAppState(readStorage(STORAGE_KEYS.explorerOpen) === "1")),
  );
  const state = useSyncExternalStore(store.subscribe, store.get);
  const actions = useMemo(() => createConversationActions(store, facade), [store, facade]);

  // The editor's tabs live here, so their unsaved text survives the chat view and the explorer pane,
  // and a quit the user asks for (Close, Ctrl+Q, Ctrl+W, /quit) first asks what becomes of it.
  const [tabs] = useState(() => createTabsStore());
  const [askingToQuit, setAskingToQuit] = useState(false);
  const requestQuit = useCallback(() => {
    if (unsavedTabs(tabs.get()).length === 0) quitFromWindow();
    else setAskingToQuit(true);
  }, [tabs]);

  const chat = useMemo(
    () => createChatHandlers(store, facade, actions, { alert: showAlert, closeWindow: requestQuit }),
    [store, facade, actions, requestQuit],
  );

  // A request to open a file that no shown explorer took: the explorer it makes appear opens it.
  const openRequest = useRef<string | null>(null);
  const takeOpenRequest = useCallback(() => {
    const path = openRequest.current;
    openRequest.current = null;
    return path;
  }, []);
  useEffect(
    () =>
      startEditorEventPoll(facade.drainEditorEvents, (events) => {
        deliverEditorEvents(events, window, actions.openExplorer, (path) => {
          // Without an active project no explorer appears, and the request has no further effect.
          openRequest.current = store.get().activeProject ? path : null;
        });
        if (events.length > 0) announceFilesChanged();
      }),
    [facade, actions, store],
  );

  // Tools may have written files when a turn ends or a command's answer arrives.
  useEffect(() => {
    let before = store.get();
    return store.subscribe(() => {
      const now = store.get();
      const turnEnded = before.busy && !now.busy;
      const last = now.messages[now.messages.length - 1];
      // Earlier messages read in front are no answer.
      const answered = now.messages.length > before.messages.length && last?.role === "tool" && now.earlier === before.earlier;
      before = now;
      if (turnEnded || answered) announceFilesChanged();
    });
  }, [store]);

  const listsLoaded = useRef(false);
  useEffect(() => {
    if (listsLoaded.current) return;
    listsLoaded.current = true;
    void loadReadyLists(facade, (patch) => store.set(patch));
  }, [facade, store]);

  useEffect(() => {
    const stops = [
      listenNative(NATIVE_EVENTS.newChat, () => actions.clearConversation()),
      listenNative(NATIVE_EVENTS.installProgress, (payload) => actions.appendProgressLine(progressLine(payload))),
      listenNative(NATIVE_EVENTS.quitRequested, requestQuit),
    ];
    const onNewChat = () => actions.startNewChat();
    const onOpenSettings = () => store.set({ view: "settings" });
    window.addEventListener(PAGE_EVENTS.newChat, onNewChat);
    window.addEventListener(PAGE_EVENTS.openSettings, onOpenSettings);
    return () => {
      stops.forEach((stop) => stop());
      window.removeEventListener(PAGE_EVENTS.newChat, onNewChat);
      window.removeEventListener(PAGE_EVENTS.openSettings, onOpenSettings);
    };
  }, [actions, store, requestQuit]);

  return (
    <div className="tolm-shell">
      <TitleBar view={state.view} onView={(view) => store.set({ view })} profile={profile} onClose={requestQuit} />
      <main className="min-h-0 min-w-0 overflow-hidden">
        {state.view === "chat" && (
          <ChatView state={state} actions={actions} chat={chat} facade={facade} takeOpenRequest={takeOpenRequest} tabsStore={tabs} />
        )}
        <Suspense fallback={null}>
          {state.view === "marketplace" && <MarketplaceView facade={facade} />}
          {state.view === "settings" && <SettingsView profile={profile} models={state.models} facade={facade} />}
        </Suspense>
      </main>
      <UnsavedChangesDialog
        open={askingToQuit}
        tabs={tabs}
        facade={facade}
        onCancel={() => setAskingToQuit(false)}
        onQuit={quitFromWindow}
      />
    </div>
  );
}
