import type { ReactNode } from "react";
import { mergeClasses } from "../lib/mergeClasses";

/** The small upper-case caption above a group of controls. */
export function Caption({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={mergeClasses("mb-1.5 text-[10.5px] font-medium uppercase tracking-wider text-ink/40", className)}>
      {children}
    </div>
  );
}

export function Card({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div
      className={mergeClasses(
        "rounded-lg border border-solid border-ink/[0.06] bg-ink/[0.025] px-3.5 py-3",
        className,
      )}
    >
      {children}
    </div>
  );
}

export const FIELD_CLASSES =
  "h-9 w-full rounded-md border border-solid border-ink/10 bg-ink/[0.04] px-3 text-[13px] text-zinc-100 outline-none placeholder:text-zinc-600 focus:border-violet-400/50 focus:ring-2 focus:ring-purple-400/20";

/** A status dot: green when on, dim (or red for `offColor`) otherwise. */
export function Dot({ on, off = "dim", glow = false }: { on: boolean; off?: "dim" | "red"; glow?: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={mergeClasses(
        "inline-block h-2 w-2 shrink-0 rounded-full",
        on ? "bg-emerald-400" : off === "red" ? "bg-red-500" : "bg-ink/20",
        on && glow && "shadow-[0_0_8px_rgba(52,211,153,0.7)]",
      )}
    />
  );
}
