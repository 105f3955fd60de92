import { lazy, Suspense, useEffect, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { Group, Panel } from "react-resizable-panels";
import type { CommandFacade } from "../api/facade";
import { mergeClasses } from "../lib/mergeClasses";
import { modKey } from "../lib/platform";
import { announceFilesChanged, OPEN_FILE_EVENT, requestedPath } from "../shell/editorEvents";
import { IconButton } from "../ui/Button";
import { CloseIcon } from "../ui/icons";
import { ResizeHandle } from "../views/ResizeHandle";
import { FileTree } from "./FileTree";
import {
  activateTab,
  canEdit,
  closeTab,
  editTab,
  findTab,
  hasUnsavedChanges,
  openTab,
  readFailed,
  readSucceeded,
  saveRequest,
  toggleReadOnly,
  type Tab,
  type TabsState,
} from "./tabs";
import { createTabsStore, saveTab, type TabsStore } from "./tabsStore";

// The editor is a script of its own, fetched when the first file opens.
const CodeEditor = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));

export type EditorFacade = Pick<CommandFacade, "listProjectFiles" | "readProjectFile" | "writeProjectFile">;

export interface EditorPaneProps {
  projectPath: string;
  onClose?: () => void;
  facade: EditorFacade;
  /** A request to open a file that arrived before the pane was shown; taken once when it starts. */
  takeOpenRequest?: () => string | null;
  /** The tabs, kept by the shell beyond the pane's life; the pane's own when not given. */
  tabsStore?: TabsStore;
}

/** The file explorer pane: the project's tree beside the tabs of opened files. */
export function EditorPane({ projectPath, onClose, facade, takeOpenRequest, tabsStore }: EditorPaneProps) {
  const [ownStore] = useState(() => tabsStore ?? createTabsStore());
  const store = tabsStore ?? ownStore;
  const tabs = useSyncExternalStore(store.subscribe, store.get);
  const setTabs = (change: (s: TabsState) => TabsState) => store.update(change);

  const open = (path: string) => {
    const { state, read } = openTab(store.get(), path);
    setTabs(() => state);
    if (!read) return;
    facade.readProjectFile(path).then(
      (file) => setTabs((s) => readSucceeded(s, path, file)),
      (error) => setTabs((s) => readFailed(s, path, error)),
    );
  };
  const openRef = useRef(open);
  openRef.current = open;

  const save = (path: string | null) => {
    const request = saveRequest(store.get(), path);
    if (!request) return;
    void saveTab(store, facade, request.path).then((error) => {
      if (error === null) announceFilesChanged();
      else console.warn("[tolm] save failed", error);
    });
  };

  const takeRequest = useRef(takeOpenRequest);
  useEffect(() => {
    const pending = takeRequest.current?.();
    if (pending) openRef.current(pending);
    const onOpenFile = (event: Event) => {
      const path = requestedPath((event as CustomEvent).detail);
      if (path === "") return;
      // Tells the App that a shown pane took the request.
      event.preventDefault();
      openRef.current(path);
    };
    window.addEventListener(OPEN_FILE_EVENT, onOpenFile);
    return () => window.removeEventListener(OPEN_FILE_EVENT, onOpenFile);
  }, []);

  const active = findTab(tabs, tabs.active);

  return (
    <section aria-label="File explorer" className="flex h-full min-w-0 flex-col border-0 border-l border-solid border-ink/[0.05]">
      <Group orientation="horizontal" className="min-h-0 flex-1">
        {/* The editor takes the larger share; the tree starts at about a third and can be widened. */}
        <Panel id="tree" defaultSize="35%" minSize="7rem" maxSize="70%">
          <div className="flex h-full min-w-0 flex-col">
            <div className="flex h-[31.5px] shrink-0 items-center gap-2 border-0 border-b border-solid border-ink/[0.05] pl-3 pr-1.5">
              <span className="min-w-0 flex-1 truncate text-[11px] font-semibold uppercase tracking-wide text-ink/50">Files</span>
              {onClose && (
                <IconButton size="sm" variant="ghost" aria-label="Close explorer" title="Close explorer" onClick={onClose} className="h-5 w-5">
                  <CloseIcon className="h-3 w-3" />
                </IconButton>
              )}
            </div>
            <div className="min-h-0 flex-1">
              <FileTree projectPath={projectPath} onOpen={open} facade={facade} />
            </div>
          </div>
        </Panel>
        <ResizeHandle />
        <Panel id="editor" minSize="30%">
          <div className="flex h-full min-w-0 flex-col">
            <TabStrip
              tabs={tabs}
              onActivate={(path) => setTabs((s) => activateTab(s, path))}
              onClose={(path) => setTabs((s) => closeTab(s, path))}
            />
            {active && (
              <ActiveTabBar tab={active} onToggle={() => setTabs((s) => toggleReadOnly(s, active.path))} onSave={() => save(active.path)} />
            )}
            <div className="min-h-0 flex-1">
              {!active ? (
                <Centered>No file open</Centered>
              ) : active.loading ? (
                <Centered>Loading {active.name}…</Centered>
              ) : (
                <Suspense fallback={null}>
                  <CodeEditor
                    key={active.path}
                    path={active.path}
                    language={active.language}
                    content={active.content}
                    readOnly={active.readOnly}
                    onChange={(text) => setTabs((s) => editTab(s, active.path, text))}
                    onSave={() => save(active.path)}
                  />
                </Suspense>
              )}
            </div>
          </div>
        </Panel>
      </Group>
    </section>
  );
}

function Centered({ children }: { children: ReactNode }) {
  return <div className="flex h-full items-center justify-center text-[12px] text-ink/35">{children}</div>;
}

function TabStrip({
  tabs,
  onActivate,
  onClose,
}: {
  tabs: TabsState;
  onActivate: (path: string) => void;
  onClose: (path: string) => void;
}) {
  return (
    <div
      role="tablist"
      aria-label="Open files"
      className="flex h-[31.5px] shrink-0 items-stretch overflow-x-auto overflow-y-hidden border-0 border-b border-solid border-ink/[0.05]"
    >
      {tabs.tabs.length === 0 ? (
        <span className="flex items-center px-3 text-[12px] text-ink/35">Pick a file from the tree to open it</span>
      ) : (
        tabs.tabs.map((tab) => {
          const selected = tab.path === tabs.active;
          return (
            <div
              key={tab.path}
              role="tab"
              aria-selected={selected}
              title={tab.path}
              tabIndex={0}
              onClick={() => onActivate(tab.path)}
              onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && onActivate(tab.path)}
              className={mergeClasses(
                "group flex shrink-0 cursor-pointer items-center gap-1.5 border-0 border-r border-solid border-ink/[0.05] pl-3 pr-1.5 text-[12px] outline-none",
                selected ? "bg-ink/[0.06] text-ink" : "text-ink/55 hover:bg-ink/[0.03] hover:text-ink/80",
              )}
            >
              <span className="max-w-[160px] truncate">{tab.name}</span>
              {hasUnsavedChanges(tab) && (
                <span role="img" aria-label="unsaved" className="h-1.5 w-1.5 shrink-0 rounded-full bg-violet-400" />
              )}
              <button
                type="button"
                aria-label="Close tab"
                title="Close tab"
                onClick={(e) => {
                  e.stopPropagation();
                  onClose(tab.path);
                }}
                className="flex h-4 w-4 cursor-pointer appearance-none items-center justify-center rounded border-0 bg-transparent p-0 text-ink/60 opacity-0 hover:bg-ink/10 hover:text-ink focus:opacity-100 group-hover:opacity-100"
              >
                <CloseIcon className="h-3 w-3" />
              </button>
            </div>
          );
        })
      )}
    </div>
  );
}

function ActiveTabBar({ tab, onToggle, onSave }: { tab: Tab; onToggle: () => void; onSave: () => void }) {
  const editing = !tab.readOnly;
  return (
    <div className="flex h-[24.5px] shrink-0 items-center gap-2 border-0 border-b border-solid border-ink/[0.05] pl-3 pr-1.5 text-[11px]">
      <span title={tab.path} className="min-w-0 flex-1 truncate text-ink/45">
        {tab.path}
      </span>
      {tab.truncated && (
        <span className="shrink-0 rounded bg-amber-500/15 px-1.5 text-[10px] font-medium text-amber-300">truncated</span>
      )}
      <button
        type="button"
        role="switch"
        aria-checked={editing}
        disabled={tab.readOnly && !canEdit(tab)}
        onClick={onToggle}
        className={mergeClasses(
          "shrink-0 cursor-pointer appearance-none rounded border-0 px-1.5 py-0.5 text-[11px] disabled:cursor-not-allowed disabled:opacity-40",
          editing ? "bg-violet-500/20 text-violet-200" : "bg-transparent text-ink/55 hover:bg-ink/[0.06] hover:text-ink/85",
        )}
      >
        {editing ? "Editing" : "Edit"}
      </button>
      <button
        type="button"
        title={`${modKey()}S`}
        disabled={saveRequestFor(tab) === null}
        onClick={onSave}
        className="shrink-0 cursor-pointer appearance-none rounded border-0 bg-ink/[0.06] px-1.5 py-0.5 text-[11px] text-ink/80 hover:bg-ink/10 disabled:cursor-not-allowed disabled:opacity-40"
      >
        Save
      </button>
    </div>
  );
}

const saveRequestFor = (tab: Tab) => saveRequest({ tabs: [tab], active: tab.path }, tab.path);
