import { describe, expect, it, vi } from "vitest";
import type { ModelEntry, RegistryModel } from "../api/types";
import { model, REGISTRY } from "../test/registryFixture";
import {
  fallbackSummary,
  installedSet,
  libraryRows,
  menuEntries,
  menuPlacement,
  rowAction,
  pullProgress,
  runInstall,
  sizeText,
  sourceLetter,
  triggerText,
  triggerTooltip,
  modelUseCases,
  type CategoryId,
  type PullProgress,
} from "./modelCatalog";

const entry = (name: string): ModelEntry => ({ name, size: 1, modified_at: "" });

describe("fallback summary", () => {
  it.each([
    ["nomic-embed-text", "Embedding model — vectorizes text for search"],
    ["my-VISION-model", "Vision-capable — reads images"],
    ["qwen2.5vl:3b", "Vision-capable — reads images"],
    ["moondream:1.8b", "Vision-capable — reads images"],
    ["minicpm-v:8b", "Vision-capable — reads images"],
    // The vision row comes before the code row.
    ["llava-code:7b", "Vision-capable — reads images"],
    ["starcoder2:3b", "Code-tuned model"],
    ["stable-fill:1b", "Fill-in-the-middle code completion"],
    ["deepseek-r1:8b", "DeepSeek model"],
    ["deepseek-coder:6.7b", "Code-tuned model"],
    ["comfyui:flux-dev", "Flux image-generation checkpoint"],
    ["sd_xl_base_1.0", "Stable Diffusion XL image gen"],
    ["my-sd-xl", "Stable Diffusion XL image gen"],
    ["phi3:instruct", "Instruction-tuned chat model"],
    ["llama3.1:8b", "Meta Llama base model"],
    ["llama3-chat", "Instruction-tuned chat model"],
    ["qwen3:8b", "Alibaba Qwen model"],
    ["Gemma3:4b", "Google Gemma model"],
    ["mixtral:8x7b", "Mistral model"],
    ["phi4", "Ollama model"],
    ["", "Ollama model"],
  ])("%s → %s", (name, summary) => {
    expect(fallbackSummary(name)).toBe(summary);
  });
});

describe("menu entries", () => {
  it.each<[string, string[], string, string[]]>([
    ["nothing installed, no active model", [], "", []],
    ["repeated names once, in list order", ["b", "a", "b"], "a", ["b", "a"]],
    ["an active model not installed comes last", ["b", "a"], "zz", ["b", "a", "zz"]],
    ["an active model alone", [], "zz", ["zz"]],
  ])("%s", (_case, names, active, expected) => {
    expect(menuEntries(names.map(entry), active, REGISTRY).map((e) => e.name)).toEqual(expected);
  });

  it("takes the registry entry of exactly the same key, else the fallback summary and no entry", () => {
    const [known, prefix] = menuEntries([entry("qwen2.5-coder:7b"), entry("qwen2.5-coder")], "", REGISTRY);
    expect(known).toMatchObject({ summary: "Fast default coding model", registry: { key: "qwen2.5-coder:7b" } });
    expect(prefix).toEqual({ name: "qwen2.5-coder", summary: "Code-tuned model", registry: undefined });
  });

  it("marks installed names and the active model as installed", () => {
    expect([...installedSet([entry("a"), entry("b")], "c")]).toEqual(["a", "b", "c"]);
    expect([...installedSet([entry("a")], "")]).toEqual(["a"]);
  });
});

describe("trigger", () => {
  it.each([
    ["", [], "model", "Pick model"],
    ["qwen2.5-coder:7b", REGISTRY, "qwen2.5-coder:7b", "qwen2.5-coder:7b — Fast default coding model"],
    ["qwen2.5-coder:7b", [], "qwen2.5-coder:7b", "qwen2.5-coder:7b — Code-tuned model"],
  ])("active %j", (active, registry, text, tooltip) => {
    expect(triggerText(active)).toBe(text);
    expect(triggerTooltip(active, registry as RegistryModel[])).toBe(tooltip);
  });
});

describe("menu placement", () => {
  // Window 1000 x 800; the trigger is 28 px high, its right edge 940 px from the left.
  it.each([
    ["well above the bottom opens downward", 100, { right: 60, top: 132 }],
    ["exactly 420 px of room still opens downward", 352, { right: 60, top: 384 }],
    ["one pixel less opens upward", 353, { right: 60, bottom: 451 }],
    ["near the bottom opens upward", 740, { right: 60, bottom: 64 }],
  ])("%s", (_case, top, expected) => {
    expect(menuPlacement({ top, bottom: top + 28, right: 940 }, 1000, 800)).toEqual(expected);
  });
});

describe("library categories", () => {
  it.each<[CategoryId, string[]]>([
    [
      "all",
      [
        "tiny-chat", "phi-tester", "dolphin-local", "llava:7b", "qwen2.5-coder:7b", "qwen2.5vl:7b",
        "comfyui:sdxl-base", "comfyui:svd-video", "deepseek-coder-local", "comfyui:ltx-video",
      ],
    ],
    // Use cases match in any letter case; a gguf entry shows here when one matches.
    ["code", ["phi-tester", "qwen2.5-coder:7b", "qwen2.5vl:7b", "deepseek-coder-local"]],
    ["vision", ["llava:7b", "qwen2.5vl:7b"]],
    // ltx-video is a video model only; another video checkpoint shows under both.
    ["image", ["comfyui:sdxl-base", "comfyui:svd-video"]],
    ["video", ["comfyui:svd-video", "comfyui:ltx-video"]],
    ["chat", ["tiny-chat", "phi-tester", "qwen2.5-coder:7b"]],
  ])("%s, smallest first, ties in the registry's order", (category, keys) => {
    expect(libraryRows(REGISTRY, category).map((m) => m.key)).toEqual(keys);
  });

  it("does not reorder the list it was given", () => {
    const copy = [...REGISTRY];
    libraryRows(copy, "all");
    expect(copy).toEqual(REGISTRY);
  });

  it("shows nothing of an empty registry", () => {
    expect(libraryRows([], "all")).toEqual([]);
  });
});

describe("library row texts", () => {
  it.each([
    ["comfyui", "C"],
    ["gguf", "G"],
    ["ollama", "O"],
    ["other", "O"],
  ])("source %s has the tile %s", (source, letter) => {
    expect(sourceLetter(source)).toBe(letter);
  });

  it("shows size, use cases and memory as the user reads them", () => {
    const qwen = REGISTRY.find((m) => m.key === "qwen2.5-coder:7b")!;
    expect(sizeText(qwen)).toBe("4.7 GB");
    expect(sizeText(model("x", { size_gb: 7 }))).toBe("7 GB");
    expect(modelUseCases(qwen)).toBe("coding · agent loops · everyday edits · ≥ 8 GB RAM");
    expect(modelUseCases(model("x", { use_cases: [], min_ram_gb: 4 }))).toBe("≥ 4 GB RAM");
  });

  it.each<[string, string | null, string]>([
    ["a", null, "installed"],
    ["a", "a", "installed"],
    ["b", "b", "busy"],
    ["b", "a", "install"],
    ["b", null, "install"],
  ])("row %s with busy key %j shows %s", (key, busy, action) => {
    expect(rowAction(key, new Set(["a"]), busy)).toBe(action);
  });
});

describe("install", () => {
  function recorder() {
    const log: string[] = [];
    return {
      log,
      updates: {
        setBusy: (k: string | null) => log.push(`busy ${k}`),
        setText: (k: string, t: string) => log.push(`text ${k}: ${t}`),
        onPulled: (k: string) => log.push(`pulled ${k}`),
        onDownloaded: (k: string) => log.push(`downloaded ${k}`),
        onFailed: (k: string) => log.push(`failed ${k}`),
      },
    };
  }

  it.each<[string, RegistryModel, () => Promise<unknown>, () => Promise<unknown>, string[]]>([
    [
      "a pull answers its text and becomes installed",
      model("qwen2.5-coder:7b"),
      async () => "Pulled qwen2.5-coder:7b.",
      async () => [],
      [
        "busy qwen2.5-coder:7b", "text qwen2.5-coder:7b: Starting…", "text qwen2.5-coder:7b: Pulled qwen2.5-coder:7b.",
        "pulled qwen2.5-coder:7b", "busy null",
      ],
    ],
    [
      "a refused pull shows the refusal as it came",
      model("m"),
      () => Promise.reject("Ollama pull failed (404 Not Found): {\"error\":\"file does not exist\"}"),
      async () => [],
      ["busy m", "text m: Starting…", "text m: Ollama pull failed (404 Not Found): {\"error\":\"file does not exist\"}", "failed m", "busy null"],
    ],
    [
      "a checkpoint download shows its lines and is no chat model",
      model("comfyui:sdxl-base", { source: "comfyui" }),
      async () => "unused",
      async () => ["Downloading https://x/sdxl.safetensors ...", "Saved /h/sdxl.safetensors", "Done."],
      [
        "busy comfyui:sdxl-base", "text comfyui:sdxl-base: Starting…",
        "text comfyui:sdxl-base: Downloading https://x/sdxl.safetensors ...\nSaved /h/sdxl.safetensors\nDone.",
        "downloaded comfyui:sdxl-base", "busy null",
      ],
    ],
    [
      "a refused download",
      model("comfyui:sd15", { source: "comfyui" }),
      async () => "unused",
      () => Promise.reject("ComfyUI is not installed. Run /install-comfy first."),
      ["busy comfyui:sd15", "text comfyui:sd15: Starting…", "text comfyui:sd15: ComfyUI is not installed. Run /install-comfy first.", "failed comfyui:sd15", "busy null"],
    ],
    [
      "a gguf entry calls nothing",
      model("dolphin-local", { source: "gguf" }),
      async () => "unused",
      async () => [],
      ["busy dolphin-local", "text dolphin-local: Starting…", "text dolphin-local: Source not yet supported in this window.", "busy null"],
    ],
  ])("%s", async (_case, m, pull, download, expected) => {
    const facade = { pullOllamaModel: vi.fn(pull), downloadImageModel: vi.fn(download) };
    const { log, updates } = recorder();
    await runInstall(m, facade as never, updates);
    expect(log).toEqual(expected);
    expect(facade.pullOllamaModel.mock.calls).toEqual(m.source === "ollama" ? [[m.key]] : []);
    expect(facade.downloadImageModel.mock.calls).toEqual(m.source === "comfyui" ? [[m.key]] : []);
  });

  it.each<[string, PullProgress]>([
    ["downloading 3f2a1b — 42%", { status: "downloading 3f2a1b", percent: 42 }],
    ["downloading 3f2a1b — 100%", { status: "downloading 3f2a1b", percent: 100 }],
    ["pulling manifest", { status: "pulling manifest", percent: null }],
    ["Pulling qwen3:8b via Ollama…", { status: "Pulling qwen3:8b via Ollama…", percent: null }],
    ["success", { status: "success", percent: null }],
    [" — 7%", { status: "", percent: 7 }],
    ["a — b — 5%", { status: "a — b", percent: 5 }],
    ["odd — 1000%", { status: "odd — 1000%", percent: null }],
  ])("reads the pull progress line %j", (line, progress) => {
    expect(pullProgress(line)).toEqual(progress);
  });

  it("ends either of two overlapping installs by clearing the one busy key", async () => {
    let finishFirst!: (v: string) => void;
    const facade = {
      pullOllamaModel: vi.fn((k: string) =>
        k === "a" ? new Promise<string>((r) => (finishFirst = r)) : new Promise<string>(() => {}),
      ),
      downloadImageModel: vi.fn(),
    };
    let busy: string | null = null;
    const updates = { setBusy: (k: string | null) => (busy = k), setText: () => {}, onPulled: () => {}, onDownloaded: () => {}, onFailed: () => {} };
    const first = runInstall(model("a"), facade as never, updates);
    void runInstall(model("b"), facade as never, updates);
    expect(busy).toBe("b");
    finishFirst("Pulled a.");
    await first;
    expect(busy).toBeNull();
  });
});
