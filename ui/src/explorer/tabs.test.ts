import { describe, expect, it } from "vitest";
import type { FileContent } from "../api/types";
import {
  activateTab,
  closeTab,
  editTab,
  findTab,
  hasUnsavedChanges,
  noTabs,
  openTab,
  readFailed,
  readSucceeded,
  saveRequest,
  saveSucceeded,
  tabName,
  toggleReadOnly,
  type TabsState,
} from "./tabs";

const content = (path: string, text: string, extra: Partial<FileContent> = {}): FileContent => ({
  path,
  language: "typescript",
  content: text,
  size_bytes: text.length,
  truncated: false,
  ...extra,
});

/** Tabs for the paths, each read with the text "text of <path>". */
function opened(...paths: string[]): TabsState {
  let s = noTabs();
  for (const p of paths) s = readSucceeded(openTab(s, p).state, p, content(p, `text of ${p}`));
  return s;
}

const order = (s: TabsState) => s.tabs.map((t) => t.path);

describe("tab names", () => {
  it.each([
    ["/p/src/main.ts", "main.ts"],
    ["main.ts", "main.ts"],
    ["/p/src/", "src"],
    ["/p/src///", "src"],
    ["/", ""],
    ["", ""],
  ])("%j is named %j", (path, name) => {
    expect(tabName(path)).toBe(name);
  });
});

describe("opening files", () => {
  it("a new path becomes the active tab at once, as a read-only placeholder that asks for a read", () => {
    const { state, read } = openTab(opened("/p/a.ts"), "/p/b/c.py");
    expect(read).toBe(true);
    expect(state.active).toBe("/p/b/c.py");
    expect(order(state)).toEqual(["/p/a.ts", "/p/b/c.py"]);
    expect(findTab(state, "/p/b/c.py")).toEqual({
      path: "/p/b/c.py", name: "c.py", language: "plaintext", content: "", saved: "",
      truncated: false, readOnly: true, loading: true, failed: false,
    });
  });

  it("an open path is only activated, with no second read and its edits kept", () => {
    let s = opened("/p/a.ts", "/p/b.ts");
    s = toggleReadOnly(activateTab(s, "/p/a.ts"), "/p/a.ts");
    s = editTab(s, "/p/a.ts", "changed");
    s = activateTab(s, "/p/b.ts");
    const again = openTab(s, "/p/a.ts");
    expect(again.read).toBe(false);
    expect(again.state.active).toBe("/p/a.ts");
    expect(order(again.state)).toEqual(["/p/a.ts", "/p/b.ts"]);
    expect(findTab(again.state, "/p/a.ts")?.content).toBe("changed");
  });

  it("the answer fills the tab: language, text as saved, truncation; still read-only", () => {
    const s = readSucceeded(openTab(noTabs(), "/p/big.log").state, "/p/big.log",
      content("/p/big.log", "start of it", { language: "plaintext", truncated: true, size_bytes: 3145728 }));
    expect(findTab(s, "/p/big.log")).toMatchObject({
      language: "plaintext", content: "start of it", saved: "start of it", truncated: true, readOnly: true, loading: false,
    });
  });

  it("a failed read shows the failure as the tab's read-only text", () => {
    const s = readFailed(openTab(noTabs(), "/p/logo.png").state, "/p/logo.png", "binary file — open in an external app");
    expect(findTab(s, "/p/logo.png")).toMatchObject({
      language: "plaintext",
      content: "// Failed to open: binary file — open in an external app",
      saved: "// Failed to open: binary file — open in an external app",
      truncated: false, readOnly: true, loading: false, failed: true,
    });
  });

  it.each<[string, (s: TabsState) => TabsState]>([
    ["an answer", (s) => readSucceeded(s, "/p/a.ts", content("/p/a.ts", "late"))],
    ["a failure", (s) => readFailed(s, "/p/a.ts", "gone")],
  ])("%s for a tab closed meanwhile does not bring it back", (_name, answer) => {
    const s = closeTab(openTab(noTabs(), "/p/a.ts").state, "/p/a.ts");
    expect(answer(s).tabs).toEqual([]);
  });

  it("a second answer for an already loaded tab does not overwrite its edits", () => {
    let s = toggleReadOnly(opened("/p/a.ts"), "/p/a.ts");
    s = editTab(s, "/p/a.ts", "mine");
    s = readSucceeded(s, "/p/a.ts", content("/p/a.ts", "theirs"));
    expect(findTab(s, "/p/a.ts")?.content).toBe("mine");
  });
});

describe("closing tabs", () => {
  it.each<[string, string[], string, string, string[], string | null]>([
    ["the active one activates the rightmost remaining", ["/a", "/b", "/c"], "/a", "/a", ["/b", "/c"], "/c"],
    ["the active last one activates the new last", ["/a", "/b", "/c"], "/c", "/c", ["/a", "/b"], "/b"],
    ["another one keeps the active tab", ["/a", "/b", "/c"], "/c", "/b", ["/a", "/c"], "/c"],
    ["the only one leaves none active", ["/a"], "/a", "/a", [], null],
    ["an unknown path changes nothing", ["/a", "/b"], "/a", "/x", ["/a", "/b"], "/a"],
  ])("closing %s", (_name, paths, active, close, left, nowActive) => {
    const s = closeTab(activateTab(opened(...paths), active), close);
    expect(order(s)).toEqual(left);
    expect(s.active).toBe(nowActive);
  });

  it("drops unsaved changes without a question", () => {
    let s = toggleReadOnly(opened("/a"), "/a");
    s = closeTab(editTab(s, "/a", "unsaved"), "/a");
    expect(openTab(s, "/a").state.tabs[0].content).toBe("");
  });
});

describe("editing and unsaved changes", () => {
  it("tracks changes only while editable; read-only hides them and keeps the text", () => {
    let s = toggleReadOnly(opened("/a"), "/a");
    expect(findTab(s, "/a")?.readOnly).toBe(false);
    expect(hasUnsavedChanges(findTab(s, "/a")!)).toBe(false);
    s = editTab(s, "/a", "changed");
    expect(hasUnsavedChanges(findTab(s, "/a")!)).toBe(true);
    s = toggleReadOnly(s, "/a");
    expect(hasUnsavedChanges(findTab(s, "/a")!)).toBe(false);
    expect(findTab(s, "/a")?.content).toBe("changed");
    expect(saveRequest(s, "/a")).toBeNull();
    s = toggleReadOnly(s, "/a");
    expect(hasUnsavedChanges(findTab(s, "/a")!)).toBe(true);
  });

  it("typing the saved text back clears the change", () => {
    let s = toggleReadOnly(opened("/a"), "/a");
    s = editTab(editTab(s, "/a", "x"), "/a", "text of /a");
    expect(hasUnsavedChanges(findTab(s, "/a")!)).toBe(false);
  });

  it.each<[string, (s: TabsState) => TabsState]>([
    ["a truncated tab", (s) => readSucceeded(openTab(s, "/big").state, "/big", content("/big", "start", { truncated: true }))],
    ["a tab whose file failed to open", (s) => readFailed(openTab(s, "/big").state, "/big", "not a file: /big")],
    ["a tab still loading", (s) => openTab(s, "/big").state],
  ])("%s cannot be switched to editing, so its file is never overwritten", (_name, make) => {
    const s = toggleReadOnly(make(noTabs()), "/big");
    expect(findTab(s, "/big")?.readOnly).toBe(true);
    expect(saveRequest(editTab(s, "/big", "other"), "/big")).toBeNull();
  });
});

describe("saving", () => {
  const editable = () => toggleReadOnly(opened("/p/a.ts", "/p/b.ts"), "/p/a.ts");

  it.each<[string, (s: TabsState) => TabsState, string | null, { path: string; content: string } | null]>([
    ["a changed editable tab sends its path and whole text", (s) => editTab(s, "/p/a.ts", "new text"), "/p/a.ts",
      { path: "/p/a.ts", content: "new text" }],
    ["an editable tab emptied by the user sends the empty text", (s) => editTab(s, "/p/a.ts", ""), "/p/a.ts",
      { path: "/p/a.ts", content: "" }],
    ["an unchanged tab sends nothing", (s) => s, "/p/a.ts", null],
    ["a read-only tab sends nothing", (s) => toggleReadOnly(editTab(s, "/p/a.ts", "new"), "/p/a.ts"), "/p/a.ts", null],
    ["a missing tab sends nothing", (s) => s, "/p/gone.ts", null],
    ["no active tab sends nothing", (s) => s, null, null],
  ])("%s", (_name, change, path, expected) => {
    expect(saveRequest(change(editable()), path)).toEqual(expected);
  });

  it("after a save the text is the saved one and the change is gone", () => {
    const s = editTab(editable(), "/p/a.ts", "new text");
    const after = saveSucceeded(s, "/p/a.ts", "new text");
    expect(hasUnsavedChanges(findTab(after, "/p/a.ts")!)).toBe(false);
    expect(saveRequest(after, "/p/a.ts")).toBeNull();
  });

  it("typing while the save is on its way stays an unsaved change", () => {
    const s = editTab(editable(), "/p/a.ts", "new text");
    const request = saveRequest(s, "/p/a.ts")!;
    const typed = editTab(s, "/p/a.ts", "new text, more");
    const after = saveSucceeded(typed, request.path, request.content);
    expect(findTab(after, "/p/a.ts")?.saved).toBe("new text");
    expect(hasUnsavedChanges(findTab(after, "/p/a.ts")!)).toBe(true);
  });
});
