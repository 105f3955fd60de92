// @vitest-environment node
import { describe, expect, it, vi } from "vitest";
import type { ChatMessage, UserProfile } from "../api/types";
import { deliverEditorEvents, startEditorEventPoll } from "./editorEvents";
import { mergeProgressLine, progressLine } from "./progress";
import { answerWithin, loadReadyLists, resolveStartup } from "./startup";

const profile = (over: Partial<UserProfile>): UserProfile => ({
  display_name: "",
  email: "",
  auth_endpoint: "",
  signed_in: false,
  ...over,
});

describe("start-up routing", () => {
  type Case = [string, UserProfile, unknown, object, string | null];
  const NOT_CALLED = null;
  const cases: Case[] = [
    ["signed in with e-mail goes straight in", profile({ signed_in: true, email: "a@b.c" }), "pw",
      { kind: "ready" }, NOT_CALLED],
    ["signed in without e-mail must sign in", profile({ signed_in: true }), "pw",
      { kind: "auth", rememberedPassword: null }, NOT_CALLED],
    ["local profile with e-mail gets its remembered password", profile({ email: "a@b.c" }), "secret",
      { kind: "auth", rememberedPassword: "secret" }, "password:a@b.c"],
    ["local profile with nothing remembered", profile({ email: "a@b.c" }), null,
      { kind: "auth", rememberedPassword: null }, "password:a@b.c"],
    ["keychain failure counts as nothing remembered", profile({ email: "a@b.c" }), new Error("keychain get: locked"),
      { kind: "auth", rememberedPassword: null }, "password:a@b.c"],
    ["fresh install: no e-mail, no keychain lookup", profile({}), "pw",
      { kind: "auth", rememberedPassword: null }, NOT_CALLED],
  ];

  it.each(cases)("%s", async (_name, stored, credential, expected, account) => {
    const getCredential = vi.fn(() =>
      credential instanceof Error ? Promise.reject(credential.message) : Promise.resolve(credential as string | null),
    );
    const state = await resolveStartup({ getUserProfile: () => Promise.resolve(stored), getCredential });
    expect(state).toMatchObject({ ...expected, profile: stored });
    if (account === null) expect(getCredential).not.toHaveBeenCalled();
    else expect(getCredential).toHaveBeenCalledWith(account);
  });
});

describe("waiting a moment for the start-up answer", () => {
  it.each<[string, () => Promise<string>, string | undefined]>([
    ["an answer in time", () => Promise.resolve("auth"), "auth"],
    ["a failure", () => Promise.reject(new Error("no bridge")), undefined],
    ["no answer", () => new Promise<string>(() => {}), undefined],
  ])("gives the answer or nothing: %s", async (_, pending, expected) => {
    vi.useFakeTimers();
    try {
      const waited = answerWithin(pending(), 150);
      await vi.advanceTimersByTimeAsync(150);
      expect(await waited).toBe(expected);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("ready-time lists", () => {
  it("asks one after the other and keeps going past failures", async () => {
    const order: string[] = [];
    let pending = 0;
    const step = <T,>(name: string, result: () => Promise<T>) => () => {
      order.push(name);
      expect(pending).toBe(0);
      pending++;
      return result().finally(() => pending--);
    };
    const patches: object[] = [];
    await loadReadyLists(
      {
        listModels: step("list_models", () => Promise.reject("Ollama not reachable")),
        activeModel: step("active_model", () => Promise.reject("config")),
        listTranscripts: step("list_transcripts", () => Promise.resolve([{ session_id: "s" } as never])),
        listSlashCommands: step("list_slash_commands", () => Promise.resolve([{ command: "/help", description: "" }])),
      },
      (p) => patches.push(p),
    );
    expect(order).toEqual(["list_models", "active_model", "list_transcripts", "list_slash_commands"]);
    expect(patches).toEqual([
      { models: [] },
      { conversations: [{ session_id: "s" }] },
      { slashCommands: [{ command: "/help", description: "" }] },
    ]);
  });
});

describe("install progress", () => {
  const user: ChatMessage = { role: "user", content: "install" };
  const prog = (line: string): ChatMessage => ({ role: "tool", name: "install_progress", content: line });
  const echo: ChatMessage = { role: "tool", name: "/install-comfy", content: "/install-comfy" };

  it.each<[string, ChatMessage[], unknown, ChatMessage[]]>([
    ["first line is appended", [user], "cloning", [user, prog("cloning")]],
    ["next line replaces the last progress message", [user, prog("a")], "b", [user, prog("b")]],
    ["a line after another message starts a new progress message", [prog("a"), echo], "b", [prog("a"), echo, prog("b")]],
    ["an empty line changes nothing", [user, prog("a")], "", [user, prog("a")]],
    ["a missing payload changes nothing", [user], null, [user]],
    ["a tool message of another name is not replaced", [echo], "x", [echo, prog("x")]],
  ])("%s", (_name, before, payload, after) => {
    const copy = structuredClone(before);
    expect(mergeProgressLine(before, progressLine(payload))).toEqual(after);
    expect(before).toEqual(copy);
  });
});

describe("editor events", () => {
  function capture() {
    const target = new EventTarget();
    const seen: [string, unknown][] = [];
    for (const name of ["tolm://open-in-editor", "tolm://show-in-explorer", "tolm://open-file", "tolm://custom-kind-x"]) {
      target.addEventListener(name, (e) => seen.push([name, (e as CustomEvent).detail]));
    }
    return { target, seen };
  }

  it.each<[string, { kind: string; payload: unknown }[], [string, unknown][], number]>([
    ["open with a path also opens the file and the explorer",
      [{ kind: "open_in_editor", payload: { path: "/p/a.ts", line: 3 } }],
      [["tolm://open-in-editor", { path: "/p/a.ts", line: 3 }], ["tolm://open-file", { path: "/p/a.ts", line: 3 }]], 1],
    ["open without a path is re-dispatched only", [{ kind: "open_in_editor", payload: { line: 3 } }],
      [["tolm://open-in-editor", { line: 3 }]], 0],
    ["open with an empty path is re-dispatched only", [{ kind: "open_in_editor", payload: { path: "" } }],
      [["tolm://open-in-editor", { path: "" }]], 0],
    ["every underscore of the kind becomes a dash, in order",
      [{ kind: "show_in_explorer", payload: null }, { kind: "custom_kind_x", payload: 1 }],
      [["tolm://show-in-explorer", null], ["tolm://custom-kind-x", 1]], 0],
  ])("%s", (_name, events, expected, explorerOpens) => {
    const { target, seen } = capture();
    const openExplorer = vi.fn();
    deliverEditorEvents(events.map((e) => ({ ...e, ts: "" })), target, openExplorer);
    expect(seen).toEqual(expected);
    expect(openExplorer).toHaveBeenCalledTimes(explorerOpens);
  });

  it.each<[string, boolean, string[]]>([
    ["a shown explorer takes the request", true, []],
    ["with no explorer shown the request is handed on", false, ["/p/a.ts"]],
  ])("%s", (_name, explorerShown, handedOn) => {
    const target = new EventTarget();
    if (explorerShown) target.addEventListener("tolm://open-file", (e) => e.preventDefault());
    const unclaimed = vi.fn();
    deliverEditorEvents(
      [{ kind: "open_in_editor", payload: { path: "/p/a.ts" }, ts: "" }, { kind: "open_in_editor", payload: {}, ts: "" }],
      target, vi.fn(), unclaimed,
    );
    expect(unclaimed.mock.calls.map((c) => c[0])).toEqual(handedOn);
  });

  it("drains at once and then every interval without waiting, ignoring failures", async () => {
    vi.useFakeTimers();
    try {
      const drain = vi.fn()
        .mockReturnValueOnce(new Promise(() => {})) // never answers
        .mockRejectedValueOnce("boom")
        .mockResolvedValue([{ kind: "k", payload: 1, ts: "" }]);
      const deliver = vi.fn();
      const stop = startEditorEventPoll(drain, deliver, 600);
      expect(drain).toHaveBeenCalledTimes(1);
      await vi.advanceTimersByTimeAsync(1200);
      expect(drain).toHaveBeenCalledTimes(3);
      expect(deliver).toHaveBeenCalledTimes(1);
      stop();
      await vi.advanceTimersByTimeAsync(3000);
      expect(drain).toHaveBeenCalledTimes(3);
    } finally {
      vi.useRealTimers();
    }
  });
});
