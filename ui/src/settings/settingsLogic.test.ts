import { describe, expect, it } from "vitest";
import type { AppConfig, UserProfile } from "../api/types";
import {
  commandLine,
  configText,
  desktopToolsEnabled,
  modelItems,
  profileInitial,
  profileName,
  splitArgs,
  toMcpServers,
  toMemoryEntries,
} from "./settingsLogic";

const config = (extra: Record<string, unknown>, defaultModel = "qwen3:8b"): AppConfig => ({
  schema_version: 1,
  default_model: defaultModel,
  ollama_models_path: "",
  extra,
});

describe("model items", () => {
  it("lists the installed models first, then the suggested ones not installed", () => {
    const items = modelItems([
      { name: "qwen3:8b", size: 1, modified_at: "" },
      { name: "moondream:1.8b", size: 1, modified_at: "" },
    ]);
    expect(items.map((i) => i.value)).toEqual([
      "qwen3:8b",
      "moondream:1.8b",
      "comfyui:flux1-schnell",
      "comfyui:sdxl-base",
      "comfyui:sd15",
      "comfyui:ltx-video",
      "qwen2.5vl:7b",
      "llama3.2-vision:11b",
    ]);
    expect(items.every((i) => i.label === i.value)).toBe(true);
  });

  it("offers the seven suggestions when nothing is installed", () => {
    expect(modelItems([])).toHaveLength(7);
  });
});

describe("configuration value as field text", () => {
  it.each<[string, AppConfig | null, string, string]>([
    ["default model from the top level", config({ default_model: "elsewhere" }), "default_model", "qwen3:8b"],
    ["empty default model", config({}, ""), "default_model", ""],
    ["a text under extra", config({ comfyui_url: "http://gpu:8188" }), "comfyui_url", "http://gpu:8188"],
    ["an empty text", config({ comfyui_url: "" }), "comfyui_url", ""],
    ["an absent key", config({}), "comfyui_url", ""],
    ["null", config({ comfyui_url: null }), "comfyui_url", ""],
    ["a number keeps its JSON text", config({ comfyui_url: 8188 }), "comfyui_url", "8188"],
    ["no configuration yet", null, "vision_model", ""],
  ])("%s", (_name, cfg, key, text) => {
    expect(configText(cfg, key)).toBe(text);
  });
});

describe("desktop tools switch", () => {
  it.each<[unknown, boolean]>([
    [true, true],
    [false, false],
    [undefined, false],
    ["true", false],
    [1, false],
  ])("%j shows as %s", (value, checked) => {
    expect(desktopToolsEnabled(config(value === undefined ? {} : { enable_desktop_tools: value }))).toBe(checked);
  });
});

describe("arguments field", () => {
  it.each<[string, string[]]>([
    ["", []],
    ["   \t ", []],
    ["stdio", ["stdio"]],
    ["  -y   @modelcontextprotocol/server-memory\tstdio  ", ["-y", "@modelcontextprotocol/server-memory", "stdio"]],
    ["a\nb", ["a", "b"]],
  ])("%j", (text, args) => {
    expect(splitArgs(text)).toEqual(args);
  });
});

describe("profile", () => {
  const p = (display_name: string, email: string): UserProfile => ({
    display_name,
    email,
    auth_endpoint: "",
    signed_in: false,
  });
  it.each<[string, UserProfile, string, string]>([
    ["display name", p("ann lee", "x@y.org"), "A", "ann lee"],
    ["e-mail only", p("", "bob@example.org"), "B", "bob"],
    ["neither", p("", ""), "", "guest"],
    ["e-mail starting with its at sign", p("", "@host"), "@", "guest"],
    ["a name starting outside the basic plane", p("𝒜lice", ""), "𝒜", "𝒜lice"],
  ])("%s", (_name, profile, initial, name) => {
    expect(profileInitial(profile)).toBe(initial);
    expect(profileName(profile)).toBe(name);
  });
});

describe("records from the native answers", () => {
  it("shapes MCP server rows, keeping only text arguments", () => {
    const rows = toMcpServers([
      { name: "mem", command: "node", args: ["a.js", 3, "stdio"], tool_count: 9, connected: true },
      { name: "off", command: 5, args: null, tool_count: 0, connected: false, error: "failed to start MCP server off" },
      { name: "slow", command: "uvx", args: [], tool_count: 0, connected: false, connecting: true, error: null },
      "junk",
    ]);
    expect(rows).toEqual([
      { name: "mem", command: "node", args: ["a.js", "stdio"], toolCount: 9, connected: true, connecting: false, error: null },
      {
        name: "off",
        command: "",
        args: [],
        toolCount: 0,
        connected: false,
        connecting: false,
        error: "failed to start MCP server off",
      },
      { name: "slow", command: "uvx", args: [], toolCount: 0, connected: false, connecting: true, error: null },
    ]);
    expect(commandLine(rows[0])).toBe("node a.js stdio");
    expect(toMcpServers(null)).toEqual([]);
  });

  it("shapes memory entries", () => {
    expect(toMemoryEntries([{ heading: "2026-01-01", text: "a\nb" }, { heading: 1 }])).toEqual([
      { heading: "2026-01-01", text: "a\nb" },
      { heading: "", text: "" },
    ]);
  });
});
