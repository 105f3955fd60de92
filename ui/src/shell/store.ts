import type {
  ChatMessage,
  ModelEntry,
  ProjectInfo,
  SlashCommandEntry,
  TranscriptSummary,
} from "../api/types";

export type View = "chat" | "marketplace" | "settings";

/**
 * The stored messages of the shown conversation that the page does not hold yet: those before the last
 * `held` stored ones, read by pages when the reader scrolls up and all at once before the next turn.
 * `timestamp` is that of the stored conversation when it was opened: every save writes a new one, so a
 * page read after another save is refused instead of joined.
 */
export interface EarlierPart {
  held: number;
  timestamp: string;
}

export interface AppState {
  view: View;
  models: ModelEntry[];
  activeModel: string;
  conversations: TranscriptSummary[];
  sessionId: string | null;
  messages: ChatMessage[];
  /** Null when `messages` holds the whole stored conversation (or it has none). */
  earlier: EarlierPart | null;
  busy: boolean;
  slashCommands: SlashCommandEntry[];
  activeProject: ProjectInfo | null;
  explorerOpen: boolean;
  /**
   * Grows whenever the shown conversation is replaced (new chat, another conversation, deletion,
   * another project), so an answer that arrives afterwards can tell it belongs elsewhere.
   */
  conversationEpoch: number;
}

export function initialAppState(explorerOpen: boolean): AppState {
  return {
    view: "chat",
    models: [],
    activeModel: "",
    conversations: [],
    sessionId: null,
    messages: [],
    earlier: null,
    busy: false,
    slashCommands: [],
    activeProject: null,
    explorerOpen,
    conversationEpoch: 0,
  };
}

export type Patch = Partial<AppState> | ((s: AppState) => Partial<AppState>);

/**
 * The App's state outside React: handlers read and change the latest values synchronously, so two
 * appends in a row never work on a stale list, and React renders from snapshots of it.
 */
export interface Store {
  get(): AppState;
  set(patch: Patch): void;
  subscribe(listener: () => void): () => void;
}

export function createStore(initial: AppState): Store {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    set(patch) {
      const change = typeof patch === "function" ? patch(state) : patch;
      state = { ...state, ...change };
      listeners.forEach((l) => l());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
