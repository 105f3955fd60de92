import { useEffect, useState, type CSSProperties, type ReactNode } from "react";

/**
 * Content that opens and closes with a height animation: style-sheet animations (.tolm-collapse), so
 * the screens that use it load no animation library. Content open at the first render shows at once.
 */
export function Collapse({ open, children, duration = 0.2 }: { open: boolean; children: ReactNode; duration?: number }) {
  const [wasOpen, setWasOpen] = useState(open);
  const [opened, setOpened] = useState(false);
  const [present, setPresent] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setOpened(true);
      setPresent(true);
    }
  }

  useEffect(() => {
    if (open) return;
    // Closed content stays until its animation has played.
    const timer = setTimeout(() => setPresent(false), duration * 1000);
    return () => clearTimeout(timer);
  }, [open, duration]);

  // Open content always shows: a close timer that fires late, after the content was opened again
  // (a busy page runs effects late), must not hide it.
  if (!open && !present) return null;
  const phase = !open ? " tolm-collapse-out" : opened ? " tolm-collapse-in" : "";
  return (
    <div className={`tolm-collapse${phase}`} style={{ "--tolm-collapse-time": `${duration}s` } as CSSProperties}>
      <div className="overflow-hidden">{children}</div>
    </div>
  );
}
