import { Button } from "../ui/Button";
import { Dot } from "./parts";

export interface PermissionRowProps {
  label: string;
  description: string;
  granted: boolean;
  onOpen: () => void;
}

export function PermissionRow({ label, description, granted, onOpen }: PermissionRowProps) {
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
      </div>
      {!granted && (
        <Button size="sm" variant="secondary" onClick={onOpen}>
          Open System Settings
        </Button>
      )}
    </div>
  );
}
