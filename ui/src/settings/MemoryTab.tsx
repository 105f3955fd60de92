import { useState } from "react";
import { Button } from "../ui/Button";
import type { SettingsActions } from "./SettingsView";
import { Card, FIELD_CLASSES } from "./parts";
import type { MemoryRow } from "./settingsLogic";

export function MemoryTab({ entries, actions }: { entries: MemoryRow[]; actions: SettingsActions }) {
  const [fact, setFact] = useState("");
  const trimmed = fact.trim();

  const save = () => {
    void actions.saveFact(trimmed).then((saved) => saved && setFact(""));
  };

  return (
    <div className="flex flex-col gap-5">
      {entries.length === 0 ? (
        <p className="m-0 text-[12.5px] text-ink/45">No remembered facts for this project.</p>
      ) : (
        <ul aria-label="Remembered facts" className="m-0 flex list-none flex-col gap-2 p-0">
          {entries.map((entry, i) => (
            <li key={`${i}:${entry.heading}`}>
              <Card className="flex items-start gap-3">
                <div className="min-w-0 flex-1">
                  <div className="text-[12.5px] font-semibold text-ink/90">{entry.heading}</div>
                  <div className="mt-1 whitespace-pre-wrap break-words text-[12.5px] text-ink/65">{entry.text}</div>
                </div>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Forget ${entry.heading}`}
                  title="Forget"
                  onClick={() => actions.forgetFact(i + 1)}
                >
                  ✕
                </Button>
              </Card>
            </li>
          ))}
        </ul>
      )}
      <div className="flex flex-col gap-2">
        <textarea
          rows={2}
          aria-label="New fact"
          className={FIELD_CLASSES + " h-auto resize-y py-2 leading-snug"}
          placeholder="remember a fact about this project…"
          value={fact}
          onChange={(e) => setFact(e.target.value)}
        />
        <div>
          <Button size="sm" variant="primary" disabled={trimmed === ""} onClick={save}>
            Save
          </Button>
        </div>
      </div>
    </div>
  );
}
