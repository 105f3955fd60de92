import { useLayoutEffect, useRef, useState } from "react";
import { clsx } from "clsx";

export interface Tab {
  id: string;
  label: string;
}

export interface SegmentedTabsProps {
  tabs: Tab[];
  active: string;
  onChange: (id: string) => void;
}

// No class merger here: the sign-in screen shows the tabs and loads none.
export function SegmentedTabs({ tabs, active, onChange }: SegmentedTabsProps) {
  const strip = useRef<HTMLDivElement>(null);
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const [highlight, setHighlight] = useState<{ left: number; width: number } | null>(null);
  // Until the user picks a tab the highlight jumps into place; afterwards it glides.
  const [clicked, setClicked] = useState(false);

  useLayoutEffect(() => {
    const btn = buttons.current.get(active);
    const s = strip.current;
    if (!btn || !s) return setHighlight(null);
    const b = btn.getBoundingClientRect();
    const r = s.getBoundingClientRect();
    setHighlight({ left: b.left - r.left, width: b.width });
  }, [active, tabs]);

  return (
    <div
      ref={strip}
      role="tablist"
      className="relative inline-flex items-center gap-2 rounded-lg bg-neutral-950/50 p-1.5 shadow-[inset_0_1px_3px_rgba(0,0,0,0.4)]"
    >
      {highlight && (
        <div
          aria-hidden="true"
          className="absolute bottom-1.5 top-1.5 rounded-md bg-neutral-700/60 shadow-md shadow-black/25"
          style={{
            left: highlight.left,
            width: highlight.width,
            transition: clicked ? "left 0.25s var(--ease), width 0.25s var(--ease)" : "none",
          }}
        />
      )}
      {tabs.map((tab) => (
        <button
          key={tab.id}
          ref={(el) => {
            if (el) buttons.current.set(tab.id, el);
            else buttons.current.delete(tab.id);
          }}
          type="button"
          role="tab"
          aria-selected={tab.id === active}
          onClick={() => {
            setClicked(true);
            onChange(tab.id);
          }}
          className={clsx(
            "relative z-[1] h-7 rounded-md border-0 bg-transparent px-3 text-xs font-medium transition-colors",
            tab.id === active ? "text-ink" : "text-gray-400 hover:text-gray-300",
          )}
        >
          {tab.label}
        </button>
      ))}
    </div>
  );
}
