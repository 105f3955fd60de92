import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { App } from "../shell/App";

// The whole page: unsaved editor text outlives the chat view, and a quit the user asks for (the
// native side's request, the title bar's Close, /quit) asks about it first.

const project = { path: "/p", name: "p", last_opened: "", ecosystems: [] };

function installBridge(write: (args: Record<string, unknown>) => unknown = () => null) {
  const calls: [string, Record<string, unknown>][] = [];
  const listeners = new Map<string, (e: { payload: unknown }) => void>();
  const answers: Record<string, (args: Record<string, unknown>) => unknown> = {
    get_user_profile: () => ({ display_name: "Ann", email: "ann@x.org", auth_endpoint: "", signed_in: true }),
    get_config: () => ({ schema_version: 1, default_model: "m", ollama_models_path: "", extra: {} }),
    list_models: () => [],
    active_model: () => "m",
    list_transcripts: () => [],
    list_slash_commands: () => [],
    get_active_project: () => ({ active: project, recent: [] }),
    drain_editor_events: () => [],
    list_project_files: () => [{ name: "README.md", path: "/p/README.md", kind: "file", has_children: false }],
    read_project_file: (args) => ({ path: args.path, language: "plaintext", content: "# Demo\n", size_bytes: 7, truncated: false }),
    write_project_file: write,
    "plugin:window|close": () => null,
  };
  window.__TOLM__ = {
    invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
      calls.push([name, args ?? {}]);
      if (!(name in answers)) throw `Command ${name} not found`;
      return answers[name](args ?? {});
    }),
    listen: vi.fn(async (event: string, handler: (e: { payload: unknown }) => void) => {
      listeners.set(event, handler);
      return () => listeners.delete(event);
    }),
  };
  localStorage.setItem("tolm:explorerOpen", "1");
  const named = (name: string) => calls.filter((c) => c[0] === name).map((c) => c[1]);
  const nativeQuit = () => act(() => listeners.get("tolm://quit-requested")?.({ payload: null }));
  return { named, nativeQuit, listening: () => listeners.has("tolm://quit-requested") };
}

const explorer = () => screen.queryByRole("region", { name: "File explorer" });
const question = () => screen.queryByRole("dialog", { name: "Unsaved changes" });
const editorText = () => document.querySelector(".cm-content")?.textContent ?? null;

/** Opens README.md, switches it to editing and types at its end. */
async function editReadme(added: string) {
  await waitFor(() => expect(explorer()).not.toBeNull());
  fireEvent.click(await within(explorer()!).findByRole("treeitem", { name: "README.md" }));
  await waitFor(() => expect(editorText()).toBe("# Demo"));
  fireEvent.click(within(explorer()!).getByRole("switch"));
  const view = EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;
  act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: added } }));
  await waitFor(() => expect(within(explorer()!).getByRole("img", { name: "unsaved" })).toBeInTheDocument());
}

async function ready() {
  const bridge = installBridge();
  render(<App />);
  await waitFor(() => expect(bridge.listening()).toBe(true));
  return bridge;
}

describe("unsaved editor text", () => {
  it("is still there, unsaved, after Chat -> Settings -> Chat", async () => {
    await ready();
    await editReadme("more");
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(explorer()).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Chat" }));
    await waitFor(() => expect(editorText()).toBe("# Demomore"));
    expect(within(explorer()!).getByRole("img", { name: "unsaved" })).toBeInTheDocument();
  });

  it("lets a quit go at once when nothing is unsaved", async () => {
    const bridge = await ready();
    bridge.nativeQuit();
    await waitFor(() => expect(bridge.named("plugin:window|close")).toHaveLength(1));
    expect(question()).toBeNull();
  });

  it.each<[string, (b: ReturnType<typeof installBridge>) => void]>([
    ["the native side's request (Ctrl+Q, Ctrl+W, the window manager)", (b) => b.nativeQuit()],
    ["the title bar's Close", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
  ])("asks first on %s: Cancel keeps everything, Discard quits without writing", async (_name, quit) => {
    const bridge = await ready();
    await editReadme("more");
    quit(bridge);
    expect(await screen.findByRole("dialog", { name: "Unsaved changes" })).toHaveTextContent("/p/README.md");
    fireEvent.click(within(question()!).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(question()).toBeNull());
    expect(bridge.named("plugin:window|close")).toHaveLength(0);
    expect(editorText()).toBe("# Demomore");

    quit(bridge);
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Unsaved changes" })).getByRole("button", { name: "Discard" }));
    await waitFor(() => expect(bridge.named("plugin:window|close")).toHaveLength(1));
    expect(bridge.named("write_project_file")).toHaveLength(0);
  });

  it("Save writes every unsaved file and then quits; a failed write stays open and says why", async () => {
    let refuse = true;
    const bridge = installBridge(() => {
      if (refuse) throw "disk full";
      return null;
    });
    render(<App />);
    await waitFor(() => expect(bridge.listening()).toBe(true));
    await editReadme("more");
    bridge.nativeQuit();
    const dialog = await screen.findByRole("dialog", { name: "Unsaved changes" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(await within(dialog).findByRole("alert")).toHaveTextContent("Could not save README.md: disk full");
    expect(bridge.named("plugin:window|close")).toHaveLength(0);

    refuse = false;
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(bridge.named("plugin:window|close")).toHaveLength(1));
    expect(bridge.named("write_project_file").at(-1)).toEqual({ path: "/p/README.md", content: "# Demo\nmore" });
  });
});
