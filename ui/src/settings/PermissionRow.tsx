import { Button } from "../ui/Button";
import { Dot } from "./parts";

export interface PermissionRowProps {
  label: string;
  description: string;
  granted: boolean;
  /** Opens the system's settings pane; without it (no such pane exists) the row has no button. */
  onOpen?: () => void;
  /** Why opening the pane failed, shown under the description. */
  failure?: string | null;
}

export function PermissionRow({ label, description, granted, onOpen, failure }: PermissionRowProps) {
  return (
    <div
      role="group"
      aria-label={label}
      className="flex items-center gap-3 rounded-lg border border-solid border-ink/[0.06] bg-ink/[0.025] px-3.5 py-2.5"
    >
      <span className="sr-only">{granted ? "granted" : "not granted"}</span>
      <Dot on={granted} off="red" glow />
      <div className="min-w-0 flex-1">
        <div className="text-[12.5px] font-semibold text-ink/90">{label}</div>
        <div className="text-[11.5px] text-ink/45">{description}</div>
        {failure && (
          <div role="alert" className="mt-1 text-[11.5px] text-red-300">
            {failure}
          </div>
        )}
      </div>
      {!granted && onOpen && (
        <Button size="sm" variant="secondary" onClick={onOpen}>
          Open System Settings
        </Button>
      )}
    </div>
  );
}
