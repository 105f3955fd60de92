import { useRef, useState } from "react";
import type { CommandFacade } from "../api/facade";
import type { ActiveProjectState } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { IconButton } from "../ui/Button";
import { DotsIcon, SidebarRightIcon, TrashIcon } from "../ui/icons";
import { MenuPanel } from "../ui/MenuPanel";
import { useDismiss } from "../ui/useDismiss";
import { ProjectPicker } from "./ProjectPicker";

export interface ChatHeaderProps {
  title: string;
  subtitle: string;
  canDelete: boolean;
  onDelete: () => void;
  onProjectChange: (state: ActiveProjectState, loaded?: boolean) => void;
  explorerOpen: boolean;
  canShowExplorer: boolean;
  onToggleExplorer: () => void;
  facade?: Pick<CommandFacade, "getActiveProject" | "setActiveProject" | "clearActiveProject" | "forgetRecentProject">;
}

export function ChatHeader({
  title, subtitle, canDelete, onDelete, onProjectChange, explorerOpen, canShowExplorer, onToggleExplorer, facade,
}: ChatHeaderProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRoot = useRef<HTMLDivElement>(null);
  useDismiss(menuOpen, [menuRoot], () => setMenuOpen(false));
  const explorerLabel = explorerOpen ? "Hide file explorer" : "Show file explorer";

  return (
    <header className="flex h-[42px] shrink-0 items-center gap-2 border-0 border-b border-solid border-ink/[0.05] px-3">
      <div className="min-w-0 flex-1">
        <h1 className="m-0 truncate text-[13px] font-bold text-ink/90">{title}</h1>
        {subtitle !== "" && <div className="truncate text-[11px] text-ink/40">{subtitle}</div>}
      </div>
      <ProjectPicker onChange={onProjectChange} facade={facade} />
      {canShowExplorer && (
        <IconButton
          size="sm"
          variant="ghost"
          aria-label={explorerLabel}
          title={explorerLabel}
          aria-pressed={explorerOpen}
          onClick={onToggleExplorer}
          className={mergeClasses(explorerOpen && "bg-violet-500/15 text-violet-200")}
        >
          <SidebarRightIcon className="h-3.5 w-3.5" />
        </IconButton>
      )}
      <div ref={menuRoot} className="relative">
        <IconButton
          size="sm"
          variant="ghost"
          aria-label="More actions"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen((o) => !o)}
        >
          <DotsIcon className="h-3.5 w-3.5" />
        </IconButton>
        <MenuPanel open={menuOpen} label="More actions" className="min-w-[190px]">
          <button
            type="button"
            role="menuitem"
            disabled={!canDelete}
            onClick={() => {
              setMenuOpen(false);
              onDelete();
            }}
            className="flex w-full items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-left text-[12.5px] text-red-300 hover:bg-red-500/10 disabled:cursor-not-allowed disabled:opacity-40 disabled:hover:bg-transparent"
          >
            <TrashIcon className="h-3.5 w-3.5" />
            Delete conversation
          </button>
        </MenuPanel>
      </div>
    </header>
  );
}
