import { describe, expect, it, vi } from "vitest";
import type { TranscriptPayload, TranscriptSummary } from "../api/types";
import { createConversationActions, EARLIER_PAGE_MESSAGES, OPENING_MESSAGES } from "./conversation";
import { createStore, initialAppState } from "./store";
import { storedConversation } from "../test/storedConversation";

const row = (id: string) => ({ session_id: id, title: id }) as TranscriptSummary;

function setup() {
  const store = createStore(initialAppState(false));
  const facade = {
    loadTranscript: vi.fn(),
    listTranscripts: vi.fn().mockResolvedValue([row("a")]),
    deleteTranscript: vi.fn().mockResolvedValue(null),
  };
  return { store, facade, actions: createConversationActions(store, facade) };
}

const payload = (id: string): TranscriptPayload => ({
  session_id: id, model: "m", project: "", timestamp: "",
  messages: [
    { role: "system", content: "sys" },
    { role: "user", content: "hi " + id },
    { role: "assistant", content: "hello" },
  ],
});

describe("conversation handlers", () => {
  it("opens a stored conversation without its system messages", async () => {
    const { store, facade, actions } = setup();
    facade.loadTranscript.mockResolvedValue(payload("s1"));
    await actions.openTranscript("s1");
    expect(store.get().sessionId).toBe("s1");
    expect(store.get().messages.map((m) => m.role)).toEqual(["user", "assistant"]);
    expect(store.get().earlier).toBeNull();
  });

  it("opens a long conversation by its tail and reads earlier pages as the reader scrolls up", async () => {
    const { store, facade, actions } = setup();
    const stored = storedConversation(OPENING_MESSAGES + EARLIER_PAGE_MESSAGES + 50);
    facade.loadTranscript.mockImplementation(stored.load);
    await actions.openTranscript("s1");
    expect(facade.loadTranscript).toHaveBeenLastCalledWith("s1", { last: OPENING_MESSAGES });
    expect(store.get().messages).toEqual(stored.shown(250, 350));
    expect(store.get().earlier).toEqual({ held: 100, timestamp: stored.timestamp });

    // Two requests while one read runs read once; each page goes in front of what is held.
    await Promise.all([actions.showEarlierMessages(), actions.showEarlierMessages()]);
    expect(facade.loadTranscript).toHaveBeenCalledTimes(2);
    expect(facade.loadTranscript).toHaveBeenLastCalledWith("s1", { beforeLast: 100, last: EARLIER_PAGE_MESSAGES });
    expect(store.get().messages).toEqual(stored.shown(50, 350));
    await actions.showEarlierMessages();
    expect(store.get().messages).toEqual(stored.shown(0, 350));
    expect(store.get().earlier).toBeNull();
    await actions.showEarlierMessages();
    expect(facade.loadTranscript).toHaveBeenCalledTimes(3);
  });

  it("joins the whole earlier part for a turn without duplicates or gaps when pages joined meanwhile", async () => {
    for (const pagesMeanwhile of [0, 1, 2]) {
      const { store, facade, actions } = setup();
      const stored = storedConversation(OPENING_MESSAGES + 2 * EARLIER_PAGE_MESSAGES + 30);
      facade.loadTranscript.mockImplementation(stored.load);
      await actions.openTranscript("s1");
      const { sessionId, earlier, conversationEpoch } = store.get();

      // The whole earlier part answers only after the pages read meanwhile have joined.
      let answer!: (p: TranscriptPayload) => void;
      facade.loadTranscript.mockImplementationOnce(() => new Promise((r) => (answer = r)));
      const reading = actions.earlierMessages(sessionId, earlier, conversationEpoch);
      for (let i = 0; i < pagesMeanwhile; ++i) await actions.showEarlierMessages();
      answer(stored.load("s1", { beforeLast: OPENING_MESSAGES }));

      const all = stored.all();
      expect(await reading).toEqual(all.slice(0, all.length - OPENING_MESSAGES));
      expect(store.get().messages).toEqual(all);
      expect(store.get().earlier).toBeNull();
    }
  });

  it("joins no page read after the conversation was saved again or replaced", async () => {
    const { store, facade, actions } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    const stored = storedConversation(400);
    facade.loadTranscript.mockImplementation(stored.load);
    await actions.openTranscript("s1");
    const opened = store.get();

    stored.save(401);
    await actions.showEarlierMessages();
    expect(store.get().messages).toBe(opened.messages);
    expect(store.get().earlier).toBe(opened.earlier);

    // A page that answers after another conversation is shown stays out of it.
    stored.save(400);
    let answer!: (p: TranscriptPayload) => void;
    await actions.openTranscript("s1");
    facade.loadTranscript.mockImplementationOnce(() => new Promise((r) => (answer = r)));
    const reading = actions.showEarlierMessages();
    actions.startNewChat();
    answer(stored.load("s1", { beforeLast: 100, last: EARLIER_PAGE_MESSAGES }));
    await reading;
    expect(store.get()).toMatchObject({ messages: [], earlier: null });
  });

  it("leaves the conversation alone when it cannot be opened", async () => {
    const { store, facade, actions } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    store.set({ sessionId: "old", messages: [{ role: "user", content: "keep" }] });
    facade.loadTranscript.mockRejectedValue("transcript read: gone");
    await actions.openTranscript("s1");
    expect(store.get()).toMatchObject({ sessionId: "old", messages: [{ role: "user", content: "keep" }] });
  });

  it("keeps the later choice when an earlier conversation answers last", async () => {
    const { store, facade, actions } = setup();
    let answerA!: (p: TranscriptPayload) => void;
    facade.loadTranscript
      .mockReturnValueOnce(new Promise((r) => (answerA = r)))
      .mockResolvedValueOnce(payload("b"));
    const a = actions.openTranscript("a");
    await actions.openTranscript("b");
    answerA(payload("a"));
    await a;
    expect(store.get().sessionId).toBe("b");
    expect(store.get().messages[0].content).toBe("hi b");
  });

  it.each<[string, string | null, boolean]>([
    ["an open conversation is deleted", "s1", true],
    ["a never-answered conversation calls no delete", null, false],
  ])("delete: %s, then cleared and the list refreshed", async (_name, sessionId, deletes) => {
    const { store, facade, actions } = setup();
    store.set({ sessionId, messages: [{ role: "user", content: "x" }] });
    await actions.deleteConversation();
    expect(facade.deleteTranscript).toHaveBeenCalledTimes(deletes ? 1 : 0);
    expect(store.get()).toMatchObject({ sessionId: null, messages: [], conversations: [row("a")] });
  });

  it("still clears and refreshes when the file could not be removed", async () => {
    const { store, facade, actions } = setup();
    vi.spyOn(console, "error").mockImplementation(() => {});
    facade.deleteTranscript.mockRejectedValue("remove: permission denied");
    store.set({ sessionId: "s1", messages: [{ role: "user", content: "x" }] });
    await actions.deleteConversation();
    expect(store.get()).toMatchObject({ sessionId: null, messages: [], conversations: [row("a")] });
  });

  it("keeps the list when a refresh fails", async () => {
    const { store, facade, actions } = setup();
    store.set({ conversations: [row("old")] });
    facade.listTranscripts.mockRejectedValue("boom");
    await actions.refreshTranscripts();
    expect(store.get().conversations).toEqual([row("old")]);
  });

  it("a new chat from the status bar keeps the view; one from the page shows the chat", () => {
    const { store, actions } = setup();
    store.set({ view: "marketplace", sessionId: "s", messages: [{ role: "user", content: "x" }] });
    actions.clearConversation();
    expect(store.get()).toMatchObject({ view: "marketplace", sessionId: null, messages: [] });
    actions.startNewChat();
    expect(store.get().view).toBe("chat");
  });

  it("remembers the explorer flag", () => {
    const { store, actions } = setup();
    actions.toggleExplorer();
    expect(store.get().explorerOpen).toBe(true);
    expect(localStorage.getItem("tolm:explorerOpen")).toBe("1");
    actions.toggleExplorer();
    expect(localStorage.getItem("tolm:explorerOpen")).toBe("0");
    actions.openExplorer();
    expect(localStorage.getItem("tolm:explorerOpen")).toBe("1");
  });
});
