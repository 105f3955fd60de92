import { render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createFacade } from "../api/facade";
import { createChatHandlers } from "../shell/chatTurn";
import { createConversationActions } from "../shell/conversation";
import { createStore, initialAppState, type AppState } from "../shell/store";
import { ChatView } from "./ChatView";

function renderView(patch: Partial<AppState>) {
  const facade = createFacade(vi.fn(async (name: string) => (name === "get_active_project" ? { active: null, recent: [] } : null)));
  const store = createStore({ ...initialAppState(false), ...patch });
  const actions = createConversationActions(store, facade);
  const chat = createChatHandlers(store, facade, actions, { alert: vi.fn(), closeWindow: vi.fn() });
  render(<ChatView state={store.get()} actions={actions} chat={chat} facade={facade} />);
}

const project = { path: "/home/u/p", name: "p", last_opened: "", ecosystems: [] };

describe("chat view layout", () => {
  it.each<[string, Partial<AppState>, boolean, boolean]>([
    ["explorer wanted and a project active", { explorerOpen: true, activeProject: project }, true, true],
    ["explorer wanted, no project", { explorerOpen: true, activeProject: null }, false, false],
    ["project active, explorer not wanted", { explorerOpen: false, activeProject: project }, false, true],
  ])("%s", (_name, patch, paneShown, toggleShown) => {
    renderView(patch);
    expect(screen.queryByRole("region", { name: "File explorer" }) !== null).toBe(paneShown);
    expect(screen.queryByRole("button", { name: /file explorer/ }) !== null).toBe(toggleShown);
    // The chat view's own handles; the explorer pane splits itself once more inside.
    const outer = screen.getAllByRole("separator").filter((s) => !s.closest("section[aria-label='File explorer']"));
    expect(outer).toHaveLength(paneShown ? 2 : 1);
  });

  it("shows the welcome screen with the active model for an empty conversation", () => {
    renderView({ activeModel: "qwen3:8b" });
    expect(screen.getByText("using qwen3:8b")).toBeInTheDocument();
  });

  it("shows the messages of a conversation", () => {
    renderView({ messages: [{ role: "user", content: "hello there" }] });
    expect(screen.getByRole("log", { name: "Conversation" })).toHaveTextContent("hello there");
    expect(screen.queryByText("What can Tolm do for you?")).toBeNull();
  });
});
