import type { CommandFacade } from "../api/facade";
import type { ActiveProjectState, ChatMessage, TranscriptPayload } from "../api/types";
import { STORAGE_KEYS, writeStorage } from "../lib/storage";
import { mergeProgressLine } from "./progress";
import type { EarlierPart, Store } from "./store";

type Facade = Pick<CommandFacade, "loadTranscript" | "listTranscripts" | "deleteTranscript">;

/** Stored messages an opened conversation starts with: its tail, plenty for the bubbles shown first. */
export const OPENING_MESSAGES = 100;
/** Stored messages read each time the reader scrolls up past those the page holds. */
export const EARLIER_PAGE_MESSAGES = 200;

export const CONVERSATION_CHANGED =
  "This conversation was saved again since it was opened; open it again to go on with it.";

const shownMessages = (messages: ChatMessage[]) => messages.filter((m) => m.role !== "system");

/** The handlers of the conversation state that the shell, the list and the header share. */
export function createConversationActions(store: Store, facade: Facade) {
  const replaceConversation = (sessionId: string | null, messages: ChatMessage[], earlier: EarlierPart | null = null) =>
    store.set((s) => ({ sessionId, messages, earlier, conversationEpoch: s.conversationEpoch + 1 }));

  /** Stored messages before the last `part.held` (the `last` of them, or all), as stored when the part was made. */
  const readEarlier = async (sessionId: string, part: EarlierPart, last?: number): Promise<TranscriptPayload> => {
    const page = await facade.loadTranscript(sessionId, { beforeLast: part.held, last });
    if (page.timestamp !== part.timestamp) throw new Error(CONVERSATION_CHANGED);
    return page;
  };

  /** Puts the messages of `page` that the shown conversation lacks before those it holds. */
  const joinEarlier = (epoch: number, page: TranscriptPayload) =>
    store.set((s) => {
      if (s.conversationEpoch !== epoch || s.earlier === null) return {};
      const fromEnd = page.from_end ?? 0;
      // A page read meanwhile may have joined some of them already.
      const missing = fromEnd - s.earlier.held;
      if (missing <= 0) return {};
      return {
        messages: [...shownMessages(page.messages.slice(0, missing)), ...s.messages],
        earlier: page.more_before ? { ...s.earlier, held: fromEnd } : null,
      };
    });

  let paging = false;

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

    /** Shows a stored conversation from its tail; earlier messages are read when asked for. */
    openTranscript: async (sessionId: string): Promise<void> => {
      const epoch = store.get().conversationEpoch;
      try {
        const payload = await facade.loadTranscript(sessionId, { last: OPENING_MESSAGES });
        // Another conversation was chosen meanwhile: that choice stands.
        if (store.get().conversationEpoch !== epoch) return;
        const earlier = payload.more_before ? { held: payload.from_end ?? 0, timestamp: payload.timestamp } : null;
        replaceConversation(payload.session_id, shownMessages(payload.messages), earlier);
      } catch (err) {
        console.error("[tolm] openTranscript", err);
      }
    },

    /** Reads the page of stored messages before those shown; one read at a time. */
    showEarlierMessages: async (): Promise<void> => {
      const { sessionId, earlier, conversationEpoch } = store.get();
      if (paging || sessionId === null || earlier === null) return;
      paging = true;
      try {
        joinEarlier(conversationEpoch, await readEarlier(sessionId, earlier, EARLIER_PAGE_MESSAGES));
      } catch (err) {
        console.error("[tolm] showEarlierMessages", err);
      } finally {
        paging = false;
      }
    },

    /**
     * All the stored messages before those held when `earlier` was current (none when it is null),
     * so a turn gets the whole conversation; they join the shown list while it is still shown.
     */
    earlierMessages: async (sessionId: string | null, earlier: EarlierPart | null, epoch: number): Promise<ChatMessage[]> => {
      if (sessionId === null || earlier === null) return [];
      const page = await readEarlier(sessionId, earlier);
      joinEarlier(epoch, page);
      return shownMessages(page.messages);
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
