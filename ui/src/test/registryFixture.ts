// A small model registry for the picker and library tests.
import type { RegistryModel } from "../api/types";

export function model(key: string, over: Partial<RegistryModel> = {}): RegistryModel {
  return {
    key,
    summary: `${key} summary`,
    size_gb: 1,
    use_cases: [],
    tool_support: false,
    vision: false,
    source: "ollama",
    min_ram_gb: 8,
    recommended_ram_gb: 16,
    ...over,
  };
}

/** A registry in the command's order (ascending key), sources interleaved. */
export const REGISTRY: RegistryModel[] = [
  model("comfyui:ltx-video", { source: "comfyui", size_gb: 19, use_cases: ["short video generation"] }),
  model("comfyui:sdxl-base", { source: "comfyui", size_gb: 6.9, use_cases: ["image generation"] }),
  model("comfyui:svd-video", { source: "comfyui", size_gb: 9, use_cases: ["video generation"] }),
  model("deepseek-coder-local", { source: "gguf", size_gb: 10.4, use_cases: ["coding"], tool_support: true }),
  model("dolphin-local", { source: "gguf", size_gb: 4.7, use_cases: ["uncensored chat"] }),
  model("llava:7b", { size_gb: 4.7, vision: true, use_cases: ["image description"] }),
  model("phi-tester", { size_gb: 2.2, use_cases: ["Unit TESTS"] }),
  model("qwen2.5-coder:7b", {
    summary: "Fast default coding model",
    size_gb: 4.7,
    use_cases: ["coding", "agent loops", "everyday edits"],
    tool_support: true,
  }),
  model("qwen2.5vl:7b", { size_gb: 6, vision: true, tool_support: true, use_cases: ["screen reading", "Debugging UIs"] }),
  model("tiny-chat", { size_gb: 0.6, use_cases: ["chat"] }),
];
