import { AnimatePresence, motion } from "framer-motion";
import { useEffect, useMemo, useRef, useState } from "react";
import type { CommandFacade } from "../api/facade";
import type { AppConfig, ModelEntry, UserProfile } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { CONNECTING_RELIST_MS, anyConnecting } from "../lib/mcpListing";
import { errorText, showAlert } from "../native/bridge";
import { ComfyTab } from "./ComfyTab";
import { DesktopTab } from "./DesktopTab";
import { McpTab } from "./McpTab";
import { MemoryTab } from "./MemoryTab";
import { ModelsTab } from "./ModelsTab";
import { ProfileTab } from "./ProfileTab";
import {
  SETTINGS_TABS,
  toMcpServers,
  toMemoryEntries,
  type McpServerRow,
  type MemoryRow,
  type SettingsTab,
} from "./settingsLogic";

/**
 * What the tabs change through the view. These live with the view rather than the tab, so a call
 * that outlasts its tab still updates the configuration and the lists (and reloads them).
 */
export interface SettingsActions {
  writeKey(key: string, value: unknown): void;
  reloadMemory(): void;
  reloadServers(): void;
  /** Resolves true once saved and reloading; false when refused (nothing shown). */
  saveFact(text: string): Promise<boolean>;
  forgetFact(position: number): void;
  /** Resolves true once added; on a refusal the alert shows its text and it resolves false. */
  addServer(name: string, command: string, args: string[]): Promise<boolean>;
  removeServer(name: string): void;
}

export interface SettingsViewProps {
  profile: UserProfile;
  models: ModelEntry[];
  facade: CommandFacade;
  alert?: (text: string) => void;
}

export function SettingsView({ profile, models, facade, alert = showAlert }: SettingsViewProps) {
  const [tab, setTab] = useState<SettingsTab>("profile");
  const [config, setConfig] = useState<AppConfig | null>(null);
  const [memory, setMemory] = useState<MemoryRow[]>([]);
  const [servers, setServers] = useState<McpServerRow[]>([]);
  // Once the view is gone its answers change nothing, and nothing follows them.
  const alive = useRef(true);
  // The next listing while a server is still connecting.
  const relist = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const actions = useMemo<SettingsActions>(() => {
    const reloadMemory = () => {
      if (!alive.current) return;
      facade.listProjectMemory(null).then(
        (answer) => alive.current && setMemory(toMemoryEntries(answer)),
        () => alive.current && setMemory([]),
      );
    };
    const reloadServers = () => {
      clearTimeout(relist.current);
      if (!alive.current) return;
      facade.listMcpServers().then(
        (answer) => {
          if (!alive.current) return;
          setServers(toMcpServers(answer));
          // The listing does not wait for a connect: it is asked again until the server settles.
          if (anyConnecting(answer)) relist.current = setTimeout(reloadServers, CONNECTING_RELIST_MS);
        },
        () => alive.current && setServers([]),
      );
    };
    return {
      writeKey: (key, value) => {
        facade.setConfigField(key, value).then(
          (answer) => alive.current && setConfig(answer),
          () => {},
        );
      },
      reloadMemory,
      reloadServers,
      saveFact: (text) =>
        facade.saveObservation(text, "project").then(
          () => {
            reloadMemory();
            return true;
          },
          () => false,
        ),
      forgetFact: (position) => {
        facade.forgetProjectMemory(position).then(reloadMemory, () => {});
      },
      addServer: (name, command, args) =>
        facade.addMcpServer(name, command, args).then(
          () => {
            reloadServers();
            return true;
          },
          (err) => {
            // A refused connect still leaves the entry saved: the list shows it as not connected.
            reloadServers();
            if (alive.current) alert(errorText(err));
            return false;
          },
        ),
      removeServer: (name) => {
        facade.removeMcpServer(name).then(reloadServers, (err) => {
          if (alive.current) alert(errorText(err));
        });
      },
    };
  }, [facade, alert]);

  useEffect(() => {
    alive.current = true;
    facade.getConfig().then(
      (answer) => alive.current && setConfig(answer),
      () => {},
    );
    actions.reloadMemory();
    actions.reloadServers();
    return () => {
      alive.current = false;
      clearTimeout(relist.current);
    };
  }, [facade, actions]);

  return (
    <section aria-label="Settings" className="flex h-full min-h-0 flex-col bg-surface text-ink/80">
      <header className="shrink-0 px-8 pb-4 pt-6">
        <h1 className="m-0 text-[17px] font-semibold text-ink/95">Settings</h1>
        <p className="m-0 mt-1 text-[12.5px] text-ink/45">Configure models, integrations, memory, and permissions</p>
      </header>
      <div className="flex min-h-0 flex-1 gap-6 px-8 pb-6">
        <div role="tablist" aria-orientation="vertical" aria-label="Settings sections" className="flex w-[180px] shrink-0 flex-col gap-1">
          {SETTINGS_TABS.map(({ id, label }) => (
            <button
              key={id}
              type="button"
              role="tab"
              id={`settings-tab-${id}`}
              aria-selected={tab === id}
              aria-controls="settings-panel"
              onClick={() => setTab(id)}
              className={mergeClasses(
                "h-8 appearance-none rounded-md border border-solid bg-transparent px-3 text-left text-[12.5px] font-medium transition-colors",
                tab === id
                  ? "border-violet-400/35 bg-gradient-to-br from-violet-400/20 to-violet-600/10 text-ink"
                  : "border-transparent text-ink/55 hover:bg-ink/[0.05] hover:text-ink/90",
              )}
            >
              {label}
            </button>
          ))}
        </div>
        <div className="min-h-0 min-w-0 max-w-[520px] flex-1 overflow-y-auto pr-1">
          <AnimatePresence mode="wait" initial={false}>
            <motion.div
              key={tab}
              id="settings-panel"
              role="tabpanel"
              aria-labelledby={`settings-tab-${tab}`}
              initial={{ opacity: 0, y: 4 }}
              animate={{ opacity: 1, y: 0 }}
              exit={{ opacity: 0, y: -4 }}
              transition={{ duration: 0.12 }}
            >
              {tab === "profile" && <ProfileTab profile={profile} />}
              {tab === "models" && <ModelsTab config={config} models={models} actions={actions} />}
              {tab === "comfy" && <ComfyTab config={config} facade={facade} actions={actions} />}
              {tab === "mcp" && <McpTab servers={servers} actions={actions} />}
              {tab === "memory" && <MemoryTab entries={memory} actions={actions} />}
              {tab === "desktop" && <DesktopTab config={config} facade={facade} actions={actions} />}
            </motion.div>
          </AnimatePresence>
        </div>
      </div>
    </section>
  );
}
