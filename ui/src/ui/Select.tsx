import { AnimatePresence, motion } from "framer-motion";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { mergeClasses } from "../lib/mergeClasses";
import { ChevronDownIcon } from "./icons";
import { selectMenuPlacement, type SelectMenuPlace } from "./placement";
import { useDismiss } from "./useDismiss";

export interface SelectItem {
  value: string;
  label: string;
}

export interface SelectProps {
  value: string;
  onChange: (value: string) => void;
  items: SelectItem[];
  label?: string;
  placeholder?: string;
  disabled?: boolean;
  className?: string;
  triggerClassName?: string;
  menuClassName?: string;
  portal?: boolean;
  "aria-label"?: string;
}

export function Select({
  value, onChange, items, label, placeholder = "Select…", disabled = false,
  className, triggerClassName, menuClassName, portal = true, "aria-label": ariaLabel,
}: SelectProps) {
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<SelectMenuPlace | null>(null);
  const wrapper = useRef<HTMLDivElement>(null);
  const trigger = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const listId = useId();
  const selected = items.find((i) => i.value === value);

  const measure = useCallback(() => {
    const r = trigger.current?.getBoundingClientRect();
    if (r) setPlace(selectMenuPlacement(r, window.innerHeight));
  }, []);

  useDismiss(open, [wrapper, menu], () => setOpen(false));

  useEffect(() => {
    if (!open) return;
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    return () => {
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
    };
  }, [open, measure]);

  const shift = place?.upward ? 4 : -4;
  const menuNode = (
    <AnimatePresence>
      {open && place && (
        <motion.div
          ref={menu}
          className={mergeClasses(
            "fixed z-[9100] overflow-hidden rounded-lg bg-zinc-900/95 shadow-2xl backdrop-blur",
            menuClassName,
          )}
          style={
            place.upward
              ? { bottom: place.bottom, left: place.left, width: place.width }
              : { top: place.top, left: place.left, width: place.width }
          }
          initial={{ opacity: 0, y: shift }}
          animate={{ opacity: 1, y: 0 }}
          exit={{ opacity: 0, y: shift }}
          transition={{ duration: 0.14, ease: [0.16, 1, 0.3, 1] }}
        >
          <div id={listId} role="listbox" aria-label={ariaLabel ?? label} className="max-h-[18rem] overflow-auto py-1">
            {items.length === 0 ? (
              <div className="px-3 py-2 text-sm text-zinc-500">No options</div>
            ) : (
              items.map((item) => {
                const isSel = item.value === value;
                return (
                  <div
                    key={item.value}
                    role="option"
                    aria-selected={isSel}
                    onClick={() => {
                      onChange(item.value);
                      setOpen(false);
                    }}
                    className={mergeClasses(
                      "cursor-default truncate px-3 py-1.5 text-sm",
                      isSel ? "bg-purple-400/10 font-medium text-purple-300" : "text-zinc-300 hover:bg-zinc-800",
                    )}
                  >
                    {item.label}
                  </div>
                );
              })
            )}
          </div>
        </motion.div>
      )}
    </AnimatePresence>
  );

  return (
    <div ref={wrapper} className={mergeClasses("flex flex-col gap-1", className)}>
      {label !== undefined && <span className="text-xs text-zinc-400">{label}</span>}
      <button
        ref={trigger}
        type="button"
        disabled={disabled}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={ariaLabel ?? label}
        onClick={() => {
          if (disabled) return;
          measure();
          setOpen((o) => !o);
        }}
        className={mergeClasses(
          "inline-flex h-[2.25rem] min-w-[3.5rem] items-center justify-between gap-2 rounded-md border border-ink/10 bg-ink/[0.04] px-3 text-sm text-zinc-100",
          "disabled:cursor-not-allowed disabled:opacity-50",
          triggerClassName,
        )}
      >
        <span className={mergeClasses("truncate", !selected && "text-zinc-500")}>
          {selected ? selected.label : placeholder}
        </span>
        <ChevronDownIcon className={mergeClasses("h-3.5 w-3.5 shrink-0 transition-transform", open && "rotate-180")} />
      </button>
      {portal ? createPortal(menuNode, document.body) : menuNode}
    </div>
  );
}
