import { useEffect, useRef, useState } from "react";
import { api } from "../api/facade";
import type { RegistryModel } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { listenNative, NATIVE_EVENTS } from "../native/bridge";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import { AlertIcon } from "../ui/icons";
import {
  LIBRARY_CATEGORIES,
  libraryRows,
  pullProgress,
  rowAction,
  runInstall,
  sizeText,
  sourceLetter,
  modelUseCases,
  type CategoryId,
  type InstallFacade,
} from "./modelCatalog";

export interface ModelLibraryDialogProps {
  open: boolean;
  onClose: () => void;
  registry: RegistryModel[];
  installed: Set<string>;
  /** Receives the key of a finished pull. */
  onInstalled: (key: string) => void;
  facade?: InstallFacade;
  /** Subscribes to a native event; the native bridge by default. */
  listen?: (event: string, handler: (payload: unknown) => void) => () => void;
}

export function ModelBadges({ model }: { model?: RegistryModel }) {
  if (!model) return null;
  return (
    <>
      {model.vision && (
        <span className="shrink-0 rounded-full bg-violet-500/15 px-1.5 py-px text-[10px] text-violet-300">vision</span>
      )}
      {model.tool_support && (
        <span className="shrink-0 rounded-full bg-emerald-500/15 px-1.5 py-px text-[10px] text-emerald-300">tools</span>
      )}
    </>
  );
}

/**
 * The registry as an install list. Its state lives as long as the component, which the picker keeps
 * mounted while the dialog is closed; an install started here finishes also after the dialog closes.
 */
export function ModelLibraryDialog({
  open,
  onClose,
  registry,
  installed,
  onInstalled,
  facade = api,
  listen = listenNative,
}: ModelLibraryDialogProps) {
  const [category, setCategory] = useState<CategoryId>("all");
  const [busyKey, setBusyKeyState] = useState<string | null>(null);
  const busy = useRef<string | null>(null);
  const setBusyKey = (key: string | null) => {
    busy.current = key;
    setBusyKeyState(key);
  };
  const [rowTexts, setRowTexts] = useState<Record<string, string>>({});
  // The share of the running install's latest progress line that named one.
  const [percents, setPercents] = useState<Record<string, number | null>>({});
  const [failed, setFailed] = useState<Set<string>>(() => new Set());

  // The install's progress lines (the same the chat shows) go to the row of the running install.
  useEffect(
    () =>
      listen(NATIVE_EVENTS.installProgress, (payload) => {
        const key = busy.current;
        if (key === null || typeof payload !== "string" || payload.trim() === "") return;
        const { status, percent } = pullProgress(payload);
        setRowTexts((t) => ({ ...t, [key]: status }));
        if (percent !== null) setPercents((p) => ({ ...p, [key]: percent }));
      }),
    [listen],
  );
  // Checkpoints downloaded here: installed for this list, though no chat model.
  const [downloaded, setDownloaded] = useState<Set<string>>(() => new Set());
  const latestInstalled = useRef(onInstalled);
  latestInstalled.current = onInstalled;

  const rows = libraryRows(registry, category);
  const shownInstalled = new Set([...installed, ...downloaded]);

  const install = (entry: RegistryModel) => {
    setPercents((p) => ({ ...p, [entry.key]: null }));
    setFailed((f) => {
      const next = new Set(f);
      next.delete(entry.key);
      return next;
    });
    void runInstall(entry, facade, {
      setBusy: setBusyKey,
      setText: (key, text) => setRowTexts((t) => ({ ...t, [key]: text })),
      onPulled: (key) => latestInstalled.current(key),
      onDownloaded: (key) => setDownloaded((d) => new Set(d).add(key)),
      onFailed: (key) => setFailed((f) => new Set(f).add(key)),
    });
  };

  return (
    <Dialog open={open} onClose={onClose} title="Model library" className="max-w-[48rem]" bodyClassName="p-0">
      <div className="flex max-h-[70vh] flex-col">
        <div role="group" aria-label="Categories" className="flex flex-wrap gap-1.5 px-5 pb-3 pt-3">
          {LIBRARY_CATEGORIES.map((c) => (
            <button
              key={c.id}
              type="button"
              aria-pressed={c.id === category}
              onClick={() => setCategory(c.id)}
              className={mergeClasses(
                "rounded-full border border-solid px-2.5 py-0.5 text-xs",
                c.id === category
                  ? "border-violet-400/40 bg-violet-500/20 text-violet-100"
                  : "border-ink/10 bg-transparent text-ink/60 hover:bg-ink/5",
              )}
            >
              {c.label}
            </button>
          ))}
        </div>
        <div className="min-h-0 flex-1 overflow-y-auto border-0 border-t border-solid border-ink/[0.06]">
          {rows.length === 0 ? (
            <p className="m-0 px-5 py-6 text-center text-sm text-ink/40">No models in this category.</p>
          ) : (
            <ul aria-label="Models" className="m-0 list-none p-0">
              {rows.map((m) => {
                const action = rowAction(m.key, shownInstalled, busyKey);
                const text = rowTexts[m.key];
                return (
                  <li
                    key={m.key}
                    aria-label={m.key}
                    className="flex items-start gap-3 border-0 border-b border-solid border-ink/[0.04] px-5 py-3"
                  >
                    <span
                      aria-hidden="true"
                      className="mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-md bg-ink/[0.06] text-xs font-semibold text-ink/60"
                    >
                      {sourceLetter(m.source)}
                    </span>
                    <div className="min-w-0 flex-1">
                      <div className="flex flex-wrap items-center gap-1.5">
                        <span className="font-mono text-[12.5px] text-ink/90">{m.key}</span>
                        <span className="text-[11px] text-ink/40">{sizeText(m)}</span>
                        <ModelBadges model={m} />
                      </div>
                      <div className="mt-0.5 text-[12.5px] text-ink/70">{m.summary}</div>
                      <div className="mt-0.5 text-[11px] text-ink/35">{modelUseCases(m)}</div>
                      {action === "busy" && <ProgressBar model={m.key} percent={percents[m.key] ?? null} />}
                      {text !== undefined && (
                        <pre
                          role="status"
                          className={mergeClasses(
                            "m-0 mt-1.5 flex max-h-[80px] items-start gap-1.5 overflow-auto whitespace-pre-wrap rounded bg-black/30 px-2 py-1 font-mono text-[11px] text-ink/60",
                            failed.has(m.key) && "bg-red-500/[0.06] text-red-300",
                          )}
                        >
                          {failed.has(m.key) && <AlertIcon width={12} height={12} className="mt-px shrink-0 text-red-400" />}
                          {text}
                        </pre>
                      )}
                    </div>
                    <div className="shrink-0 pt-0.5">
                      {action === "installed" ? (
                        <span className="text-xs text-emerald-400">installed</span>
                      ) : (
                        <Button size="sm" variant="primary" loading={action === "busy"} onClick={() => install(m)}>
                          {action === "busy" ? "…" : "Install"}
                        </Button>
                      )}
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      </div>
    </Dialog>
  );
}

/** The running install's share as a bar with its percentage; without a share yet, an empty bar. */
function ProgressBar({ model, percent }: { model: string; percent: number | null }) {
  return (
    <div className="mt-1.5 flex items-center gap-2">
      <div
        role="progressbar"
        aria-label={`Installing ${model}`}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent ?? undefined}
        className="h-1.5 min-w-0 flex-1 overflow-hidden rounded-full bg-ink/[0.08]"
      >
        <div
          className="h-full rounded-full bg-gradient-to-r from-violet-400 to-violet-600 transition-[width] duration-200"
          style={{ width: `${percent ?? 0}%` }}
        />
      </div>
      <span className="w-9 shrink-0 text-right font-mono text-[11px] text-ink/60">{percent === null ? "" : `${percent}%`}</span>
    </div>
  );
}
