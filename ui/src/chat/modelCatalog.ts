// What the model picker and the model library show, and what an install does, apart from the
// components that draw them.
import type { CommandFacade } from "../api/facade";
import type { ModelEntry, RegistryModel } from "../api/types";
import { errorText } from "../native/bridge";

/** Name fragments (lower case) and the summary of an installed model the registry does not know. First match wins. */
const FALLBACK_SUMMARIES: [string[], string][] = [
  [["embed"], "Embedding model — vectorizes text for search"],
  [["vision", "vl", "llava", "moondream", "minicpm-v"], "Vision-capable — reads images"],
  [["code"], "Code-tuned model"],
  [["fill"], "Fill-in-the-middle code completion"],
  [["deepseek"], "DeepSeek model"],
  [["flux"], "Flux image-generation checkpoint"],
  [["sdxl", "sd_xl", "sd-xl"], "Stable Diffusion XL image gen"],
  [["instruct", "chat"], "Instruction-tuned chat model"],
  [["llama"], "Meta Llama base model"],
  [["qwen"], "Alibaba Qwen model"],
  [["gemma"], "Google Gemma model"],
  [["mistral", "mixtral"], "Mistral model"],
];

export function fallbackSummary(name: string): string {
  const lower = name.toLowerCase();
  const row = FALLBACK_SUMMARIES.find(([parts]) => parts.some((p) => lower.includes(p)));
  return row ? row[1] : "Ollama model";
}

export function registryEntry(registry: RegistryModel[], name: string): RegistryModel | undefined {
  return registry.find((m) => m.key === name);
}

export function modelSummary(name: string, registry: RegistryModel[]): string {
  return registryEntry(registry, name)?.summary ?? fallbackSummary(name);
}

/** Installed names plus the active model: what the library marks "installed". */
export function installedSet(installed: ModelEntry[], active: string): Set<string> {
  const names = new Set(installed.map((m) => m.name));
  if (active !== "") names.add(active);
  return names;
}

export interface MenuEntry {
  name: string;
  summary: string;
  registry?: RegistryModel;
}

/** One entry per distinct installed name in list order, then the active model when it is not among them. */
export function menuEntries(installed: ModelEntry[], active: string, registry: RegistryModel[]): MenuEntry[] {
  const names = [...new Set(installed.map((m) => m.name))];
  if (active !== "" && !names.includes(active)) names.push(active);
  return names.map((name) => ({ name, summary: modelSummary(name, registry), registry: registryEntry(registry, name) }));
}

export function triggerText(active: string): string {
  return active === "" ? "model" : active;
}

export function triggerTooltip(active: string, registry: RegistryModel[]): string {
  return active === "" ? "Pick model" : `${active} — ${modelSummary(active, registry)}`;
}

/** Room the menu may need below its trigger before it opens upward instead. */
export const MENU_ROOM = 420;
const MENU_GAP = 4;

export type MenuPlace = { right: number; top: number } | { right: number; bottom: number };

/** The menu's right edge on the trigger's; above the trigger when 420 px below it would pass the window. */
export function menuPlacement(
  trigger: { top: number; bottom: number; right: number },
  windowWidth: number,
  windowHeight: number,
): MenuPlace {
  const right = windowWidth - trigger.right;
  if (trigger.bottom + MENU_ROOM > windowHeight) return { right, bottom: windowHeight - trigger.top + MENU_GAP };
  return { right, top: trigger.bottom + MENU_GAP };
}

export type CategoryId = "all" | "code" | "vision" | "image" | "video" | "chat";

const CODE_WORDS = ["cod", "debug", "refactor", "test"];

export const LIBRARY_CATEGORIES: { id: CategoryId; label: string; shows: (m: RegistryModel) => boolean }[] = [
  { id: "all", label: "All", shows: () => true },
  {
    id: "code",
    label: "Code",
    shows: (m) => m.use_cases.some((u) => CODE_WORDS.some((w) => u.toLowerCase().includes(w))),
  },
  { id: "vision", label: "Vision", shows: (m) => m.vision },
  { id: "image", label: "Image gen", shows: (m) => m.source === "comfyui" && !m.key.includes("ltx-video") },
  { id: "video", label: "Video gen", shows: (m) => m.source === "comfyui" && m.key.includes("video") },
  { id: "chat", label: "Chat", shows: (m) => !m.vision && m.source === "ollama" },
];

/** The entries a category shows, smallest first; equal sizes keep the registry's order. */
export function libraryRows(registry: RegistryModel[], category: CategoryId): RegistryModel[] {
  const shows = LIBRARY_CATEGORIES.find((c) => c.id === category)?.shows ?? (() => false);
  return registry.filter(shows).sort((a, b) => a.size_gb - b.size_gb);
}

export function sourceLetter(source: string): string {
  if (source === "comfyui") return "C";
  if (source === "gguf") return "G";
  return "O";
}

export function sizeText(m: RegistryModel): string {
  return `${m.size_gb} GB`;
}

export function modelUseCases(m: RegistryModel): string {
  return [...m.use_cases, `≥ ${m.min_ram_gb} GB RAM`].join(" · ");
}

export const UNSUPPORTED_SOURCE = "Source not yet supported in this window.";
export const STARTING = "Starting…";

export type InstallFacade = Pick<CommandFacade, "pullOllamaModel" | "downloadImageModel">;

export interface InstallUpdates {
  setBusy: (key: string | null) => void;
  setText: (key: string, text: string) => void;
  /** A chat model finished pulling. */
  onPulled: (key: string) => void;
  /** A checkpoint finished downloading. */
  onDownloaded: (key: string) => void;
  /** The install was refused; its text is the refusal's. */
  onFailed: (key: string) => void;
}

export interface PullProgress {
  status: string;
  /** 0-100, or null when the line names no share. */
  percent: number | null;
}

/** A progress line of a pull ("downloading 3f2a — 42%") as its status and share. */
export function pullProgress(line: string): PullProgress {
  const match = /^(.*?)\s*—\s*(\d{1,3})%\s*$/.exec(line);
  if (!match) return { status: line.trim(), percent: null };
  return { status: match[1], percent: Math.min(100, Number(match[2])) };
}

/**
 * Installs one registry entry by its source and reports each step. A checkpoint is not a model of
 * the chat server, so a finished download is reported apart from a pull and never becomes the
 * chat model.
 */
export async function runInstall(entry: RegistryModel, facade: InstallFacade, updates: InstallUpdates): Promise<void> {
  const { key } = entry;
  updates.setBusy(key);
  updates.setText(key, STARTING);
  try {
    if (entry.source === "ollama") {
      const answer = await facade.pullOllamaModel(key);
      updates.setText(key, String(answer));
      updates.onPulled(key);
    } else if (entry.source === "comfyui") {
      const lines = await facade.downloadImageModel(key);
      updates.setText(key, Array.isArray(lines) ? lines.join("\n") : String(lines));
      updates.onDownloaded(key);
    } else {
      updates.setText(key, UNSUPPORTED_SOURCE);
    }
  } catch (err) {
    updates.setText(key, errorText(err));
    updates.onFailed(key);
  } finally {
    updates.setBusy(null);
  }
}

/** What the right-hand side of a library row shows. */
export type RowAction = "installed" | "busy" | "install";

export function rowAction(key: string, installed: Set<string>, busyKey: string | null): RowAction {
  if (installed.has(key)) return "installed";
  return busyKey === key ? "busy" : "install";
}
