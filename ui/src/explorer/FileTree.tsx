import { observeElementRect, useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { CommandFacade } from "../api/facade";
import type { FileNode } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { FILES_CHANGED_EVENT } from "../shell/editorEvents";
import { CaretIcon, ClosedFolderIcon, OpenFolderIcon, PageIcon } from "../ui/icons";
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

export interface FileTreeProps {
  projectPath: string;
  onOpen: (path: string) => void;
  facade: Pick<CommandFacade, "listProjectFiles">;
}

export function FileTree({ projectPath, onOpen, facade }: FileTreeProps) {
  const [tree, setTreeState] = useState<TreeState>(initialTree);
  const current = useRef(tree);
  const setTree = useCallback((next: TreeState) => {
    current.current = next;
    setTreeState(next);
  }, []);

  // A new project root starts the tree afresh; answers for the former root are dropped.
  useEffect(() => {
    let gone = false;
    setTree(initialTree());
    facade.listProjectFiles(projectPath).then(
      (nodes) => !gone && setTree(rootLoaded(nodes)),
      (error) => !gone && setTree(rootFailed(error)),
    );
    return () => {
      gone = true;
    };
  }, [projectPath, facade, setTree]);

  // Written files show up: the root and every shown directory are listed again. Answers that come
  // back after the project changed, or while the root is being listed afresh, are dropped.
  useEffect(() => {
    let alive = true;
    const apply = (change: (state: TreeState) => TreeState) => {
      if (alive && current.current.root !== null) setTree(change(current.current));
    };
    const refresh = () => {
      if (current.current.root === null) return;
      facade.listProjectFiles(projectPath).then(
        (nodes) => apply((state) => rootRefreshed(state, nodes)),
        (error) => console.warn("[tolm] list_project_files failed", projectPath, error),
      );
      for (const path of shownDirectories(current.current)) {
        facade.listProjectFiles(path).then(
          (nodes) => apply((state) => dirRefreshed(state, path, nodes)),
          () => {},
        );
      }
    };
    window.addEventListener(FILES_CHANGED_EVENT, refresh);
    return () => {
      alive = false;
      window.removeEventListener(FILES_CHANGED_EVENT, refresh);
    };
  }, [projectPath, facade, setTree]);

  const toggleDirectory = useCallback((path: string) => {
    const { state, load } = clickDirectory(current.current, path);
    setTree(state);
    if (!load) return;
    const root = current.current.root;
    facade.listProjectFiles(path).then(
      (nodes) => current.current.root === root && setTree(dirLoaded(current.current, path, nodes)),
      (error) => {
        console.warn("[tolm] list_project_files failed", path, error);
        if (current.current.root === root) setTree(dirFailed(current.current, path));
      },
    );
  }, [facade, setTree]);
  const activate = useCallback(
    (node: FileNode) => (node.kind === "dir" ? toggleDirectory(node.path) : onOpen(node.path)),
    [toggleDirectory, onOpen],
  );

  const rows = useMemo(() => visibleRows(tree), [tree]);
  const scroller = useRef<HTMLDivElement>(null);
  // Only the rows in view (and a few around them) are mounted: a folder of tens of thousands of
  // entries opens as fast as a small one.
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 20,
    // A pane not laid out yet (or a page without layout) still gets a screenful of rows.
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { ...rect, height: UNMEASURED_HEIGHT })),
  });

  if (tree.error !== null) {
    return <p className="m-0 px-3 py-2 text-[12px] text-red-300/80">Failed to load files: {tree.error}</p>;
  }
  if (tree.root === null) return <p className="m-0 px-3 py-2 text-[12px] text-ink/40">Loading files…</p>;
  if (tree.root.length === 0) return <p className="m-0 px-3 py-2 text-[12px] text-ink/40">Empty directory</p>;

  return (
    <div ref={scroller} className="h-full overflow-auto">
      <div role="tree" aria-label="Project files" className="relative py-1" style={{ height: virtualizer.getTotalSize() + 8 }}>
        {virtualizer.getVirtualItems().map((item) => {
          const { node, depth, expanded } = rows[item.index];
          return (
            <TreeRowButton
              key={node.path}
              node={node}
              depth={depth}
              expanded={expanded}
              top={item.start + 4}
              onActivate={activate}
            />
          );
        })}
      </div>
    </div>
  );
}

const ROW_HEIGHT = 22;
const UNMEASURED_HEIGHT = 40 * ROW_HEIGHT;

const TreeRowButton = memo(function TreeRowButton({
  node,
  depth,
  expanded,
  top,
  onActivate,
}: {
  node: FileNode;
  depth: number;
  expanded: boolean;
  top: number;
  onActivate: (node: FileNode) => void;
}) {
  const isDir = node.kind === "dir";
  return (
    <button
      type="button"
      role="treeitem"
      aria-level={depth + 1}
      aria-expanded={isDir ? expanded : undefined}
      title={node.path}
      onClick={() => onActivate(node)}
      style={{ paddingLeft: rowIndent(depth), top }}
      className="absolute left-0 flex h-[22px] w-full cursor-pointer appearance-none items-center gap-1 border-0 bg-transparent pr-2 text-left text-[12px] text-ink/75 hover:bg-ink/[0.05] hover:text-ink focus:outline-none focus-visible:bg-ink/[0.07]"
    >
      {isDir ? (
        <>
          <CaretIcon
            className={mergeClasses("h-3 w-3 shrink-0 text-ink/40 transition-transform duration-[120ms]", expanded && "rotate-90")}
          />
          {expanded ? (
            <OpenFolderIcon className="h-3.5 w-3.5 shrink-0 text-violet-300/80" />
          ) : (
            <ClosedFolderIcon className="h-3.5 w-3.5 shrink-0 text-violet-300/80" />
          )}
        </>
      ) : (
        <PageIcon className="ml-4 h-3.5 w-3.5 shrink-0 text-ink/40" />
      )}
      <span className="min-w-0 flex-1 truncate">{node.name}</span>
    </button>
  );
});
