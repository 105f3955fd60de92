import { EditorView } from "@codemirror/view";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { createFacade } from "../api/facade";
import type { FileContent, FileNode } from "../api/types";
import { announceFilesChanged, OPEN_FILE_EVENT } from "../shell/editorEvents";
import { EditorPane } from "./EditorPane";

const dir = (path: string): FileNode => ({ name: path.split("/").pop()!, path, kind: "dir", has_children: true });
const file = (path: string): FileNode => ({ name: path.split("/").pop()!, path, kind: "file", has_children: false });
const text = (path: string, content: string, extra: Partial<FileContent> = {}): FileContent => ({
  path, language: "typescript", content, size_bytes: content.length, truncated: false, ...extra,
});

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

/**
 * A project served from tables: listings by path (null for the root) and files by path. A value that
 * is an Error is answered as a refusal with its message.
 */
function project(listings: Record<string, Answer>, files: Record<string, Answer> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const answer = (a: Answer, args: Record<string, unknown>) => {
    const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
    return v instanceof Error ? Promise.reject(v.message) : Promise.resolve(v);
  };
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    calls.push([name, args]);
    const path = String(args.path);
    if (name === "list_project_files") return answer(listings[path], args);
    if (name === "read_project_file") return answer(files[path] ?? new Error(`path unavailable: No such file`), args);
    if (name === "write_project_file") return answer(files["write"] ?? null, args);
    throw `Command ${name} not found`;
  });
  const facade = createFacade(invoke);
  const named = (n: string) => calls.filter((c) => c[0] === n).map((c) => c[1]);
  return { facade, calls, named };
}

const tree = {
  "/p": [dir("/p/src"), file("/p/README.md"), file("/p/Cargo.toml"), file("/p/big.log"), file("/p/logo.png")],
  "/p/src": [file("/p/src/main.ts")],
};
const files = {
  "/p/README.md": text("/p/README.md", "# Demo\n", { language: "markdown" }),
  "/p/src/main.ts": text("/p/src/main.ts", "export const a = 1;\n"),
  "/p/Cargo.toml": text("/p/Cargo.toml", "[package]\nname = \"demo\"\n", { language: "toml" }),
  "/p/big.log": text("/p/big.log", "first part", { language: "plaintext", truncated: true, size_bytes: 3145728 }),
  "/p/logo.png": new Error("binary file — open in an external app"),
};

function renderPane(p = project(tree, files), extra: { onClose?: () => void; takeOpenRequest?: () => string | null } = {}) {
  const utils = render(<EditorPane projectPath="/p" facade={p.facade} {...extra} />);
  return { ...p, ...utils };
}

const row = (name: string) => screen.findByRole("treeitem", { name });
const tabs = () => screen.queryAllByRole("tab").map((t) => t.getAttribute("title"));
const activeTab = () => screen.queryAllByRole("tab").find((t) => t.getAttribute("aria-selected") === "true")?.getAttribute("title");
const editorText = () => (document.querySelector(".cm-content") as HTMLElement | null)?.textContent ?? null;
const saveButton = () => screen.getByRole("button", { name: "Save" });
const editSwitch = () => screen.getByRole("switch");
const unsavedDots = () => screen.queryAllByRole("img", { name: "unsaved" });
const editorView = () => EditorView.findFromDOM(document.querySelector(".cm-editor") as HTMLElement)!;

async function openFile(name: string, shown: string) {
  fireEvent.click(await row(name));
  await waitFor(() => expect(editorText()).toContain(shown));
}

/** Types as the user would: a change of the document through the editor. */
function typeAtEnd(added: string) {
  const view = editorView();
  act(() => view.dispatch({ changes: { from: view.state.doc.length, insert: added } }));
}

describe("file tree in the pane", () => {
  it.each<[string, Answer, string]>([
    ["a failed root listing shows the error", new Error("project root unavailable: No such file or directory"),
      "Failed to load files: project root unavailable: No such file or directory"],
    ["an empty root says so", [], "Empty directory"],
  ])("%s", async (_name, listing, shown) => {
    renderPane(project({ "/p": listing }));
    expect(await screen.findByText(shown)).toBeInTheDocument();
  });

  it("shows the loading text until the root listing answers, then the rows with their paths as tooltips", async () => {
    let answer: (v: unknown) => void = () => {};
    const p = project({ "/p": () => new Promise((r) => (answer = r)) });
    renderPane(p);
    expect(screen.getByText("Loading files…")).toBeInTheDocument();
    expect(p.named("list_project_files")).toEqual([{ path: "/p" }]);
    await act(async () => answer(tree["/p"]));
    const readme = await row("README.md");
    expect(readme).toHaveAttribute("title", "/p/README.md");
    expect(readme).toHaveStyle({ paddingLeft: "8px" });
  });

  it("expands a directory with one listing of its path, collapses it and expands it again without another", async () => {
    const p = renderPane();
    const src = await row("src");
    expect(src).toHaveAttribute("aria-expanded", "false");
    fireEvent.click(src);
    const main = await row("main.ts");
    expect(main).toHaveStyle({ paddingLeft: "20px" });
    expect(src).toHaveAttribute("aria-expanded", "true");
    fireEvent.click(src);
    expect(screen.queryByRole("treeitem", { name: "main.ts" })).toBeNull();
    fireEvent.click(src);
    await row("main.ts");
    expect(p.named("list_project_files")).toEqual([{ path: "/p" }, { path: "/p/src" }]);
  });

  it("a failed directory listing warns in the console and collapses the directory", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    renderPane(project({ "/p": [dir("/p/locked")], "/p/locked": new Error("Permission denied") }));
    const locked = await row("locked");
    fireEvent.click(locked);
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[tolm] list_project_files failed", "/p/locked", "Permission denied"));
    expect(locked).toHaveAttribute("aria-expanded", "false");
  });

  it("lists the root and the expanded directories again when files changed, showing new files", async () => {
    const listings: Record<string, FileNode[]> = { ...tree };
    const p = renderPane(project({ "/p": () => listings["/p"], "/p/src": () => listings["/p/src"] }, files));
    fireEvent.click(await row("src"));
    await row("main.ts");
    listings["/p"] = [...tree["/p"], file("/p/notes.md")];
    listings["/p/src"] = [...tree["/p/src"], file("/p/src/extra.ts")];
    act(() => announceFilesChanged());
    expect(await row("notes.md")).toBeInTheDocument();
    expect(await row("extra.ts")).toBeInTheDocument();
    expect(await row("src")).toHaveAttribute("aria-expanded", "true");
    expect(p.named("list_project_files")).toEqual([{ path: "/p" }, { path: "/p/src" }, { path: "/p" }, { path: "/p/src" }]);
  });

  it("a save lists the tree again", async () => {
    const listings: Record<string, FileNode[]> = { ...tree };
    const p = renderPane(project({ "/p": () => listings["/p"] }, files));
    await openFile("README.md", "# Demo");
    fireEvent.click(editSwitch());
    typeAtEnd("x");
    listings["/p"] = [...tree["/p"], file("/p/README.md~")];
    fireEvent.click(saveButton());
    expect(await row("README.md~")).toBeInTheDocument();
    expect(p.named("list_project_files")).toHaveLength(2);
  });

  it("a new project root reloads the tree and keeps the open tabs", async () => {
    const p = project({ ...tree, "/q": [file("/q/other.txt")] }, files);
    const { rerender } = renderPane(p);
    await openFile("README.md", "# Demo");
    rerender(<EditorPane projectPath="/q" facade={p.facade} />);
    expect(await row("other.txt")).toBeInTheDocument();
    expect(screen.queryByRole("treeitem", { name: "README.md" })).toBeNull();
    expect(tabs()).toEqual(["/p/README.md"]);
  });
});

describe("a large folder", () => {
  it("mounts only the rows in view: a folder of 20,300 entries opens with a screenful of rows", async () => {
    const many = Array.from({ length: 20300 }, (_, i) => file(`/p/big/f${String(i).padStart(5, "0")}.txt`));
    renderPane(project({ "/p": [dir("/p/big"), file("/p/README.md")], "/p/big": many }));
    fireEvent.click(await row("big"));
    await row("f00000.txt");
    const mounted = screen.getAllByRole("treeitem").length;
    expect(mounted).toBeGreaterThan(10);
    expect(mounted).toBeLessThan(200);
    expect(screen.queryByRole("treeitem", { name: "f20299.txt" })).toBeNull();
  });
});

describe("tabs and the editor", () => {
  it("starts with the hints for no tabs and no file", async () => {
    renderPane();
    expect(screen.getByText("Pick a file from the tree to open it")).toBeInTheDocument();
    expect(screen.getByText("No file open")).toBeInTheDocument();
  });

  it("opens a file read-only in a tab, showing its name while it loads", async () => {
    let answer: (v: unknown) => void = () => {};
    const p = renderPane(project(tree, { "/p/README.md": () => new Promise((r) => (answer = r)) }));
    fireEvent.click(await row("README.md"));
    expect(tabs()).toEqual(["/p/README.md"]);
    expect(screen.getByText("Loading README.md…")).toBeInTheDocument();
    await act(async () => answer(files["/p/README.md"]));
    await waitFor(() => expect(editorText()).toBe("# Demo"));
    expect(editSwitch()).toHaveTextContent("Edit");
    expect(saveButton()).toBeDisabled();
    expect(saveButton()).toHaveAttribute("title", "Ctrl+S");
    expect(editorView().state.readOnly).toBe(true);
    expect(p.named("read_project_file")).toEqual([{ path: "/p/README.md" }]);
  });

  it("opening an open file only switches to its tab: no second read", async () => {
    const p = renderPane();
    await openFile("README.md", "# Demo");
    await openFile("Cargo.toml", "[package]");
    expect(activeTab()).toBe("/p/Cargo.toml");
    await openFile("README.md", "# Demo");
    expect(activeTab()).toBe("/p/README.md");
    expect(tabs()).toEqual(["/p/README.md", "/p/Cargo.toml"]);
    expect(p.named("read_project_file")).toHaveLength(2);
  });

  it("a click on a tab makes it active; closing the active tab activates the rightmost remaining", async () => {
    renderPane();
    await openFile("README.md", "# Demo");
    await openFile("Cargo.toml", "[package]");
    await openFile("big.log", "first part");
    fireEvent.click(screen.getByRole("tab", { name: /README\.md/ }));
    await waitFor(() => expect(editorText()).toBe("# Demo"));
    fireEvent.click(within(screen.getByRole("tab", { name: /README\.md/ })).getByRole("button", { name: "Close tab" }));
    expect(tabs()).toEqual(["/p/Cargo.toml", "/p/big.log"]);
    expect(activeTab()).toBe("/p/big.log");
    for (const t of screen.getAllByRole("tab")) fireEvent.click(within(t).getByRole("button", { name: "Close tab" }));
    expect(screen.getByText("No file open")).toBeInTheDocument();
  });

  it("a file without a language package opens as plain text with line numbers", async () => {
    renderPane();
    await openFile("Cargo.toml", "[package]");
    expect(document.querySelector(".cm-lineNumbers")).not.toBeNull();
    expect(editorView().state.doc.lines).toBe(3);
  });

  it("a truncated file opens read-only with the badge, and cannot be switched to editing", async () => {
    renderPane();
    await openFile("big.log", "first part");
    expect(screen.getByText("truncated")).toBeInTheDocument();
    expect(editSwitch()).toBeDisabled();
    expect(saveButton()).toBeDisabled();
  });

  it("a binary file opens as a read-only tab holding the failure text", async () => {
    renderPane();
    await openFile("logo.png", "// Failed to open: binary file — open in an external app");
    expect(editSwitch()).toBeDisabled();
    expect(screen.queryByText("truncated")).toBeNull();
  });
});

describe("editing and saving", () => {
  it("edit, then Save sends the path and the whole text; the dot goes once it is written", async () => {
    const p = renderPane();
    await openFile("README.md", "# Demo");
    fireEvent.click(editSwitch());
    expect(editSwitch()).toHaveTextContent("Editing");
    expect(editorView().state.readOnly).toBe(false);
    typeAtEnd("More.\n");
    expect(unsavedDots()).toHaveLength(1);
    expect(saveButton()).toBeEnabled();
    fireEvent.click(saveButton());
    await waitFor(() => expect(unsavedDots()).toHaveLength(0));
    expect(p.named("write_project_file")).toEqual([{ path: "/p/README.md", content: "# Demo\nMore.\n" }]);
    expect(saveButton()).toBeDisabled();
  });

  it("Mod-s in the editor saves an edited tab and keeps the key from the web view", async () => {
    const p = renderPane();
    fireEvent.click(await row("src"));
    fireEvent.click(await row("main.ts"));
    await waitFor(() => expect(editorText()).toContain("export const a"));
    fireEvent.click(editSwitch());
    typeAtEnd("// more\n");
    const content = document.querySelector(".cm-content") as HTMLElement;
    const passed = fireEvent.keyDown(content, { key: "s", code: "KeyS", keyCode: 83, ctrlKey: true });
    expect(passed).toBe(false);
    await waitFor(() => expect(p.named("write_project_file")).toEqual([
      { path: "/p/src/main.ts", content: "export const a = 1;\n// more\n" },
    ]));
  });

  it.each<[string, (() => void) | null]>([
    ["read-only", null],
    ["unchanged", () => fireEvent.click(editSwitch())],
    ["switched back to read-only after a change", () => {
      fireEvent.click(editSwitch());
      typeAtEnd("x");
      fireEvent.click(editSwitch());
    }],
  ])("Mod-s in a %s tab does nothing", async (_name, setUp) => {
    const p = renderPane();
    await openFile("README.md", "# Demo");
    setUp?.();
    fireEvent.keyDown(document.querySelector(".cm-content")!, { key: "s", code: "KeyS", keyCode: 83, ctrlKey: true });
    fireEvent.click(saveButton());
    await act(async () => {});
    expect(p.named("write_project_file")).toEqual([]);
  });

  it("switching a changed tab to read-only hides the dot and disables Save; back to editing shows it again", async () => {
    renderPane();
    await openFile("README.md", "# Demo");
    fireEvent.click(editSwitch());
    typeAtEnd("!");
    fireEvent.click(editSwitch());
    expect(unsavedDots()).toHaveLength(0);
    expect(saveButton()).toBeDisabled();
    expect(editorText()).toBe("# Demo!");
    expect(editorView().state.readOnly).toBe(true);
    fireEvent.click(editSwitch());
    expect(unsavedDots()).toHaveLength(1);
  });

  it("a failed save keeps the change and the dot, and warns in the console", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    renderPane(project(tree, { ...files, write: new Error("path escapes project root (/p/README.md not under /q)") }));
    await openFile("README.md", "# Demo");
    fireEvent.click(editSwitch());
    typeAtEnd("!");
    fireEvent.click(saveButton());
    await waitFor(() => expect(warn).toHaveBeenCalledWith("[tolm] save failed", "path escapes project root (/p/README.md not under /q)"));
    expect(unsavedDots()).toHaveLength(1);
    expect(editorText()).toBe("# Demo!");
  });

  it("a change of tab discards the editor; the edited text stays with its tab", async () => {
    renderPane();
    await openFile("README.md", "# Demo");
    fireEvent.click(editSwitch());
    typeAtEnd("!");
    await openFile("Cargo.toml", "[package]");
    fireEvent.click(screen.getByRole("tab", { name: /README\.md/ }));
    await waitFor(() => expect(editorText()).toBe("# Demo!"));
    expect(unsavedDots()).toHaveLength(1);
  });
});

describe("requests to open a file", () => {
  it("opens the path of an open-file page event and takes the request", async () => {
    const p = renderPane();
    await row("README.md");
    let passed = true;
    act(() => {
      passed = window.dispatchEvent(new CustomEvent(OPEN_FILE_EVENT, { detail: { path: "/p/src/main.ts", focus: true }, cancelable: true }));
    });
    expect(passed).toBe(false);
    await waitFor(() => expect(editorText()).toContain("export const a"));
    expect(activeTab()).toBe("/p/src/main.ts");
    expect(p.named("read_project_file")).toEqual([{ path: "/p/src/main.ts" }]);
  });

  it.each([null, {}, { path: 7 }, { path: "" }])("ignores a request whose detail is %j", async (detail) => {
    renderPane();
    await row("README.md");
    let passed = false;
    act(() => {
      passed = window.dispatchEvent(new CustomEvent(OPEN_FILE_EVENT, { detail, cancelable: true }));
    });
    expect(passed).toBe(true);
    expect(tabs()).toEqual([]);
  });

  it("opens the request that made it appear", async () => {
    const take = vi.fn().mockReturnValueOnce("/p/README.md").mockReturnValue(null);
    renderPane(undefined, { takeOpenRequest: take });
    await waitFor(() => expect(editorText()).toBe("# Demo"));
    expect(tabs()).toEqual(["/p/README.md"]);
  });

  it("the close button calls the close callback", async () => {
    const onClose = vi.fn();
    renderPane(undefined, { onClose });
    fireEvent.click(screen.getByRole("button", { name: "Close explorer" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
