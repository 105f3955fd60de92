import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { StrictMode } from "react";
import { describe, expect, it, vi } from "vitest";
import type { UserProfile } from "../api/types";
import { App } from "./App";
import type { StartupAnswer } from "./startup";

/** A stand-in for the window's injected bridge (same listen shape), answering from a table. */
function installBridge(answers: Record<string, unknown>) {
  const listeners = new Map<number, { event: string; handler: (e: { payload: unknown }) => void }>();
  let next = 1;
  const calls: [string, unknown][] = [];
  window.__TOLM__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push([name, args]);
      if (!(name in answers)) throw `Command ${name} not found`;
      const a = answers[name];
      return typeof a === "function" ? a(args) : a;
    }),
    listen: vi.fn(async (event: string, handler: (e: { payload: unknown }) => void) => {
      const id = next++;
      listeners.set(id, { event, handler });
      return () => void listeners.delete(id);
    }),
  };
  const emit = (event: string, payload: unknown) =>
    act(() => listeners.forEach((l) => l.event === event && l.handler({ payload })));
  const active = (event: string) => [...listeners.values()].filter((l) => l.event === event).length;
  return { calls, emit, active };
}

const base = {
  drain_editor_events: [],
  list_models: [{ name: "qwen3:8b", size: 1, modified_at: "" }],
  active_model: "qwen3:8b",
  list_transcripts: [{ session_id: "s1", timestamp: new Date().toISOString(), model: "m", project: "", messages: 2, title: "Earlier chat", preview: "hi", project_label: "" }],
  list_slash_commands: [],
  get_active_project: { active: null, recent: [] },
};

const signedIn: UserProfile = { display_name: "Ann", email: "ann@x.org", auth_endpoint: "", signed_in: true };
const localAnswer: StartupAnswer = { kind: "auth", profile: { ...signedIn, signed_in: false }, rememberedPassword: "pw-1" };

describe("App start-up", () => {
  it("goes straight in for a signed-in profile and wires the shell once", async () => {
    const bridge = installBridge({ ...base, get_user_profile: signedIn });
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    expect(await screen.findByRole("button", { name: "User menu" })).toHaveTextContent("Ann");
    await waitFor(() => expect(bridge.calls.map((c) => c[0])).toContain("list_slash_commands"));
    const names = bridge.calls.map((c) => c[0]);
    expect(names.filter((n) => n === "get_user_profile")).toHaveLength(1);
    expect(names).not.toContain("get_credential");
    const lists = names.filter((n) => ["list_models", "active_model", "list_transcripts", "list_slash_commands"].includes(n));
    expect(lists).toEqual(["list_models", "active_model", "list_transcripts", "list_slash_commands"]);
    expect(await screen.findByRole("button", { name: /Earlier chat/ })).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Pick model" })).toHaveTextContent("qwen3:8b");
    // Under the development double mount each native event still has exactly one listener per
    // listening part (install progress: the conversation's card and the model library's rows).
    await waitFor(() => expect(bridge.active("tolm://install-progress")).toBe(2));
    expect(bridge.active("tolm://new-chat")).toBe(1);

    bridge.emit("tolm://install-progress", "pulling manifest");
    bridge.emit("tolm://install-progress", "pulling 12%");
    const steps = screen.getAllByRole("button", { name: /install_progress/ });
    expect(steps).toHaveLength(1);
    fireEvent.click(steps[0]);
    expect(await screen.findByText("pulling 12%")).toBeInTheDocument();
    expect(screen.queryByText("pulling manifest")).toBeNull();
    bridge.emit("tolm://new-chat", null);
    await waitFor(() => expect(screen.queryByText("pulling 12%")).toBeNull());
    expect(screen.getByText("What can Tolm do for you?")).toBeInTheDocument();
  });

  it("shows the sign-in screen with the remembered password for a local profile", async () => {
    const local = { ...signedIn, signed_in: false };
    const bridge = installBridge({ ...base, get_user_profile: local, get_credential: "pw-1234" });
    render(<App />);
    expect(await screen.findByRole("button", { name: "Sign In" })).toBeInTheDocument();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("pw-1234");
    expect(bridge.calls).toContainEqual(["get_credential", { account: "password:ann@x.org" }]);
    expect(screen.queryByRole("button", { name: "User menu" })).toBeNull();
  });

  it.each<[string, { startup?: Promise<StartupAnswer>; ready?: StartupAnswer }]>([
    ["on their way", { startup: Promise.resolve(localAnswer) }],
    ["already there at the first render", { ready: localAnswer }],
  ])("takes the start-up answers the page asked for before it rendered (%s) and asks no more", async (_, props) => {
    const bridge = installBridge({ ...base, get_user_profile: signedIn });
    render(
      <StrictMode>
        <App {...props} />
      </StrictMode>,
    );
    expect(await screen.findByRole("button", { name: "Sign In" })).toBeInTheDocument();
    expect((screen.getByLabelText("Password") as HTMLInputElement).value).toBe("pw-1");
    expect(bridge.calls.map((c) => c[0])).not.toContain("get_user_profile");
  });

  it("removes its listeners when the page leaves", async () => {
    const bridge = installBridge({ ...base, get_user_profile: signedIn });
    const { unmount } = render(<App />);
    await screen.findByRole("button", { name: "User menu" });
    await waitFor(() => expect(bridge.active("tolm://new-chat")).toBe(1));
    unmount();
    expect(bridge.active("tolm://new-chat")).toBe(0);
    expect(bridge.active("tolm://install-progress")).toBe(0);
  });
});
