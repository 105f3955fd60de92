import { useEffect, useRef, useState } from "react";
import { api, type CommandFacade } from "../api/facade";
import { errorText } from "../native/bridge";
import { Button } from "../ui/Button";
import { isDataUrlImage } from "./images";

type Phase = "idle" | "busy" | "ok" | "err";

/** A button label that runs through busy, ok or err and back to idle after a pause. */
function useFlash() {
  const [phase, setPhase] = useState<Phase>("idle");
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const settle = (next: Phase, ms: number) => {
    setPhase(next);
    clearTimeout(timer.current);
    if (ms > 0) timer.current = setTimeout(() => setPhase("idle"), ms);
  };
  return { phase, setPhase, settle };
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}

export interface ImageCardProps {
  path: string;
  facade?: Pick<CommandFacade, "readImageAsDataUrl" | "saveImageAs" | "copyImageToClipboard">;
}

export function ImageCard({ path, facade = api }: ImageCardProps) {
  const [src, setSrc] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const save = useFlash();
  const copy = useFlash();

  useEffect(() => {
    let current = true;
    setSrc(null);
    setFailed(false);
    facade.readImageAsDataUrl(path).then(
      (url) => {
        if (!current) return;
        // Only a picture may become an image source.
        if (isDataUrlImage(url)) setSrc(url);
        else setFailed(true);
      },
      (err) => {
        if (!current) return;
        console.warn("[tolm] read image failed", path, errorText(err));
        setFailed(true);
      },
    );
    return () => {
      current = false;
    };
  }, [path, facade]);

  if (failed) {
    return <div className="font-mono text-[11px] text-red-400">couldn’t load image: {path}</div>;
  }

  const onSave = async () => {
    save.setPhase("busy");
    try {
      const saved = await facade.saveImageAs(path);
      if (saved === null) save.settle("idle", 0);
      else save.settle("ok", 1400);
    } catch {
      save.settle("err", 1800);
    }
  };
  const onCopy = async () => {
    copy.setPhase("busy");
    try {
      await facade.copyImageToClipboard(path);
      copy.settle("ok", 1400);
    } catch {
      copy.settle("err", 1800);
    }
  };

  const saveLabel = { idle: "Save", busy: "Saving…", ok: "Saved", err: "Save failed" }[save.phase];
  const copyLabel = { idle: "Copy", busy: "Copying…", ok: "Copied", err: "Copy failed" }[copy.phase];
  return (
    <figure className="m-0 max-w-full overflow-hidden rounded-xl border border-solid border-ink/[0.06] bg-ink/[0.025]">
      {src === null ? (
        <div aria-label="Loading image" className="h-[140px] w-[224px] max-w-full animate-pulse bg-ink/[0.05]" />
      ) : (
        <img src={src} alt={fileName(path)} loading="lazy" className="block max-h-[480px] max-w-full" />
      )}
      <figcaption className="flex items-center gap-2 px-2 py-1.5">
        <Button size="sm" variant="secondary" onClick={onSave} disabled={save.phase === "busy"}>
          {saveLabel}
        </Button>
        <Button size="sm" variant="secondary" onClick={onCopy} disabled={copy.phase === "busy"}>
          {copyLabel}
        </Button>
        <span title={path} className="max-w-[280px] truncate text-[11px] text-ink/45">
          {fileName(path)}
        </span>
      </figcaption>
    </figure>
  );
}
