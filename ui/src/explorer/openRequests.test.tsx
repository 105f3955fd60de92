import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "../shell/App";

// The whole page: the agent's request to open a file travels from the drained editor events to the
// explorer pane, which may first have to appear.

const project = { path: "/p", name: "p", last_opened: "", ecosystems: [] };

function installBridge(explorerStored: string, withProject = true) {
  let pending: unknown[] = [];
  const calls: string[] = [];
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_user_profile: () => ({ display_name: "Ann", email: "ann@x.org", auth_endpoint: "", signed_in: true }),
    get_config: () => ({}),
    list_models: () => [],
    active_model: () => "",
    list_transcripts: () => [],
    list_slash_commands: () => [],
    get_active_project: () => ({ active: withProject ? project : null, recent: [] }),
    drain_editor_events: () => {
      const events = pending;
      pending = [];
      return events;
    },
    list_project_files: () => [{ name: "README.md", path: "/p/README.md", kind: "file", has_children: false }],
    read_project_file: (args) => ({ path: args.path, language: "markdown", content: "# Demo\n", size_bytes: 7, truncated: false }),
  };
  window.__TOLM__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push(name);
      if (!(name in answers)) throw `Command ${name} not found`;
      return answers[name](args ?? {});
    }),
    listen: vi.fn(async () => () => {}),
  };
  localStorage.setItem("tolm:explorerOpen", explorerStored);
  const agentOpens = (path: string) => {
    pending = [{ kind: "open_in_editor", payload: { path, focus: true }, ts: "2026-01-01T00:00:00Z" }];
  };
  return { calls, agentOpens };
}

const explorer = () => screen.queryByRole("region", { name: "File explorer" });
const tabTitles = () => within(explorer()!).queryAllByRole("tab").map((t) => t.getAttribute("title"));

/** The explorer's toggle shows once the active project is known. */
const projectKnown = () => screen.findByRole("button", { name: "Show file explorer" });

describe("agent requests to open a file", () => {
  it("shows the hidden explorer with the requested file open, and remembers it shown", async () => {
    const bridge = installBridge("0");
    render(<App />);
    await projectKnown();
    expect(explorer()).toBeNull();
    bridge.agentOpens("/p/README.md");
    await waitFor(() => expect(explorer()).not.toBeNull(), { timeout: 10_000 });
    await waitFor(() => expect(tabTitles()).toEqual(["/p/README.md"]));
    await waitFor(() => expect(document.querySelector(".cm-content")?.textContent).toBe("# Demo"));
    expect(localStorage.getItem("tolm:explorerOpen")).toBe("1");
  });

  it("without an active project the flag is set but no pane appears", async () => {
    const bridge = installBridge("0", false);
    render(<App />);
    await screen.findByRole("button", { name: "User menu" });
    await waitFor(() => expect(bridge.calls).toContain("get_active_project"));
    bridge.agentOpens("/p/README.md");
    await waitFor(() => expect(localStorage.getItem("tolm:explorerOpen")).toBe("1"), { timeout: 10_000 });
    expect(explorer()).toBeNull();
  });

  it("leaving for Settings and coming back shows the explorer with its tabs", async () => {
    installBridge("1");
    render(<App />);
    await waitFor(() => expect(explorer()).not.toBeNull());
    fireEvent.click(await within(explorer()!).findByRole("treeitem", { name: "README.md" }));
    await waitFor(() => expect(tabTitles()).toEqual(["/p/README.md"]));
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(explorer()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Chat" }));
    await waitFor(() => expect(explorer()).not.toBeNull());
    expect(tabTitles()).toEqual(["/p/README.md"]);
  });
});
