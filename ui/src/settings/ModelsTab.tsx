import type { AppConfig, ModelEntry } from "../api/types";
import { Select } from "../ui/Select";
import type { SettingsActions } from "./SettingsView";
import { configText, MODEL_FIELDS, modelItems } from "./settingsLogic";

export function ModelsTab({
  config,
  models,
  actions,
}: {
  config: AppConfig | null;
  models: ModelEntry[];
  actions: SettingsActions;
}) {
  const items = modelItems(models);
  return (
    <div className="flex flex-col gap-4">
      {MODEL_FIELDS.map(({ caption, key, placeholder }) => (
        <Select
          key={key}
          label={caption}
          // The caption is upper case on screen only; its accessible name stays as written.
          className="[&>span]:text-[10.5px] [&>span]:font-medium [&>span]:uppercase [&>span]:tracking-wider [&>span]:text-ink/40"
          triggerClassName="w-full"
          value={configText(config, key)}
          placeholder={placeholder}
          items={items}
          onChange={(value) => actions.writeKey(key, value)}
        />
      ))}
    </div>
  );
}
