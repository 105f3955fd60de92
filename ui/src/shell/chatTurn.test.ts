// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { ChatMessage, SendMessageOutput } from "../api/types";
import { createChatHandlers } from "./chatTurn";
import { CONVERSATION_CHANGED, createConversationActions } from "./conversation";
import { createStore, initialAppState } from "./store";
import { storedConversation } from "../test/storedConversation";

function setup() {
  const store = createStore(initialAppState(false));
  store.set({ activeModel: "qwen3:8b", slashCommands: [{ command: "/help", description: "Show commands" }, { command: "/tree", description: "Show the tree" }] });
  const facade = {
    sendMessage: vi.fn(),
    setActiveModel: vi.fn().mockResolvedValue(null),
    setConfigField: vi.fn().mockResolvedValue({}),
    installComfyui: vi.fn().mockResolvedValue(["cloned", "installed"]),
    startComfyui: vi.fn().mockResolvedValue("ComfyUI started"),
    stopComfyui: vi.fn().mockResolvedValue("ComfyUI stopped"),
    downloadImageModel: vi.fn().mockResolvedValue(["downloaded"]),
    runSlash: vi.fn().mockResolvedValue("native answer"),
    loadTranscript: vi.fn(),
    listTranscripts: vi.fn().mockResolvedValue([{ session_id: "a" }, { session_id: "b" }]),
    deleteTranscript: vi.fn(),
  };
  const env = { alert: vi.fn(), closeWindow: vi.fn() };
  const conversation = createConversationActions(store, facade);
  const chat = createChatHandlers(store, facade, conversation, env);
  return { store, facade, env, conversation, chat };
}

const tool = (name: string, content: string): ChatMessage => ({ role: "tool", name, content });
const answer = (messages: ChatMessage[], session_id = "s1"): SendMessageOutput => ({
  message: messages[messages.length - 1], model: "qwen3:8b", messages, session_id,
});

describe("chat turn", () => {
  it("sends the whole list with the model and session, then shows the answer without system messages", async () => {
    const { store, facade, chat } = setup();
    store.set({ sessionId: "s0", messages: [tool("/help", "/help")] });
    facade.sendMessage.mockImplementation(async (msgs: ChatMessage[]) =>
      answer([{ role: "system", content: "sys" }, ...msgs, { role: "assistant", content: "hello" }], "s0"));
    await chat.sendUserMessage("  hi  ");
    expect(facade.sendMessage).toHaveBeenCalledWith(
      [tool("/help", "/help"), { role: "user", content: "hi" }], "qwen3:8b", "s0");
    expect(store.get().messages.map((m) => m.role)).toEqual(["tool", "user", "assistant"]);
    expect(store.get()).toMatchObject({ busy: false, sessionId: "s0" });
    await vi.waitFor(() => expect(facade.listTranscripts).toHaveBeenCalled());
  });

  it("sends the whole stored conversation when it was opened by its tail, however far it was read", async () => {
    for (const pagesRead of [0, 1, 5]) {
      const { store, facade, conversation, chat } = setup();
      const stored = storedConversation(1000);
      facade.loadTranscript.mockImplementation(stored.load);
      facade.sendMessage.mockImplementation(async (msgs: ChatMessage[]) =>
        answer([...msgs, { role: "assistant", content: "hello" }], "s1"));
      await conversation.openTranscript("s1");
      for (let i = 0; i < pagesRead; ++i) await conversation.showEarlierMessages();
      // Said in the page after opening: part of the conversation the turn gets.
      await chat.runSlashCommand("/help", "");

      await chat.sendUserMessage("next");
      const whole = [...stored.all(), tool("/help", "/help"), tool("/help", expect.any(String)), { role: "user", content: "next" }];
      expect(facade.sendMessage).toHaveBeenCalledTimes(1);
      expect(facade.sendMessage.mock.calls[0][0]).toEqual(whole);
      expect(store.get()).toMatchObject({ earlier: null, busy: false });
      expect(store.get().messages).toEqual([...whole, { role: "assistant", content: "hello" }]);
    }
  });

  it("sends nothing when the stored conversation changed since it was opened, and keeps what is shown", async () => {
    const { store, facade, conversation, chat } = setup();
    const stored = storedConversation(1000);
    facade.loadTranscript.mockImplementation(stored.load);
    await conversation.openTranscript("s1");
    const opened = store.get();
    stored.save(1002);
    await chat.sendUserMessage("next");
    expect(facade.sendMessage).not.toHaveBeenCalled();
    expect(store.get()).toMatchObject({
      busy: false,
      earlier: opened.earlier,
      messages: [...opened.messages, { role: "user", content: "next" }, { role: "assistant", content: "[error] " + CONVERSATION_CHANGED }],
    });
  });

  it("sends once when Enter comes twice before the answer", async () => {
    const { store, facade, chat } = setup();
    let finish!: (o: SendMessageOutput) => void;
    facade.sendMessage.mockReturnValue(new Promise((r) => (finish = r)));
    const first = chat.sendUserMessage("hi");
    void chat.sendUserMessage("hi");
    chat.submitText("again");
    expect(facade.sendMessage).toHaveBeenCalledTimes(1);
    expect(store.get().busy).toBe(true);
    finish(answer([{ role: "user", content: "hi" }, { role: "assistant", content: "yo" }]));
    await first;
    expect(store.get().busy).toBe(false);
  });

  it("asks for a model and appends nothing when none is active", async () => {
    const { store, facade, env, chat } = setup();
    store.set({ activeModel: "" });
    await chat.sendUserMessage("hi");
    expect(env.alert).toHaveBeenCalledWith("Pick a model first.");
    expect(store.get().messages).toEqual([]);
    expect(facade.sendMessage).not.toHaveBeenCalled();
  });

  it("shows a refusal as an assistant message and keeps the session", async () => {
    const { store, facade, chat } = setup();
    store.set({ sessionId: null });
    facade.sendMessage.mockRejectedValue("model request: connection refused");
    await chat.sendUserMessage("hi");
    expect(store.get().messages).toEqual([
      { role: "user", content: "hi" },
      { role: "assistant", content: "[error] model request: connection refused" },
    ]);
    expect(store.get().sessionId).toBeNull();
  });

  it.each<[string, (h: ReturnType<typeof setup>) => void | Promise<void>]>([
    ["a new chat", ({ conversation }) => conversation.startNewChat()],
    ["another project", ({ conversation }) => conversation.projectChanged({ active: { path: "/q", name: "q", last_opened: "", ecosystems: [] }, recent: [] })],
    ["another conversation", ({ conversation }) => conversation.openTranscript("other")],
    ["no project at all", ({ conversation }) => conversation.projectChanged({ active: null, recent: [] })],
  ])("does not overwrite the screen after the user switched to %s", async (_name, switchAway) => {
    const h = setup();
    const { store, facade, chat } = h;
    facade.loadTranscript.mockResolvedValue({ session_id: "other", model: "", project: "", timestamp: "", messages: [{ role: "user", content: "other" }] });
    store.set({ activeProject: { path: "/p", name: "p", last_opened: "", ecosystems: [] } });
    let finish!: (o: SendMessageOutput) => void;
    facade.sendMessage.mockReturnValue(new Promise((r) => (finish = r)));
    const turn = chat.sendUserMessage("hi");
    await switchAway(h);
    const shown = store.get().messages;
    finish(answer([{ role: "user", content: "hi" }, { role: "assistant", content: "late" }], "s-late"));
    await turn;
    expect(store.get().messages).toBe(shown);
    expect(store.get().sessionId).not.toBe("s-late");
    expect(store.get().busy).toBe(false);
  });
});

describe("a conversation deleted while its turn runs", () => {
  // The native side lists what it stored; a listing that started before the deletion answers last.
  it.each<[string, string | null, string[]]>([
    ["a stored conversation", "s1", ["s1"]],
    ["a new one, stored by the turn under its first id", null, ["s-new"]],
  ])("%s stays deleted and out of the list", async (_name, sessionId, deleted) => {
    const { store, facade, conversation, chat } = setup();
    store.set({ sessionId, messages: sessionId ? [{ role: "user", content: "before" }] : [] });
    let finish!: (o: SendMessageOutput) => void;
    facade.sendMessage.mockReturnValue(new Promise((r) => (finish = r)));
    let staleList!: (rows: unknown[]) => void;
    facade.listTranscripts
      .mockReturnValueOnce(new Promise((r) => (staleList = r)))
      .mockResolvedValue([{ session_id: "s-new" }, { session_id: "s1" }, { session_id: "other" }]);
    const turn = chat.sendUserMessage("hi");
    const stale = conversation.refreshTranscripts();
    await conversation.deleteConversation();
    finish(answer([{ role: "user", content: "hi" }, { role: "assistant", content: "late" }], sessionId ?? "s-new"));
    await turn;
    await vi.waitFor(() => expect(facade.listTranscripts).toHaveBeenCalledTimes(3));
    staleList([{ session_id: "s1" }, { session_id: "other" }]);
    await stale;
    expect(facade.deleteTranscript.mock.calls.map((c) => c[0])).toEqual(deleted);
    expect(store.get().conversations.map((c) => c.session_id)).toEqual(
      ["s-new", "s1", "other"].filter((id) => !deleted.includes(id)));
    expect(store.get()).toMatchObject({ sessionId: null, messages: [] });
  });
});

it("keeps a pending answer when the picker only loads the project it already had", async () => {
  const { store, facade, conversation, chat } = setup();
  let finish!: (o: SendMessageOutput) => void;
  facade.sendMessage.mockReturnValue(new Promise((r) => (finish = r)));
  const turn = chat.sendUserMessage("hi");
  conversation.projectChanged({ active: { path: "/p", name: "p", last_opened: "", ecosystems: [] }, recent: [] }, true);
  finish(answer([{ role: "user", content: "hi" }, { role: "assistant", content: "in time" }], "s-ok"));
  await turn;
  expect(store.get().sessionId).toBe("s-ok");
  expect(store.get().messages.at(-1)?.content).toBe("in time");
});

describe("client-side slash commands", () => {
  type Case = [text: string, expected: ChatMessage[], check?: (h: ReturnType<typeof setup>) => void];
  const cases: Case[] = [
    ["/help", [tool("/help", "/help"), tool("/help", "/help  —  Show commands\n/tree  —  Show the tree")]],
    ["/model", [tool("/model", "/model")], ({ facade }) => expect(facade.setActiveModel).not.toHaveBeenCalled()],
    ["/model  llama3 ", [tool("/model", "/model  llama3"), tool("/model", "Switched model → llama3")],
      ({ store, facade }) => {
        expect(store.get().activeModel).toBe("llama3");
        expect(facade.setActiveModel).toHaveBeenCalledWith("llama3");
      }],
    ["/vision-model", [tool("/vision-model", "/vision-model")], ({ store }) => expect(store.get().view).toBe("settings")],
    ["/image-model sdxl", [tool("/image-model", "/image-model sdxl"), tool("/image-model", "image_gen_model = sdxl")],
      ({ facade }) => expect(facade.setConfigField).toHaveBeenCalledWith("image_gen_model", "sdxl")],
    ["/comfy-url http://h:1", [tool("/comfy-url", "/comfy-url http://h:1"), tool("/comfy-url", "comfyui_url = http://h:1")]],
    ["/comfy-url h:1", [tool("/comfy-url", "/comfy-url h:1"),
      tool("/comfy-url", "[error] The address must begin with http:// or https://.")],
      ({ facade }) => expect(facade.setConfigField).not.toHaveBeenCalled()],
    ["/install-comfy", [tool("/install-comfy", "/install-comfy"),
      tool("/install-comfy", "Installing managed ComfyUI… this can take a while."),
      tool("/install-comfy", "cloned"), tool("/install-comfy", "installed")]],
    ["/start-comfy", [tool("/start-comfy", "/start-comfy"), tool("/start-comfy", "ComfyUI started")]],
    ["/download-image-model", [tool("/download-image-model", "/download-image-model"),
      tool("/download-image-model", "Usage: /download-image-model comfyui:sdxl-base")]],
    ["/download-image-model comfyui:flux", [tool("/download-image-model", "/download-image-model comfyui:flux"),
      tool("/download-image-model", "downloaded")],
      ({ facade }) => expect(facade.downloadImageModel).toHaveBeenCalledWith("comfyui:flux")],
    ["/sessions", [tool("/sessions", "/sessions"), tool("/sessions", "Loaded 2 conversations.")]],
    ["/mcp ignored args", [tool("/mcp", "/mcp ignored args"), tool("/mcp", "native answer")],
      ({ facade }) => expect(facade.runSlash).toHaveBeenCalledWith("/mcp", "")],
    ["/remember", [tool("/remember", "/remember"), tool("/remember", "Usage: /remember TEXT")],
      ({ facade }) => expect(facade.runSlash).not.toHaveBeenCalled()],
    ["/remember  use  tabs", [tool("/remember", "/remember  use  tabs"), tool("/remember", "native answer")],
      ({ facade }) => expect(facade.runSlash).toHaveBeenCalledWith("/remember", " use  tabs")],
    ["/tree src", [tool("/tree", "/tree src"), tool("/tree", "native answer")],
      ({ facade }) => expect(facade.runSlash).toHaveBeenCalledWith("/tree", "src")],
    ["/new", [], ({ store }) => expect(store.get().sessionId).toBeNull()],
    ["/exit", [tool("/exit", "/exit")], ({ env }) => expect(env.closeWindow).toHaveBeenCalled()],
  ];

  it.each(cases)("%s", async (text, expected, check) => {
    const h = setup();
    h.chat.submitText(text);
    await vi.waitFor(() => expect(h.store.get().messages).toEqual(expected));
    check?.(h);
  });

  it.each<[string, string, string[]]>([
    ["/start-comfy", "startComfyui", ["/start-comfy", "[error] spawn: python3 not found"]],
    ["/model x", "setActiveModel", ["/model x", "[error] spawn: python3 not found"]],
    ["/unknown", "runSlash", ["/unknown", "spawn: python3 not found"]],
  ])("a refusal of %s is shown", async (text, method, contents) => {
    const h = setup();
    (h.facade as unknown as Record<string, ReturnType<typeof vi.fn>>)[method].mockRejectedValue("spawn: python3 not found");
    h.chat.submitText(text);
    await vi.waitFor(() => expect(h.store.get().messages.map((m) => m.content)).toEqual(contents));
    if (text === "/model x") expect(h.store.get().activeModel).toBe("x");
  });

  it("appends to the latest list when two commands answer interleaved", async () => {
    const h = setup();
    let finishStart!: (s: string) => void;
    h.facade.startComfyui.mockReturnValue(new Promise((r) => (finishStart = r)));
    h.chat.submitText("/start-comfy");
    h.chat.submitText("/tree");
    await vi.waitFor(() => expect(h.store.get().messages).toHaveLength(3));
    finishStart("started");
    await vi.waitFor(() =>
      expect(h.store.get().messages.map((m) => m.content)).toEqual(["/start-comfy", "/tree", "native answer", "started"]));
  });

  it("runs a slash command typed after a leading blank", async () => {
    const h = setup();
    h.chat.submitText("   /help");
    await vi.waitFor(() => expect(h.store.get().messages[0]).toEqual(tool("/help", "/help")));
  });
});
