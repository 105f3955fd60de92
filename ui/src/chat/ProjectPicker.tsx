import { useEffect, useRef, useState } from "react";
import { api, type CommandFacade } from "../api/facade";
import type { ActiveProjectState, ProjectInfo } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { pickFolder } from "../native/bridge";
import { CheckIcon, ChevronDownIcon, CloseIcon, FolderIcon } from "../ui/icons";
import { MenuPanel } from "../ui/MenuPanel";
import { useDismiss } from "../ui/useDismiss";
import { displayPath } from "./layout";

type Facade = Pick<CommandFacade, "getActiveProject" | "setActiveProject" | "clearActiveProject" | "forgetRecentProject">;

export interface ProjectPickerProps {
  /** Every state the picker receives; `loaded` marks the one it reads when shown, not a user's choice. */
  onChange: (state: ActiveProjectState, loaded?: boolean) => void;
  facade?: Facade;
  chooseFolder?: (title: string) => Promise<string | null>;
}

export function ProjectPicker({ onChange, facade = api, chooseFolder = pickFolder }: ProjectPickerProps) {
  const [state, setState] = useState<ActiveProjectState>({ active: null, recent: [] });
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const latestChange = useRef(onChange);
  latestChange.current = onChange;

  useDismiss(open, [root], () => setOpen(false));

  const take = (next: ActiveProjectState, loaded = false) => {
    setState(next);
    latestChange.current(next, loaded);
  };

  useEffect(() => {
    let current = true;
    facade.getActiveProject().then(
      (s) => current && take(s, true),
      () => {},
    );
    return () => {
      current = false;
    };
  }, [facade]);

  const run = async (label: string, op: () => Promise<ActiveProjectState | null>, close: boolean) => {
    try {
      const next = await op();
      if (next === null) return;
      take(next);
      if (close) setOpen(false);
    } catch (err) {
      console.error(label, err);
    }
  };

  const openFolder = () =>
    run("[tolm] pick project failed", async () => {
      const path = await chooseFolder("Open project");
      return path ? facade.setActiveProject(path) : null;
    }, true);

  const active = state.active;
  const recent = state.recent.filter((p) => p.path !== active?.path).slice(0, 8);
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title={active ? active.path : "Open a project folder"}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={mergeClasses(
          "inline-flex h-7 items-center gap-1.5 rounded-md border border-solid px-2 text-[12px]",
          active
            ? "border-violet-400/25 bg-violet-500/10 text-violet-200"
            : "border-ink/[0.08] bg-transparent text-ink/60 hover:text-ink/80",
        )}
      >
        <FolderIcon className="h-3.5 w-3.5 shrink-0" />
        <span className="max-w-[160px] truncate">{active ? active.name : "No project"}</span>
        <ChevronDownIcon className="h-3 w-3 shrink-0 opacity-60" />
      </button>
      <MenuPanel open={open} label="Projects" scale className="mt-1.5 min-w-[260px] max-w-[340px] p-1.5">
        {active && (
          <>
            <Caption>Active</Caption>
            <div className="flex items-center gap-2 rounded-md px-2 py-1.5">
              <CheckIcon className="h-3.5 w-3.5 shrink-0 text-violet-300" />
              <ProjectLabel project={active} />
              <button
                type="button"
                role="menuitem"
                title="Clear active project"
                onClick={() => run("[tolm] clear project failed", () => facade.clearActiveProject(), true)}
                className="shrink-0 rounded border-0 bg-transparent px-1.5 py-0.5 text-[11px] text-zinc-400 hover:bg-ink/5 hover:text-zinc-100"
              >
                Clear
              </button>
            </div>
            <Separator />
          </>
        )}
        {state.recent.length > 0 && (
          <>
            <Caption>Recent</Caption>
            {recent.map((p) => (
              <div key={p.path} className="group flex items-center gap-1 rounded-md hover:bg-ink/5">
                <button
                  type="button"
                  role="menuitem"
                  onClick={() => run("[tolm] set project failed", () => facade.setActiveProject(p.path), true)}
                  className="flex min-w-0 flex-1 items-center gap-2 border-0 bg-transparent px-2 py-1.5 text-left text-zinc-200"
                >
                  <FolderIcon className="h-3.5 w-3.5 shrink-0 text-zinc-400" />
                  <ProjectLabel project={p} />
                </button>
                <button
                  type="button"
                  title="Forget"
                  aria-label={`Forget ${p.name}`}
                  onClick={() => run("[tolm] forget project failed", () => facade.forgetRecentProject(p.path), false)}
                  className="mr-1 shrink-0 rounded border-0 bg-transparent p-1 text-zinc-500 opacity-0 hover:text-zinc-100 focus:opacity-100 group-hover:opacity-100"
                >
                  <CloseIcon className="h-3 w-3" />
                </button>
              </div>
            ))}
            <Separator />
          </>
        )}
        <button
          type="button"
          role="menuitem"
          onClick={openFolder}
          className="flex w-full items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-left text-[12.5px] text-zinc-200 hover:bg-ink/5"
        >
          <FolderIcon className="h-3.5 w-3.5" />
          Open folder…
        </button>
      </MenuPanel>
    </div>
  );
}

function Caption({ children }: { children: string }) {
  return <div className="px-2 pb-1 pt-1.5 text-[10.5px] font-semibold uppercase tracking-wider text-zinc-400">{children}</div>;
}

function Separator() {
  return <div className="my-1 h-px bg-ink/[0.06]" />;
}

function ProjectLabel({ project }: { project: ProjectInfo }) {
  return (
    <span className="min-w-0 flex-1">
      <span className="block truncate text-[12.5px]">{project.name}</span>
      <span className="block truncate text-[11px] text-zinc-400">{displayPath(project.path)}</span>
    </span>
  );
}
