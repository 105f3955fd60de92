import { useState, useSyncExternalStore } from "react";
import { Button } from "../ui/Button";
import { Dialog } from "../ui/Dialog";
import type { EditorFacade } from "./EditorPane";
import { saveTab, unsavedTabs, type TabsStore } from "./tabsStore";

export interface UnsavedChangesDialogProps {
  open: boolean;
  tabs: TabsStore;
  facade: Pick<EditorFacade, "writeProjectFile">;
  /** Cancel: nothing is saved or dropped, the program stays. */
  onCancel: () => void;
  /** Every change was saved, or the user chose to drop them: the program may end. */
  onQuit: () => void;
}

/** Asked before quitting while editor tabs hold unsaved changes: Save, Discard or Cancel. */
export function UnsavedChangesDialog({ open, tabs, facade, onCancel, onQuit }: UnsavedChangesDialogProps) {
  const state = useSyncExternalStore(tabs.subscribe, tabs.get);
  const unsaved = unsavedTabs(state);
  const [saving, setSaving] = useState(false);
  const [failures, setFailures] = useState<string[]>([]);

  const cancel = () => {
    if (saving) return;
    setFailures([]);
    onCancel();
  };
  const saveAll = async () => {
    setSaving(true);
    const errors: string[] = [];
    for (const tab of unsavedTabs(tabs.get())) {
      const error = await saveTab(tabs, facade, tab.path);
      if (error !== null) errors.push(`${tab.name}: ${error}`);
    }
    setSaving(false);
    setFailures(errors);
    // A file that could not be written keeps the program open with its changes.
    if (errors.length === 0) onQuit();
  };

  return (
    <Dialog
      open={open}
      onClose={cancel}
      title="Unsaved changes"
      description={
        unsaved.length === 1
          ? "One file has changes that are not saved. Save it before quitting?"
          : `${unsaved.length} files have changes that are not saved. Save them before quitting?`
      }
      hideClose
      footer={
        <div className="flex justify-end gap-2">
          <Button variant="secondary" size="sm" disabled={saving} onClick={cancel}>
            Cancel
          </Button>
          <Button variant="destructive" size="sm" disabled={saving} onClick={onQuit}>
            Discard
          </Button>
          <Button size="sm" loading={saving} onClick={() => void saveAll()}>
            Save
          </Button>
        </div>
      }
    >
      <ul aria-label="Unsaved files" className="m-0 list-none p-0 text-[12px] text-zinc-300">
        {unsaved.map((tab) => (
          <li key={tab.path} title={tab.path} className="truncate font-mono">
            {tab.path}
          </li>
        ))}
      </ul>
      {failures.length > 0 && (
        <div role="alert" className="mt-3 text-[12px] text-red-400">
          {failures.map((f) => (
            <p key={f} className="m-0 break-words">
              Could not save {f}
            </p>
          ))}
        </div>
      )}
    </Dialog>
  );
}
