import type { CommandFacade } from "../api/facade";
import type { AppConfig, McpServerEntry } from "../api/types";
import { isConnecting } from "../lib/mcpListing";
import { errorText } from "../native/bridge";
import type { McpCategory, McpPreset } from "./mcpCatalog";
import type { SkillPreset } from "./skillCatalog";

export type MarketTab = "mcp" | "skills";
export type Chip = "all" | McpCategory;

/** The search text as it is matched: trimmed and lower-cased. */
export function normalizeQuery(query: string): string {
  return query.trim().toLowerCase();
}

const contains = (field: string, query: string) => field.toLowerCase().includes(query);

export function filterPresets(catalog: McpPreset[], chip: Chip, query: string): McpPreset[] {
  const q = normalizeQuery(query);
  return catalog.filter(
    (p) =>
      (chip === "all" || p.category === chip) &&
      (q === "" || contains(p.name, q) || contains(p.description, q) || contains(p.vendor, q)),
  );
}

export function filterSkills(catalog: SkillPreset[], query: string): SkillPreset[] {
  const q = normalizeQuery(query);
  return catalog.filter(
    (s) => q === "" || contains(s.name, q) || contains(s.description, q) || contains(s.category, q),
  );
}

/** The line of the command as the row shows it: arguments as stored, "$HOME" included. */
export function commandLine(preset: McpPreset): string {
  return [preset.command, ...preset.args].join(" ");
}

/** Arguments as they are saved: the server runs without a shell, so "$HOME" becomes "~". */
export function installArgs(args: string[]): string[] {
  return args.map((arg) => arg.replaceAll("$HOME", "~"));
}

/** The installed-set mark of a skill, kept apart from server names. */
export function skillMark(slug: string): string {
  return "skill:" + slug;
}

/**
 * The names of the listed servers that are connected, or of those that are not and are not connecting
 * either. The listing starts every server saved by an install, so a saved server that is neither is an
 * install that failed.
 */
export function serverNames(entries: McpServerEntry[], connected: boolean): string[] {
  if (!Array.isArray(entries)) return [];
  return entries.flatMap((e) =>
    e && typeof e.name === "string" && (e.connected === true) === connected && (connected || !isConnecting(e))
      ? [e.name]
      : [],
  );
}

/** Shown under a preset that is saved but whose server is not connected. */
export const NOT_CONNECTED = "Saved, but not connected: the server did not start.";

type SkillMap = Record<string, unknown>;

function skillsOf(config: AppConfig | null | undefined): SkillMap {
  const skills = config?.extra?.skills;
  return skills && typeof skills === "object" && !Array.isArray(skills) ? (skills as SkillMap) : {};
}

export function skillMarks(config: AppConfig): string[] {
  return Object.keys(skillsOf(config)).map(skillMark);
}

/** Saves and connects a preset; answers the refusal's text, or null on success. */
export async function installPreset(
  facade: Pick<CommandFacade, "addMcpServer">,
  preset: McpPreset,
): Promise<string | null> {
  try {
    await facade.addMcpServer(preset.name, preset.command, installArgs(preset.args));
    return null;
  } catch (err) {
    return errorText(err);
  }
}

type SkillFacade = Pick<CommandFacade, "getConfig" | "setConfigField">;

async function writeSkill(facade: SkillFacade, skill: SkillPreset): Promise<string | null> {
  try {
    const skills = { ...skillsOf(await facade.getConfig()) };
    skills[skill.slug] = { name: skill.name, description: skill.description, prompt: skill.prompt };
    await facade.setConfigField("skills", skills);
    return null;
  } catch (err) {
    return errorText(err);
  }
}

// Each skill install reads the whole map and writes it back, so two at once would let the later
// write drop the earlier skill. They run one after another, also across visits of the page, since
// an install outlives the page that started it.
let skillQueue: Promise<unknown> = Promise.resolve();

/** Adds a skill to the "skills" map; answers the refusal's text, or null on success. */
export function installSkill(facade: SkillFacade, skill: SkillPreset): Promise<string | null> {
  const run = skillQueue.then(() => writeSkill(facade, skill));
  skillQueue = run;
  return run;
}
