import { useEffect, useState, type ReactNode } from "react";
import type { CommandFacade } from "../api/facade";
import { CONNECTING_RELIST_MS, anyConnecting } from "../lib/mcpListing";
import { mergeClasses } from "../lib/mergeClasses";
import { Button } from "../ui/Button";
import { SearchIcon } from "../ui/icons";
import { MCP_CATALOG, MCP_CHIPS, type McpPreset } from "./mcpCatalog";
import {
  commandLine,
  filterPresets,
  filterSkills,
  installPreset,
  installSkill,
  NOT_CONNECTED,
  serverNames,
  skillMark,
  skillMarks,
  type Chip,
  type MarketTab,
} from "./marketplace";
import { SKILL_CATALOG, type SkillPreset } from "./skillCatalog";
import { IconTile, mcpTile, skillTileOf } from "./tiles";

export type MarketplaceFacade = Pick<CommandFacade, "listMcpServers" | "addMcpServer" | "getConfig" | "setConfigField">;

const SUBTITLES: Record<MarketTab, string> = {
  mcp: "Curated MCP servers — local tool integrations",
  skills: "Pre-tuned agent personas",
};

/** The marketplace page: the built-in MCP presets and skills, installed with one click. */
export function MarketplaceView({ facade }: { facade: MarketplaceFacade }) {
  const [tab, setTab] = useState<MarketTab>("mcp");
  const [chip, setChip] = useState<Chip>("all");
  const [query, setQuery] = useState("");
  const [installed, setInstalled] = useState<ReadonlySet<string>>(() => new Set());
  const [busy, setBusy] = useState<string | null>(null);
  const [errors, setErrors] = useState<Record<string, string>>({});

  // Saved servers that are not connected: their install failed, and they are shown so.
  const [unconnected, setUnconnected] = useState<ReadonlySet<string>>(() => new Set());

  const addInstalled = (names: string[]) =>
    setInstalled((set) => (names.length === 0 ? set : new Set([...set, ...names])));

  useEffect(() => {
    let live = true;
    let relist: ReturnType<typeof setTimeout> | undefined;
    // Both answers add to the set in whichever order they come; a refusal adds nothing. The listing
    // does not wait for a connect: it is asked again until no server is connecting.
    const listServers = () =>
      facade.listMcpServers().then((list) => {
        if (!live) return;
        addInstalled(serverNames(list, true));
        setUnconnected(new Set(serverNames(list, false)));
        if (anyConnecting(list)) relist = setTimeout(listServers, CONNECTING_RELIST_MS);
      }, () => {});
    void listServers();
    facade.getConfig().then((config) => addInstalled(skillMarks(config)), () => {});
    return () => {
      live = false;
      clearTimeout(relist);
    };
  }, [facade]);

  const begin = (slug: string) => {
    setBusy(slug);
    setErrors((e) => ({ ...e, [slug]: "" }));
  };
  const finish = (slug: string, error: string | null, mark: string) => {
    if (error === null) addInstalled([mark]);
    else setErrors((e) => ({ ...e, [slug]: error }));
    setBusy(null);
  };

  const installServer = async (preset: McpPreset) => {
    begin(preset.slug);
    finish(preset.slug, await installPreset(facade, preset), preset.name);
  };
  const installPersona = async (skill: SkillPreset) => {
    begin(skill.slug);
    finish(skill.slug, await installSkill(facade, skill), skillMark(skill.slug));
  };

  const presets = tab === "mcp" ? filterPresets(MCP_CATALOG, chip, query) : [];
  const skills = tab === "skills" ? filterSkills(SKILL_CATALOG, query) : [];

  return (
    <section aria-label="Marketplace" className="flex h-full min-h-0 flex-col bg-surface text-ink/80">
      <header className="px-6 pb-3 pt-5">
        <h1 className="m-0 text-lg font-semibold text-ink/95">Marketplace</h1>
        <p className="m-0 mt-1 text-xs text-ink/45">{SUBTITLES[tab]}</p>
      </header>

      <div className="flex items-center gap-2 px-6 pb-3">
        <div role="tablist" aria-label="Catalogs" className="flex gap-1">
          <TabButton active={tab === "mcp"} onClick={() => setTab("mcp")} label="MCP Servers" count={MCP_CATALOG.length} />
          <TabButton active={tab === "skills"} onClick={() => setTab("skills")} label="Skills" count={SKILL_CATALOG.length} />
        </div>
        <label className="relative ml-auto flex w-[180px] items-center">
          <SearchIcon className="pointer-events-none absolute left-2 h-3.5 w-3.5 text-ink/35" />
          <input
            type="search"
            aria-label="Search"
            placeholder="Search…"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            className="h-7 w-full rounded-md border border-solid border-ink/10 bg-ink/[0.04] pl-7 pr-2 text-xs text-ink/85 outline-none placeholder:text-ink/30 focus:border-violet-400/50"
          />
        </label>
      </div>

      {tab === "mcp" && (
        <div role="group" aria-label="Categories" className="flex shrink-0 gap-1.5 overflow-x-auto px-6 pb-3">
          {MCP_CHIPS.map((c) => (
            <button
              key={c.id}
              type="button"
              aria-pressed={chip === c.id}
              onClick={() => setChip(c.id)}
              className={mergeClasses(
                "shrink-0 cursor-pointer rounded-full border border-solid px-3 py-1 text-xs transition-colors",
                chip === c.id
                  ? "border-violet-400/40 bg-violet-400/15 text-ink"
                  : "border-ink/10 bg-transparent text-ink/55 hover:bg-ink/5 hover:text-ink/80",
              )}
            >
              {c.label}
            </button>
          ))}
        </div>
      )}

      <ul aria-label={tab === "mcp" ? "MCP servers" : "Skills"} className="m-0 min-h-0 flex-1 list-none overflow-y-auto px-6 pb-6 pt-0">
        {tab === "mcp" &&
          presets.map((p) => (
            <Row
              key={p.name}
              tile={<IconTile tile={mcpTile(p.slug)} />}
              title={p.name}
              caption={p.vendor}
              badge={p.env_note ? `needs ${p.env_note}` : undefined}
              description={p.description}
              detail={commandLine(p)}
              error={errors[p.slug] ?? (unconnected.has(p.name) && !installed.has(p.name) ? NOT_CONNECTED : "")}
              installed={installed.has(p.name)}
              busy={busy === p.slug}
              onInstall={() => void installServer(p)}
            />
          ))}
        {tab === "skills" &&
          skills.map((s) => (
            <Row
              key={s.slug}
              tile={<IconTile tile={skillTileOf(s.slug)} />}
              title={s.name}
              caption={s.category}
              description={s.description}
              error={errors[s.slug] ?? ""}
              installed={installed.has(skillMark(s.slug))}
              busy={busy === s.slug}
              onInstall={() => void installPersona(s)}
            />
          ))}
        {tab === "mcp" && presets.length === 0 && <Empty text="No servers match." />}
        {tab === "skills" && skills.length === 0 && <Empty text="No skills match." />}
      </ul>
    </section>
  );
}

function TabButton({ active, onClick, label, count }: { active: boolean; onClick: () => void; label: string; count: number }) {
  return (
    <button
      type="button"
      role="tab"
      aria-selected={active}
      onClick={onClick}
      className={mergeClasses(
        "flex cursor-pointer items-center gap-1.5 rounded-md border border-solid bg-transparent px-3 py-1.5 text-xs font-medium transition-colors",
        active
          ? "border-violet-400/35 bg-gradient-to-br from-violet-400/20 to-violet-600/10 text-ink"
          : "border-transparent text-ink/55 hover:bg-ink/5 hover:text-ink/85",
      )}
    >
      {label}{" "}
      <span className="rounded bg-ink/10 px-1.5 text-[10px] text-ink/60">{count}</span>
    </button>
  );
}

interface RowProps {
  tile: ReactNode;
  title: string;
  caption: string;
  badge?: string;
  description: string;
  detail?: string;
  error: string;
  installed: boolean;
  busy: boolean;
  onInstall: () => void;
}

function Row({ tile, title, caption, badge, description, detail, error, installed, busy, onInstall }: RowProps) {
  return (
    <li
      aria-label={title}
      className="mb-2 flex items-start gap-3 rounded-lg bg-ink/[0.025] px-3.5 py-3 transition-colors hover:bg-ink/[0.045]"
    >
      {tile}
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-sm font-semibold text-ink/90">{title}</span>
          <span className="font-mono text-[11px] text-ink/35">{caption}</span>
          {badge && (
            <span className="rounded-full bg-amber-400/10 px-2 py-px text-[10px] text-amber-300">{badge}</span>
          )}
        </div>
        <p className="m-0 mt-0.5 text-xs text-ink/60">{description}</p>
        {detail && (
          <p className="m-0 mt-1 overflow-hidden text-ellipsis whitespace-nowrap font-mono text-[11px] text-ink/30" title={detail}>
            {detail}
          </p>
        )}
        {error && (
          <p role="alert" className="m-0 mt-1 break-words text-xs text-red-400">
            {error}
          </p>
        )}
      </div>
      <div className="shrink-0 self-center">
        {installed ? (
          <span className="text-xs font-medium text-emerald-400">installed</span>
        ) : (
          <Button size="sm" loading={busy} onClick={onInstall}>
            Install
          </Button>
        )}
      </div>
    </li>
  );
}

function Empty({ text }: { text: string }) {
  return <li className="py-10 text-center text-xs text-ink/40">{text}</li>;
}
