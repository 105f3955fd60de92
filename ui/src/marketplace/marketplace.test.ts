import { describe, expect, it, vi } from "vitest";
import type { AppConfig } from "../api/types";
import { MCP_CATALOG, MCP_CHIPS } from "./mcpCatalog";
import {
  commandLine,
  filterPresets,
  filterSkills,
  installArgs,
  installPreset,
  installSkill,
  serverNames,
  skillMarks,
  type Chip,
} from "./marketplace";
import { SKILL_CATALOG } from "./skillCatalog";

const config = (extra: Record<string, unknown>): AppConfig => ({
  schema_version: 1, default_model: "m", ollama_models_path: "", extra,
});

describe("MCP catalog", () => {
  // name, slug, category, vendor, command, env_note
  const rows: [string, string, string, string, string, string | undefined][] = [
    ["Filesystem", "filesystem", "code", "modelcontextprotocol", "npx", undefined],
    ["Git", "git", "code", "modelcontextprotocol", "uvx", undefined],
    ["Fetch", "fetch", "general", "modelcontextprotocol", "uvx", undefined],
    ["Memory", "memory", "ai", "modelcontextprotocol", "npx", undefined],
    ["Sequential Thinking", "sequential-thinking", "ai", "modelcontextprotocol", "npx", undefined],
    ["Time", "time", "general", "modelcontextprotocol", "uvx", undefined],
    ["GitHub", "github", "code", "github", "docker", "GITHUB_PERSONAL_ACCESS_TOKEN"],
    ["GitLab", "gitlab", "code", "gitlab", "npx", "GITLAB_PERSONAL_ACCESS_TOKEN"],
    ["Sentry", "sentry", "ops", "sentry", "npx", "SENTRY_AUTH_TOKEN"],
    ["Brave Search", "brave", "search", "brave", "npx", "BRAVE_API_KEY"],
    ["Exa Search", "exa", "search", "exa", "npx", "EXA_API_KEY"],
    ["Tavily", "tavily", "search", "tavily", "npx", "TAVILY_API_KEY"],
    ["Context7", "context7", "code", "upstash", "npx", undefined],
    ["Postgres", "postgres", "data", "postgres", "npx", undefined],
    ["SQLite", "sqlite", "data", "sqlite", "uvx", undefined],
    ["Supabase", "supabase", "data", "supabase", "npx", "SUPABASE_ACCESS_TOKEN"],
    ["Neon", "neon", "data", "neon", "npx", "NEON_API_KEY"],
    ["Cloudflare", "cloudflare", "ops", "cloudflare", "npx", "CLOUDFLARE_API_TOKEN"],
    ["Vercel", "vercel", "ops", "vercel", "npx", "VERCEL_TOKEN"],
    ["AWS", "aws", "ops", "aws", "uvx", "AWS_PROFILE"],
    ["Slack", "slack", "comms", "slack", "npx", "SLACK_BOT_TOKEN"],
    ["Linear", "linear", "comms", "linear", "npx", undefined],
    ["Notion", "notion", "comms", "notion", "npx", "NOTION_API_KEY"],
    ["Atlassian (Jira + Confluence)", "jira", "comms", "atlassian", "npx", undefined],
    ["Figma Dev Mode", "figma", "design", "figma", "npx", "FIGMA_API_KEY"],
    ["Stripe", "stripe", "ops", "stripe", "npx", "STRIPE_SECRET_KEY"],
    ["Mintlify Docs", "search", "search", "mintlify", "npx", undefined],
    ["Playwright", "puppeteer", "general", "microsoft", "npx", undefined],
    ["Puppeteer", "puppeteer", "general", "google", "npx", undefined],
    ["Shell", "shell", "general", "community", "npx", undefined],
  ];

  it("holds the thirty presets in display order", () => {
    expect(MCP_CATALOG.map((p) => [p.name, p.slug, p.category, p.vendor, p.command, p.env_note])).toEqual(rows);
  });

  it("starts every npx preset without a prompt, and names the variable the GitHub container gets", () => {
    for (const p of MCP_CATALOG.filter((p) => p.command === "npx")) expect(p.args[0], p.name).toBe("-y");
    const github = MCP_CATALOG.find((p) => p.name === "GitHub")!;
    expect(github.args.slice(0, 5)).toEqual(["run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN"]);
    expect(github.args).toHaveLength(6);
  });

  it.each([
    ["Linear", "/mcp"],
    ["Atlassian (Jira + Confluence)", "/v1/sse"],
  ])("%s reaches its remote endpoint at %s", (name, path) => {
    const p = MCP_CATALOG.find((x) => x.name === name)!;
    expect(p.args.slice(0, 2)).toEqual(["-y", "mcp-remote"]);
    const url = new URL(p.args[2]);
    expect(url.protocol).toBe("https:");
    expect(url.pathname).toBe(path);
  });

  it("offers a chip per category but general", () => {
    expect(MCP_CHIPS.map((c) => `${c.id}:${c.label}`)).toEqual([
      "all:All", "code:Code", "search:Search", "data:Data", "comms:Comms", "design:Design", "ops:Ops", "ai:AI",
    ]);
  });

  it("shows the command line with the arguments as stored", () => {
    const fs = MCP_CATALOG[0];
    expect(commandLine(fs)).toBe("npx -y @modelcontextprotocol/server-filesystem $HOME");
  });
});

describe("skill catalog", () => {
  const rows: [string, string, string, number][] = [
    ["Code Reviewer", "code-reviewer", "review", 407],
    ["Refactor Surgeon", "refactor-surgeon", "code", 365],
    ["Test Writer", "test-writer", "test", 400],
    ["Bug Hunter", "bug-hunter", "debug", 349],
    ["Architect", "tech-lead", "architect", 379],
    ["Security Auditor", "security-auditor", "security", 399],
    ["Docs Writer", "doc-writer", "docs", 344],
    ["Performance Tuner", "performance-tuner", "debug", 307],
    ["DevOps / Release", "devops", "ops", 355],
    ["Migration Assistant", "migrator", "code", 345],
    ["API Designer", "api-designer", "architect", 352],
    ["UI / Frontend Polisher", "ux-reviewer", "code", 379],
  ];

  it("holds the twelve skills in display order with prompts of their lengths", () => {
    expect(SKILL_CATALOG.map((s) => [s.name, s.slug, s.category, s.prompt.length])).toEqual(rows);
  });

  it("opens every prompt as a persona", () => {
    for (const s of SKILL_CATALOG) expect(s.prompt, s.slug).toMatch(/^You are an? /);
  });
});

describe("filtering", () => {
  const names = (chip: Chip, q: string) => filterPresets(MCP_CATALOG, chip, q).map((p) => p.name);
  const skills = (q: string) => filterSkills(SKILL_CATALOG, q).map((s) => s.name);

  it.each<[Chip, string, string[]]>([
    ["code", "git", ["Git", "GitHub", "GitLab"]],
    ["all", "postgres", ["Postgres", "Neon"]],
    ["data", "postgres", ["Postgres", "Neon"]],
    ["all", "  POSTGRES ", ["Postgres", "Neon"]],
    ["all", "google", ["Puppeteer"]], // vendor
    ["comms", "", ["Slack", "Linear", "Notion", "Atlassian (Jira + Confluence)"]],
    ["design", "", ["Figma Dev Mode"]],
    ["ai", "", ["Memory", "Sequential Thinking"]],
    ["search", "mcp", []], // the command is not searched
    ["ops", "git", []],
  ])("chip %s, query %j", (chip, q, expected) => {
    expect(names(chip, q)).toEqual(expected);
  });

  it("shows general presets only under All", () => {
    const general = MCP_CATALOG.filter((p) => p.category === "general").map((p) => p.name);
    expect(general).toEqual(["Fetch", "Time", "Playwright", "Puppeteer", "Shell"]);
    const underChips = MCP_CHIPS.filter((c) => c.id !== "all").flatMap((c) => names(c.id, ""));
    expect(underChips).toHaveLength(30 - general.length);
    expect(names("all", "")).toHaveLength(30);
  });

  it.each<[string, string[]]>([
    ["debug", ["Bug Hunter", "Performance Tuner"]], // category; "bugs" in a description is not "debug"
    ["ARCHITECT", ["Architect", "API Designer"]],
    ["accessibility", ["UI / Frontend Polisher"]],
    ["  ", SKILL_CATALOG.map((s) => s.name)],
    ["persona", []], // prompts are not searched
  ])("skills with query %j", (q, expected) => {
    expect(skills(q)).toEqual(expected);
  });
});

describe("installed set sources", () => {
  it("takes the names of connected or of unconnected servers, skipping rows without one", () => {
    const rows = [{ name: "Memory", connected: true }, { command: "x" }, { name: "Git", connected: false }, { name: "Odd" }];
    expect(serverNames(rows as never, true)).toEqual(["Memory"]);
    expect(serverNames(rows as never, false)).toEqual(["Git", "Odd"]);
    // A server still connecting is neither connected nor a failed install.
    const connecting = [{ name: "Slow", connected: false, connecting: true }];
    expect(serverNames(connecting as never, true)).toEqual([]);
    expect(serverNames(connecting as never, false)).toEqual([]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["absent", {}, []],
    ["an object", { skills: { "bug-hunter": {}, mine: { name: "x" } } }, ["skill:bug-hunter", "skill:mine"]],
    ["not an object", { skills: ["bug-hunter"] }, []],
    ["null", { skills: null }, []],
  ])("skills %s", (_label, extra, marks) => {
    expect(skillMarks(config(extra))).toEqual(marks);
  });
});

describe("installing a preset", () => {
  it.each([
    [["-y", "pkg", "$HOME"], ["-y", "pkg", "~"]],
    [["--root=$HOME/src", "$HOME:$HOME"], ["--root=~/src", "~:~"]],
    [["HOME", "$home"], ["HOME", "$home"]],
  ])("saves %j as %j", (args, saved) => {
    expect(installArgs(args)).toEqual(saved);
  });

  it("sends the name, the command and the changed arguments; the catalog keeps $HOME", async () => {
    const addMcpServer = vi.fn().mockResolvedValue(null);
    expect(await installPreset({ addMcpServer }, MCP_CATALOG[0])).toBeNull();
    expect(addMcpServer).toHaveBeenCalledWith("Filesystem", "npx", ["-y", "@modelcontextprotocol/server-filesystem", "~"]);
    expect(MCP_CATALOG[0].args[2]).toBe("$HOME");
  });

  it("answers the refusal's text unchanged", async () => {
    const text = "failed to start MCP server Git: No such file or directory";
    const addMcpServer = vi.fn().mockRejectedValue(text);
    expect(await installPreset({ addMcpServer }, MCP_CATALOG[1])).toBe(text);
  });
});

describe("installing a skill", () => {
  const bug = SKILL_CATALOG.find((s) => s.slug === "bug-hunter")!;
  const devops = SKILL_CATALOG.find((s) => s.slug === "devops")!;

  // A configuration held in memory, as get_config and set_config_field see it.
  function memoryConfig(extra: Record<string, unknown>) {
    let stored = config(extra);
    return {
      stored: () => stored,
      getConfig: vi.fn(async () => structuredClone(stored)),
      setConfigField: vi.fn(async (key: string, value: unknown) => {
        stored = { ...stored, extra: { ...stored.extra, [key]: value } };
        return stored;
      }),
    };
  }

  it("adds name, description and prompt under the slug and keeps skills written by hand", async () => {
    const facade = memoryConfig({ theme: "dark", skills: { mine: { name: "Mine", prompt: "p" } } });
    expect(await installSkill(facade, bug)).toBeNull();
    expect(facade.setConfigField).toHaveBeenCalledTimes(1);
    expect(facade.stored().extra).toEqual({
      theme: "dark",
      skills: {
        mine: { name: "Mine", prompt: "p" },
        "bug-hunter": { name: "Bug Hunter", description: "Reproduce, isolate, fix.", prompt: bug.prompt },
      },
    });
  });

  it("starts a map when there is none, and replaces an earlier entry of the slug whole", async () => {
    const facade = memoryConfig({ skills: { "bug-hunter": { name: "old", category: "debug" } } });
    await installSkill(facade, bug);
    expect(facade.stored().extra.skills).toEqual({
      "bug-hunter": { name: bug.name, description: bug.description, prompt: bug.prompt },
    });
    const fresh = memoryConfig({});
    await installSkill(fresh, devops);
    expect(Object.keys(fresh.stored().extra.skills as object)).toEqual(["devops"]);
  });

  it("keeps both of two installs started together", async () => {
    const facade = memoryConfig({});
    const results = await Promise.all([installSkill(facade, bug), installSkill(facade, devops)]);
    expect(results).toEqual([null, null]);
    expect(Object.keys(facade.stored().extra.skills as object).sort()).toEqual(["bug-hunter", "devops"]);
  });

  it.each([
    ["get_config", "configuration: expected value at line 1 column 1"],
    ["set_config_field", "write config: Permission denied"],
  ])("a refused %s answers its text and leaves the map as it was", async (which, text) => {
    const facade = memoryConfig({ skills: { mine: {} } });
    if (which === "get_config") facade.getConfig.mockRejectedValueOnce(text);
    else facade.setConfigField.mockRejectedValueOnce(text);
    expect(await installSkill(facade, bug)).toBe(text);
    expect(facade.stored().extra.skills).toEqual({ mine: {} });
    // The queue goes on after a failure.
    expect(await installSkill(facade, devops)).toBeNull();
  });
});
