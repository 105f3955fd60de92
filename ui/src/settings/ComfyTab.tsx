import { useState } from "react";
import type { CommandFacade } from "../api/facade";
import type { AppConfig } from "../api/types";
import { errorText } from "../native/bridge";
import { Button } from "../ui/Button";
import type { SettingsActions } from "./SettingsView";
import { AddressField } from "./AddressField";
import { answerLines, configText, CONFIG_KEYS } from "./settingsLogic";

export const SDXL_KEY = "comfyui:sdxl-base";

export function ComfyTab({
  config,
  facade,
  actions,
}: {
  config: AppConfig | null;
  facade: CommandFacade;
  actions: SettingsActions;
}) {
  const stored = configText(config, CONFIG_KEYS.comfyuiUrl);
  const [busy, setBusy] = useState(false);
  const [log, setLog] = useState<string[]>([]);

  // Long runs append to whatever the log holds when they end; the first to end clears busy.
  const longRun = (start: string, run: () => Promise<unknown>) => {
    setBusy(true);
    setLog([start]);
    run().then(
      (answer) => setLog((lines) => [...lines, ...answerLines(answer)]),
      (err) => setLog((lines) => [...lines, "Error: " + errorText(err)]),
    ).finally(() => setBusy(false));
  };
  const shortRun = (run: () => Promise<unknown>) => {
    run().then(
      (answer) => setLog(answerLines(answer)),
      (err) => setLog(["Error: " + errorText(err)]),
    );
  };

  return (
    <div className="flex flex-col gap-4">
      <AddressField
        label="ComfyUI URL"
        stored={stored}
        placeholder="http://127.0.0.1:8188"
        onCommit={(address) => actions.writeKey(CONFIG_KEYS.comfyuiUrl, address)}
      />
      <div className="flex flex-wrap gap-2">
        <Button
          size="sm"
          variant="primary"
          loading={busy}
          onClick={() => longRun("Installing managed ComfyUI…", facade.installComfyui)}
        >
          Install
        </Button>
        <Button size="sm" variant="secondary" onClick={() => shortRun(facade.startComfyui)}>
          Start
        </Button>
        <Button size="sm" variant="ghost" onClick={() => shortRun(facade.stopComfyui)}>
          Stop
        </Button>
        <Button
          size="sm"
          variant="secondary"
          onClick={() => longRun(`Downloading ${SDXL_KEY}…`, () => facade.downloadImageModel(SDXL_KEY))}
        >
          Get SDXL
        </Button>
      </div>
      {log.length > 0 && (
        <pre
          role="log"
          aria-label="ComfyUI log"
          className="m-0 max-h-[120px] overflow-auto whitespace-pre-wrap rounded-md border border-solid border-ink/[0.06] bg-black/30 px-3 py-2 font-mono text-[11px] leading-relaxed text-ink/70"
        >
          {log.join("\n")}
        </pre>
      )}
    </div>
  );
}
