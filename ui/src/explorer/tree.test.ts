import { describe, expect, it } from "vitest";
import type { FileNode } from "../api/types";
import {
  clickDirectory,
  dirFailed,
  dirLoaded,
  dirRefreshed,
  initialTree,
  rootFailed,
  rootLoaded,
  rootRefreshed,
  rowIndent,
  shownDirectories,
  visibleRows,
  type TreeState,
} from "./tree";

const dir = (path: string): FileNode => ({ name: path.split("/").pop()!, path, kind: "dir", has_children: true });
const file = (path: string): FileNode => ({ name: path.split("/").pop()!, path, kind: "file", has_children: false });

const root = [dir("/p/src"), dir("/p/docs"), file("/p/README.md")];
const srcChildren = [dir("/p/src/util"), file("/p/src/main.ts")];

/** The shown rows as "depth:name", with "+" after an expanded directory. */
const shown = (s: TreeState) => visibleRows(s).map((r) => `${r.depth}:${r.node.name}${r.expanded ? "+" : ""}`);

const click = clickDirectory;

describe("file tree", () => {
  it("shows the root's nodes in answer order, directories collapsed", () => {
    expect(shown(rootLoaded(root))).toEqual(["0:src", "0:docs", "0:README.md"]);
  });

  it.each<[string, unknown, FileNode[] | null, string | null]>([
    ["a list", root, root, null],
    ["an empty list", [], [], null],
    ["an answer that is not a list counts as empty", null, [], null],
  ])("root answer: %s", (_name, answer, nodes, error) => {
    const s = rootLoaded(answer);
    expect(s.root).toEqual(nodes);
    expect(s.error).toBe(error);
  });

  it("a failed root listing keeps the error and shows no rows", () => {
    const s = rootFailed("path escapes project root (/x not under /p)");
    expect(s.error).toBe("path escapes project root (/x not under /p)");
    expect(visibleRows(s)).toEqual([]);
  });

  it("the first expansion asks for the listing and shows the children one level deeper once they arrive", () => {
    const first = click(rootLoaded(root), "/p/src");
    expect(first.load).toBe(true);
    expect(first.state.dirs["/p/src"]).toEqual({ expanded: true, loading: true });
    // While loading, no rows beneath it and no indicator.
    expect(shown(first.state)).toEqual(["0:src+", "0:docs", "0:README.md"]);
    const loaded = dirLoaded(first.state, "/p/src", srcChildren);
    expect(shown(loaded)).toEqual(["0:src+", "1:util", "1:main.ts", "0:docs", "0:README.md"]);
  });

  it("collapsing keeps the children, and expanding again makes no second listing", () => {
    let s = dirLoaded(click(rootLoaded(root), "/p/src").state, "/p/src", srcChildren);
    const collapsed = click(s, "/p/src");
    expect(collapsed.load).toBe(false);
    expect(shown(collapsed.state)).toEqual(["0:src", "0:docs", "0:README.md"]);
    const again = click(collapsed.state, "/p/src");
    expect(again.load).toBe(false);
    s = again.state;
    expect(shown(s)).toEqual(["0:src+", "1:util", "1:main.ts", "0:docs", "0:README.md"]);
  });

  it("nested directories stay expanded under a collapsed and re-expanded parent", () => {
    let s = dirLoaded(click(rootLoaded(root), "/p/src").state, "/p/src", srcChildren);
    s = dirLoaded(click(s, "/p/src/util").state, "/p/src/util", [file("/p/src/util/x.ts")]);
    expect(shown(s)).toEqual(["0:src+", "1:util+", "2:x.ts", "1:main.ts", "0:docs", "0:README.md"]);
    s = click(click(s, "/p/src").state, "/p/src").state;
    expect(shown(s)).toEqual(["0:src+", "1:util+", "2:x.ts", "1:main.ts", "0:docs", "0:README.md"]);
  });

  it("a failed listing collapses the directory again; the next click asks anew", () => {
    const s = dirFailed(click(rootLoaded(root), "/p/docs").state, "/p/docs");
    expect(shown(s)).toEqual(["0:src", "0:docs", "0:README.md"]);
    expect(click(s, "/p/docs").load).toBe(true);
  });

  it("collapsing while the listing is on its way: the children arrive but stay hidden", () => {
    const loading = click(rootLoaded(root), "/p/src").state;
    const collapsed = click(loading, "/p/src");
    expect(collapsed.load).toBe(false);
    const s = dirLoaded(collapsed.state, "/p/src", srcChildren);
    expect(shown(s)).toEqual(["0:src", "0:docs", "0:README.md"]);
    expect(click(s, "/p/src").load).toBe(false);
  });

  it("re-expanding while the first listing is still on its way asks only once", () => {
    const loading = click(rootLoaded(root), "/p/src").state;
    const reopened = click(click(loading, "/p/src").state, "/p/src");
    expect(reopened.load).toBe(false);
    expect(shown(dirLoaded(reopened.state, "/p/src", srcChildren))).toContain("1:main.ts");
  });

  it.each<[string, (s: TreeState) => TreeState]>([
    ["a listing", (s) => dirLoaded(s, "/p/src", srcChildren)],
    ["a failure", (s) => dirFailed(s, "/p/src")],
  ])("%s for a directory the tree no longer waits for changes nothing", (_name, apply) => {
    const fresh = rootLoaded(root); // e.g. the project changed and the tree started again
    expect(apply(fresh)).toBe(fresh);
    expect(apply(initialTree())).toEqual(initialTree());
  });

  it.each([
    [0, 8],
    [1, 20],
    [3, 44],
  ])("a row at depth %i is indented %i px", (depth, px) => {
    expect(rowIndent(depth)).toBe(px);
  });
});

describe("file tree refresh", () => {
  // src expanded and loaded, util inside it expanded and loaded, docs loaded but collapsed.
  const expanded = () => {
    let s = dirLoaded(click(rootLoaded(root), "/p/src").state, "/p/src", srcChildren);
    s = dirLoaded(click(s, "/p/src/util").state, "/p/src/util", [file("/p/src/util/a.ts")]);
    s = dirLoaded(click(s, "/p/docs").state, "/p/docs", []);
    return click(s, "/p/docs").state;
  };

  it("lists again only the directories whose children are shown", () => {
    expect(shownDirectories(expanded())).toEqual(["/p/src", "/p/src/util"]);
    // Hidden under a collapsed parent: not shown, not listed.
    expect(shownDirectories(click(expanded(), "/p/src").state)).toEqual([]);
  });

  it("new files appear in the root and in expanded directories, which stay expanded", () => {
    let s = rootRefreshed(expanded(), [...root, file("/p/new.txt")]);
    s = dirRefreshed(s, "/p/src/util", [file("/p/src/util/a.ts"), file("/p/src/util/b.ts")]);
    expect(shown(s)).toEqual([
      "0:src+", "1:util+", "2:a.ts", "2:b.ts", "1:main.ts", "0:docs", "0:README.md", "0:new.txt",
    ]);
  });

  it("an unchanged listing keeps the state; a changed one keeps its unchanged nodes as they were", () => {
    const s = expanded();
    expect(rootRefreshed(s, root.map((n) => ({ ...n })))).toBe(s);
    expect(dirRefreshed(s, "/p/src/util", [file("/p/src/util/a.ts")])).toBe(s);
    const grown = rootRefreshed(s, [...root.map((n) => ({ ...n })), file("/p/new.txt")]);
    expect(grown.root!.slice(0, root.length).every((n, i) => n === s.root![i])).toBe(true);
    // A node whose kind changed is taken afresh.
    const changed = rootRefreshed(s, [{ ...root[0], kind: "file", has_children: false }, ...root.slice(1)]);
    expect(changed.root![0]).not.toBe(s.root![0]);
  });

  it("a removed directory's rows go; a listing for a directory never loaded changes nothing", () => {
    const s = rootRefreshed(expanded(), [dir("/p/docs"), file("/p/README.md")]);
    expect(shown(s)).toEqual(["0:docs", "0:README.md"]);
    expect(dirRefreshed(s, "/p/other", [file("/p/other/x")])).toBe(s);
  });
});
