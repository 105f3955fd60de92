import { AnimatePresence, motion } from "framer-motion";
import { useEffect, useRef, useState, type SVGProps } from "react";
import { createPortal } from "react-dom";
import { api, type CommandFacade } from "../api/facade";
import type { ModelEntry, RegistryModel } from "../api/types";
import { CheckIcon, ChevronDownIcon, PlusIcon } from "../ui/icons";
import { useDismiss } from "../ui/useDismiss";
import { ModelBadges, ModelLibraryDialog } from "./ModelLibraryDialog";
import {
  installedSet,
  menuEntries,
  menuPlacement,
  MENU_ROOM,
  triggerText,
  triggerTooltip,
  type MenuPlace,
} from "./modelCatalog";

export interface ModelPickerProps {
  models: ModelEntry[];
  activeModel: string;
  onChange: (model: string) => void;
  facade?: Pick<CommandFacade, "listModelRegistry" | "pullOllamaModel" | "downloadImageModel">;
}

const EASE = [0.22, 1, 0.36, 1] as const;
const HIDDEN = { opacity: 0, y: -4 };

function ChipIcon(props: SVGProps<SVGSVGElement>) {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={1.6} strokeLinecap="round" aria-hidden="true" {...props}>
      <rect x="6" y="6" width="12" height="12" rx="2" />
      <rect x="9.5" y="9.5" width="5" height="5" rx="0.5" />
      <path d="M9 3v3M15 3v3M9 18v3M15 18v3M3 9h3M3 15h3M18 9h3M18 15h3" />
    </svg>
  );
}

/** The composer's model button: a menu of the installed models and the way into the model library. */
export function ModelPicker({ models, activeModel, onChange, facade = api }: ModelPickerProps) {
  const [registry, setRegistry] = useState<RegistryModel[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  const [place, setPlace] = useState<MenuPlace | null>(null);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let live = true;
    facade.listModelRegistry().then(
      (rows) => live && setRegistry(Array.isArray(rows) ? rows : []),
      () => live && setRegistry([]),
    );
    return () => {
      live = false;
    };
    // Fetched once per mount: the registry is built into the program.
  }, [facade]);

  useDismiss(menuOpen, [trigger, menu], () => setMenuOpen(false));

  const toggleMenu = () => {
    if (menuOpen) {
      setMenuOpen(false);
      return;
    }
    const r = trigger.current?.getBoundingClientRect();
    if (r) setPlace(menuPlacement(r, window.innerWidth, window.innerHeight));
    setMenuOpen(true);
  };

  const entries = menuEntries(models, activeModel, registry);

  return (
    <>
      <button
        ref={trigger}
        type="button"
        aria-label="Pick model"
        aria-haspopup="menu"
        aria-expanded={menuOpen}
        title={triggerTooltip(activeModel, registry)}
        onClick={toggleMenu}
        className="inline-flex h-7 shrink-0 items-center gap-1.5 rounded-full border border-solid border-ink/10 bg-ink/[0.04] px-2.5 text-ink/70 hover:bg-ink/[0.08] hover:text-ink/90"
      >
        <ChipIcon className="h-3.5 w-3.5 shrink-0 text-violet-300" />
        <span className="max-w-[120px] truncate font-mono text-[11.5px]">{triggerText(activeModel)}</span>
        <ChevronDownIcon className="h-3 w-3 shrink-0 opacity-60" />
      </button>
      {createPortal(
        <AnimatePresence>
          {menuOpen && place && (
            <motion.div
              ref={menu}
              role="menu"
              aria-label="Models"
              initial={HIDDEN}
              animate={{ opacity: 1, y: 0 }}
              exit={HIDDEN}
              transition={{ duration: 0.14, ease: EASE }}
              style={{ position: "fixed", zIndex: 9999, minWidth: 360, maxHeight: MENU_ROOM, ...place }}
              className="flex flex-col overflow-hidden rounded-xl border border-solid border-ink/10 bg-zinc-900/95 text-zinc-200 shadow-2xl backdrop-blur"
            >
              <div className="min-h-0 flex-1 overflow-y-auto p-1">
                <div className="px-2.5 pb-1 pt-2 text-[10.5px] font-medium uppercase tracking-wider text-ink/35">
                  Installed
                </div>
                {entries.length === 0 && (
                  <div className="px-2.5 py-2 text-xs text-ink/45">No Ollama models installed yet.</div>
                )}
                {entries.map((e) => (
                  <button
                    key={e.name}
                    type="button"
                    role="menuitemradio"
                    aria-checked={e.name === activeModel}
                    onClick={() => {
                      onChange(e.name);
                      setMenuOpen(false);
                    }}
                    className="flex w-full items-start gap-2 rounded-md border-0 bg-transparent px-2.5 py-1.5 text-left hover:bg-ink/5"
                  >
                    <span className="mt-0.5 w-3.5 shrink-0 text-violet-400">
                      {e.name === activeModel && <CheckIcon className="h-3.5 w-3.5" />}
                    </span>
                    <span className="min-w-0 flex-1">
                      <span className="flex items-center gap-1.5">
                        <span className="truncate font-mono text-[12px] text-ink/90">{e.name}</span>
                        <ModelBadges model={e.registry} />
                      </span>
                      <span className="block truncate text-[11px] text-ink/45">{e.summary}</span>
                    </span>
                  </button>
                ))}
              </div>
              <button
                type="button"
                role="menuitem"
                onClick={() => {
                  setMenuOpen(false);
                  setLibraryOpen(true);
                }}
                className="flex items-center gap-2 border-0 border-t border-solid border-ink/[0.06] bg-transparent px-3.5 py-2 text-left text-xs text-violet-300 hover:bg-ink/5"
              >
                <PlusIcon className="h-3.5 w-3.5" />
                Browse all models…
              </button>
            </motion.div>
          )}
        </AnimatePresence>,
        document.body,
      )}
      <ModelLibraryDialog
        open={libraryOpen}
        onClose={() => setLibraryOpen(false)}
        registry={registry}
        installed={installedSet(models, activeModel)}
        onInstalled={onChange}
        facade={facade}
      />
    </>
  );
}
