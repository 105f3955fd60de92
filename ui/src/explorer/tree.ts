import type { FileNode } from "../api/types";

// The file tree's state: the project root's nodes and, per directory path, whether it is expanded,
// whether its listing is on its way, and its children once they arrived. Directories are listed one
// level at a time, on their first expansion; collapsing keeps what was loaded.

export interface DirState {
  expanded: boolean;
  loading: boolean;
  children?: FileNode[];
}

export interface TreeState {
  /** The root's nodes; null while the root listing is on its way or failed. */
  root: FileNode[] | null;
  /** The root listing's failure, shown in place of the tree. */
  error: string | null;
  dirs: Record<string, DirState>;
}

export const initialTree = (): TreeState => ({ root: null, error: null, dirs: {} });

export function rootLoaded(nodes: unknown): TreeState {
  return { root: Array.isArray(nodes) ? (nodes as FileNode[]) : [], error: null, dirs: {} };
}

export function rootFailed(error: unknown): TreeState {
  return { root: null, error: String(error), dirs: {} };
}

/**
 * A click on a directory: collapses an expanded one, re-expands one whose children are loaded, and
 * otherwise expands it and asks for its listing (`load`), unless a listing is already on its way.
 */
export function clickDirectory(state: TreeState, path: string): { state: TreeState; load: boolean } {
  const dir = state.dirs[path];
  if (dir?.expanded) return { state: withDir(state, path, { ...dir, expanded: false }), load: false };
  if (dir?.children) return { state: withDir(state, path, { ...dir, expanded: true }), load: false };
  const load = !dir?.loading;
  return { state: withDir(state, path, { expanded: true, loading: true }), load };
}

/** A directory's listing arrived; an answer for a directory the tree no longer waits for is dropped. */
export function dirLoaded(state: TreeState, path: string, nodes: unknown): TreeState {
  const dir = state.dirs[path];
  if (!dir?.loading) return state;
  return withDir(state, path, { ...dir, loading: false, children: Array.isArray(nodes) ? (nodes as FileNode[]) : [] });
}

/** A directory's listing failed: it collapses again, with nothing loaded. */
export function dirFailed(state: TreeState, path: string): TreeState {
  const dir = state.dirs[path];
  if (!dir?.loading) return state;
  return withDir(state, path, { expanded: false, loading: false });
}

/**
 * A fresh listing of the root, asked for because files may have changed: the expanded directories
 * stay expanded, and their own fresh listings replace their children as they arrive.
 */
export function rootRefreshed(state: TreeState, nodes: unknown): TreeState {
  const root = keepUnchanged(state.root, nodes);
  if (root === state.root && state.error === null) return state;
  return { ...state, root, error: null };
}

const sameNode = (a: FileNode, b: FileNode) =>
  a.path === b.path && a.name === b.name && a.kind === b.kind && a.has_children === b.has_children;

/**
 * A fresh listing in place of `old`: the old list itself when nothing changed, else the fresh list with
 * each unchanged node kept as the object it was, so the rows it shows need not be drawn again.
 */
export function keepUnchanged(old: FileNode[] | null | undefined, nodes: unknown): FileNode[] {
  const fresh = Array.isArray(nodes) ? (nodes as FileNode[]) : [];
  if (!old) return fresh;
  if (old.length === fresh.length && old.every((node, i) => sameNode(node, fresh[i]))) return old;
  const before = new Map(old.map((node) => [node.path, node]));
  return fresh.map((node) => {
    const kept = before.get(node.path);
    return kept && sameNode(kept, node) ? kept : node;
  });
}

/** The directories whose children are shown and so are listed again on a refresh. */
export function shownDirectories(state: TreeState): string[] {
  return visibleRows(state)
    .filter((row) => row.expanded && state.dirs[row.node.path]?.children)
    .map((row) => row.node.path);
}

/** A directory's fresh listing; dropped when the directory is no longer in the tree's state. */
export function dirRefreshed(state: TreeState, path: string, nodes: unknown): TreeState {
  const dir = state.dirs[path];
  if (!dir?.children) return state;
  const children = keepUnchanged(dir.children, nodes);
  return children === dir.children ? state : withDir(state, path, { ...dir, children });
}

export interface TreeRow {
  node: FileNode;
  depth: number;
  expanded: boolean;
}

/** The rows shown, top to bottom: every node whose ancestors are all expanded, in answer order. */
export function visibleRows(state: TreeState): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: FileNode[], depth: number) => {
    for (const node of nodes) {
      const dir = node.kind === "dir" ? state.dirs[node.path] : undefined;
      const expanded = !!dir?.expanded;
      rows.push({ node, depth, expanded });
      if (expanded && dir?.children) walk(dir.children, depth + 1);
    }
  };
  walk(state.root ?? [], 0);
  return rows;
}

/** A row's left padding in px: 8 plus 12 per level. */
export const rowIndent = (depth: number) => 8 + 12 * depth;

function withDir(state: TreeState, path: string, dir: DirState): TreeState {
  return { ...state, dirs: { ...state.dirs, [path]: dir } };
}
