import type { AppConfig, ModelEntry, UserProfile } from "../api/types";
import type { SelectItem } from "../ui/Select";

export type SettingsTab = "profile" | "models" | "comfy" | "mcp" | "memory" | "desktop";

export const SETTINGS_TABS: { id: SettingsTab; label: string }[] = [
  { id: "profile", label: "Profile" },
  { id: "models", label: "Models" },
  { id: "comfy", label: "ComfyUI" },
  { id: "mcp", label: "MCP" },
  { id: "memory", label: "Memory" },
  { id: "desktop", label: "Desktop" },
];

/** Configuration keys the settings write. */
export const CONFIG_KEYS = {
  defaultModel: "default_model",
  visionModel: "vision_model",
  imageGenModel: "image_gen_model",
  videoGenModel: "video_gen_model",
  comfyuiUrl: "comfyui_url",
  enableDesktopTools: "enable_desktop_tools",
} as const;

/** Offered in every model select after the installed models, unless installed already. */
export const SUGGESTED_MODELS = [
  "comfyui:flux1-schnell",
  "comfyui:sdxl-base",
  "comfyui:sd15",
  "comfyui:ltx-video",
  "qwen2.5vl:7b",
  "moondream:1.8b",
  "llama3.2-vision:11b",
];

export const MODEL_FIELDS: { caption: string; key: string; placeholder: string }[] = [
  { caption: "Default model", key: CONFIG_KEYS.defaultModel, placeholder: "select…" },
  { caption: "Vision model", key: CONFIG_KEYS.visionModel, placeholder: "qwen2.5vl:7b" },
  { caption: "Image gen model", key: CONFIG_KEYS.imageGenModel, placeholder: "comfyui:sdxl-base" },
  { caption: "Video gen model", key: CONFIG_KEYS.videoGenModel, placeholder: "comfyui:ltx-video" },
];

export function modelItems(installed: ModelEntry[]): SelectItem[] {
  const names = installed.map((m) => m.name);
  const all = [...names, ...SUGGESTED_MODELS.filter((n) => !names.includes(n))];
  return all.map((name) => ({ value: name, label: name }));
}

/**
 * The text a field shows for a configuration key: `default_model` is a top-level field, every other
 * key lives under `extra`. Absent and null show as empty; a value of another JSON type shows as its
 * JSON text, so writing the field back keeps what was there.
 */
export function configText(config: AppConfig | null, key: string): string {
  if (!config) return "";
  const value: unknown = key === CONFIG_KEYS.defaultModel ? config.default_model : config.extra?.[key];
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : JSON.stringify(value);
}

export function desktopToolsEnabled(config: AppConfig | null): boolean {
  return config?.extra?.[CONFIG_KEYS.enableDesktopTools] === true;
}

/** The arguments field as the argument list: split at every run of white space. */
export function splitArgs(text: string): string[] {
  const trimmed = text.trim();
  return trimmed === "" ? [] : trimmed.split(/\s+/);
}

/** The letter in the profile badge: the first one of the display name, else of the e-mail address. */
export function profileInitial(profile: UserProfile): string {
  const source = profile.display_name || profile.email;
  const first = Array.from(source)[0] ?? "";
  return first.toUpperCase();
}

export function profileName(profile: UserProfile): string {
  if (profile.display_name) return profile.display_name;
  const local = profile.email.split("@")[0];
  return local || "guest";
}

export interface McpServerRow {
  name: string;
  command: string;
  args: string[];
  toolCount: number;
  connected: boolean;
  // A connect of it runs now; the listing answered without waiting for it.
  connecting: boolean;
  // Why its last connect failed; null when it did not fail.
  error: string | null;
}

export interface MemoryRow {
  heading: string;
  text: string;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");

function rows(answer: unknown): Record<string, unknown>[] {
  return Array.isArray(answer) ? answer.filter((r): r is Record<string, unknown> => !!r && typeof r === "object") : [];
}

export function toMcpServers(answer: unknown): McpServerRow[] {
  return rows(answer).map((r) => ({
    name: text(r.name),
    command: text(r.command),
    args: Array.isArray(r.args) ? r.args.filter((a): a is string => typeof a === "string") : [],
    toolCount: typeof r.tool_count === "number" ? r.tool_count : 0,
    connected: r.connected === true,
    connecting: r.connecting === true,
    error: typeof r.error === "string" ? r.error : null,
  }));
}

export function toMemoryEntries(answer: unknown): MemoryRow[] {
  return rows(answer).map((r) => ({ heading: text(r.heading), text: text(r.text) }));
}

/** The second line of a server row: the command and its arguments. */
export function commandLine(server: McpServerRow): string {
  return [server.command, ...server.args].join(" ");
}

/** The lines of an install or download answer (a list of texts). */
export function answerLines(answer: unknown): string[] {
  if (Array.isArray(answer)) return answer.map((l) => (typeof l === "string" ? l : JSON.stringify(l)));
  return typeof answer === "string" ? [answer] : [];
}
