import { useCallback, useEffect, useState } from "react";
import type { CommandFacade } from "../api/facade";
import type { AppConfig, DesktopPermissions } from "../api/types";
import { errorText } from "../native/bridge";
import type { SettingsActions } from "./SettingsView";
import { PermissionRow } from "./PermissionRow";
import { CONFIG_KEYS, desktopToolsEnabled } from "./settingsLogic";

export const PERMISSION_POLL_MS = 3000;

export const DESKTOP_UNSUPPORTED_NOTE =
  "Desktop use needs an X11 display with the XTest extension, which this session lacks. Tools will return an error until then.";

const ROWS = [
  {
    label: "Accessibility",
    description: "Required for window control, keyboard input, and reading selected text.",
    field: "accessibility",
    pane: "accessibility",
  },
  {
    label: "Screen Recording",
    description: "Required for screenshots of windows or regions you don't own.",
    field: "screen_recording",
    pane: "screen_recording",
  },
] as const;

// On Linux nothing is granted per program: the rows say what the X11 session offers, and there is no
// settings pane to open.
const LINUX_ROWS = [
  {
    label: "Input control",
    description: "Window control, keyboard input, and reading selected text need an X11 display with the XTest extension.",
    field: "accessibility",
    pane: "accessibility",
  },
  {
    label: "Screen capture",
    description: "Screenshots need access to the X11 display.",
    field: "screen_recording",
    pane: "screen_recording",
  },
] as const;

export function DesktopTab({
  config,
  facade,
  actions,
  pollMs = PERMISSION_POLL_MS,
}: {
  config: AppConfig | null;
  facade: CommandFacade;
  actions: SettingsActions;
  pollMs?: number;
}) {
  const [permissions, setPermissions] = useState<DesktopPermissions | null>(null);
  const [openFailures, setOpenFailures] = useState<Record<string, string>>({});
  const enabled = desktopToolsEnabled(config);

  const check = useCallback(() => {
    facade.checkDesktopPermissions().then(setPermissions, () => setPermissions(null));
  }, [facade]);

  useEffect(() => {
    check();
    const timer = setInterval(check, pollMs);
    return () => clearInterval(timer);
  }, [check, pollMs]);

  return (
    <div className="flex flex-col gap-3">
      <label className="flex cursor-pointer items-start gap-3 rounded-lg border border-solid border-ink/[0.06] bg-ink/[0.025] px-3.5 py-3">
        <input
          type="checkbox"
          className="mt-0.5 accent-violet-500"
          checked={enabled}
          onChange={(e) => actions.writeKey(CONFIG_KEYS.enableDesktopTools, e.target.checked)}
        />
        <span className="min-w-0">
          <span className="block text-[13px] font-semibold text-ink/90">Allow Tolm to see and control other apps</span>
          <span className="mt-1 block text-[12px] leading-snug text-ink/50">
            Enables tools the agent can use to list windows, focus apps, take screenshots, read selected text, send
            keystrokes. Every call follows the permission rules in your configuration. AppleScript is not available on Linux.
          </span>
        </span>
      </label>
      {enabled && permissions && !permissions.supported && (
        <p role="note" className="m-0 rounded-md border border-solid border-amber-400/20 bg-amber-400/[0.06] px-3 py-2 text-[12px] text-amber-200">
          {DESKTOP_UNSUPPORTED_NOTE}
        </p>
      )}
      {enabled && permissions?.supported && (
        <>
          {(permissions.platform === "linux" ? LINUX_ROWS : ROWS).map((row) => (
            <PermissionRow
              key={row.pane}
              label={row.label}
              description={row.description}
              granted={permissions[row.field]}
              failure={openFailures[row.pane]}
              onOpen={
                permissions.platform === "linux"
                  ? undefined
                  : () =>
                      facade.openSystemSettingsPane(row.pane).then(
                        () => setOpenFailures(({ [row.pane]: _, ...rest }) => rest),
                        (e: unknown) => setOpenFailures((all) => ({ ...all, [row.pane]: errorText(e) })),
                      )
              }
            />
          ))}
          <div>
            <button
              type="button"
              className="appearance-none border-0 bg-transparent p-0 text-[12px] text-violet-300 underline-offset-2 hover:underline"
              onClick={check}
            >
              Re-check permissions
            </button>
          </div>
        </>
      )}
    </div>
  );
}
