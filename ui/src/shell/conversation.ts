import type { CommandFacade } from "../api/facade";
import type { ActiveProjectState, ChatMessage } from "../api/types";
import { STORAGE_KEYS, writeStorage } from "../lib/storage";
import { mergeProgressLine } from "./progress";
import type { Store } from "./store";

type Facade = Pick<CommandFacade, "loadTranscript" | "listTranscripts" | "deleteTranscript">;

/** The handlers of the conversation state that the shell, the list and the header share. */
export function createConversationActions(store: Store, facade: Facade) {
  const replaceConversation = (sessionId: string | null, messages: ChatMessage[]) =>
    store.set((s) => ({ sessionId, messages, conversationEpoch: s.conversationEpoch + 1 }));

  // Deleted conversations stay out of the list, also when a listing that started before the deletion
  // answers after it. A conversation is known by its id once stored, and by its epoch before that.
  const deletedIds = new Set<string>();
  const deletedEpochs = new Set<number>();
  let refreshesStarted = 0;
  let refreshShown = 0;

  const refreshTranscripts = async (): Promise<void> => {
    const refresh = ++refreshesStarted;
    try {
      const list = await facade.listTranscripts(50);
      // A listing that started earlier and answered later shows an older state of the folder.
      if (refresh < refreshShown) return;
      refreshShown = refresh;
      store.set({ conversations: list.filter((c) => !deletedIds.has(c.session_id)) });
    } catch {
      // The list stays as it was.
    }
  };

  const removeStored = async (sessionId: string): Promise<void> => {
    deletedIds.add(sessionId);
    try {
      await facade.deleteTranscript(sessionId);
    } catch (err) {
      console.error("[tolm] deleteTranscript", err);
    }
  };

  const setExplorerOpen = (open: boolean) => {
    store.set({ explorerOpen: open });
    writeStorage(STORAGE_KEYS.explorerOpen, open ? "1" : "0");
  };

  return {
    refreshTranscripts,

    /** Empties the conversation and leaves the view as it is (the status-bar item). */
    clearConversation: () => replaceConversation(null, []),

    startNewChat: () => {
      replaceConversation(null, []);
      store.set({ view: "chat" });
    },

    openTranscript: async (sessionId: string): Promise<void> => {
      const epoch = store.get().conversationEpoch;
      try {
        const payload = await facade.loadTranscript(sessionId);
        // Another conversation was chosen meanwhile: that choice stands.
        if (store.get().conversationEpoch !== epoch) return;
        replaceConversation(payload.session_id, payload.messages.filter((m) => m.role !== "system"));
      } catch (err) {
        console.error("[tolm] openTranscript", err);
      }
    },

    deleteConversation: async (): Promise<void> => {
      const { sessionId, conversationEpoch } = store.get();
      deletedEpochs.add(conversationEpoch);
      replaceConversation(null, []);
      if (sessionId !== null) await removeStored(sessionId);
      await refreshTranscripts();
    },

    /**
     * A turn of the conversation shown at `epoch` ended and was stored as `sessionId`. When that
     * conversation was deleted meanwhile, the deletion stands: a conversation that had no id yet was
     * stored by the turn under a new one, which is removed; a stored one the native side keeps deleted.
     */
    turnStored: async (epoch: number, sessionId: string): Promise<void> => {
      if (deletedEpochs.has(epoch) && !deletedIds.has(sessionId)) await removeStored(sessionId);
      await refreshTranscripts();
    },

    toggleExplorer: () => setExplorerOpen(!store.get().explorerOpen),
    openExplorer: () => setExplorerOpen(true),

    appendProgressLine: (line: string) =>
      store.set((s) => ({ messages: mergeProgressLine(s.messages, line) })),

    /**
     * The project picker reports every state it receives. A project the user switches to makes a
     * pending answer stale; the state the picker merely loads when shown does not.
     */
    projectChanged: (state: ActiveProjectState, loaded = false) =>
      store.set((s) => {
        const switched = !loaded && (s.activeProject?.path ?? null) !== (state.active?.path ?? null);
        return {
          activeProject: state.active,
          conversationEpoch: switched ? s.conversationEpoch + 1 : s.conversationEpoch,
        };
      }),
  };
}

export type ConversationActions = ReturnType<typeof createConversationActions>;
