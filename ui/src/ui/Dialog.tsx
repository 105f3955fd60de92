import { AnimatePresence, motion } from "framer-motion";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { mergeClasses } from "../lib/mergeClasses";
import { CloseIcon } from "./icons";

const ENTER = [0.16, 1, 0.3, 1] as const;
const EXIT = [0.4, 0, 1, 1] as const;

export interface DialogProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  className?: string;
  bodyClassName?: string;
  hideClose?: boolean;
}

export function Dialog({
  open, onClose, title, description, children, footer, className, bodyClassName, hideClose = false,
}: DialogProps) {
  const titleId = useId();
  const latestClose = useRef(onClose);
  latestClose.current = onClose;

  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latestClose.current();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [open]);

  const showHeader = title !== undefined || description !== undefined || !hideClose;
  return createPortal(
    <AnimatePresence>
      {open && (
        <motion.div
          key="overlay"
          className="fixed inset-0 z-[9999] flex items-center justify-center bg-black/65"
          initial={{ opacity: 0 }}
          animate={{ opacity: 1 }}
          exit={{ opacity: 0 }}
          transition={{ duration: 0.24, ease: ENTER }}
          onMouseDown={(e) => {
            if (e.target === e.currentTarget) onClose();
          }}
        >
          <motion.div
            role="dialog"
            aria-modal="true"
            aria-labelledby={title !== undefined ? titleId : undefined}
            className={mergeClasses(
              "mx-4 flex max-h-[90vh] w-full max-w-[24rem] flex-col rounded-2xl bg-zinc-900 text-zinc-100 shadow-2xl",
              className,
            )}
            style={{ backfaceVisibility: "hidden", transformPerspective: 1000 }}
            initial={{ opacity: 0, scale: 0.965, y: 48 }}
            animate={{
              opacity: 1, scale: 1, y: 0,
              transition: { duration: 0.34, ease: ENTER, opacity: { duration: 0.26, ease: ENTER } },
            }}
            exit={{
              opacity: 0, scale: 0.985, y: 20,
              transition: { duration: 0.22, ease: EXIT, opacity: { duration: 0.18, ease: EXIT } },
            }}
          >
            {showHeader && (
              <div className="flex items-start gap-3 px-5 pt-4">
                <div className="min-w-0 flex-1">
                  {title !== undefined && (
                    <div id={titleId} className="truncate text-[13.5px] font-semibold">
                      {title}
                    </div>
                  )}
                  {description !== undefined && <div className="mt-1 text-sm text-zinc-400">{description}</div>}
                </div>
                {!hideClose && (
                  <button
                    type="button"
                    aria-label="Close"
                    onClick={onClose}
                    className="rounded-md border-0 bg-transparent p-1 text-zinc-400 hover:bg-ink/5 hover:text-zinc-100"
                  >
                    <CloseIcon className="h-4 w-4" />
                  </button>
                )}
              </div>
            )}
            <div className={mergeClasses("min-h-0 flex-1 overflow-auto", bodyClassName ?? "p-5")}>{children}</div>
            {footer !== undefined && <div className="px-5 py-4">{footer}</div>}
          </motion.div>
        </motion.div>
      )}
    </AnimatePresence>,
    document.body,
  );
}
