/** One MCP server preset of the marketplace. */
export interface McpPreset {
  /** Display name, and the name the server is configured under. */
  name: string;
  /** Icon key and key of the busy and error state; two presets may share one. */
  slug: string;
  command: string;
  args: string[];
  description: string;
  /** A variable the server needs, shown as a hint only: nothing sets it. */
  env_note?: string;
  homepage?: string;
  vendor: string;
  category: McpCategory;
}

export type McpCategory = "code" | "search" | "data" | "comms" | "design" | "ops" | "ai" | "general";

/** The category chips of the MCP tab; "general" presets show only under "All". */
export const MCP_CHIPS: { id: "all" | McpCategory; label: string }[] = [
  { id: "all", label: "All" },
  { id: "code", label: "Code" },
  { id: "search", label: "Search" },
  { id: "data", label: "Data" },
  { id: "comms", label: "Comms" },
  { id: "design", label: "Design" },
  { id: "ops", label: "Ops" },
  { id: "ai", label: "AI" },
];

const npx = (...args: string[]) => ({ command: "npx", args: ["-y", ...args] });
const uvx = (...args: string[]) => ({ command: "uvx", args });

/** The built-in presets, in display order. */
export const MCP_CATALOG: McpPreset[] = [
  {
    name: "Filesystem", slug: "filesystem", category: "code", vendor: "modelcontextprotocol",
    ...npx("@modelcontextprotocol/server-filesystem", "$HOME"),
    description: "Read, write, and search files in allowed local directories.",
  },
  {
    name: "Git", slug: "git", category: "code", vendor: "modelcontextprotocol",
    ...uvx("mcp-server-git"),
    description: "Inspect repository state, diffs, log, branches, and commits.",
  },
  {
    name: "Fetch", slug: "fetch", category: "general", vendor: "modelcontextprotocol",
    ...uvx("mcp-server-fetch"),
    description: "Fetch web URLs and convert HTML to Markdown for the model.",
  },
  {
    name: "Memory", slug: "memory", category: "ai", vendor: "modelcontextprotocol",
    ...npx("@modelcontextprotocol/server-memory"),
    description: "Persistent knowledge-graph memory across sessions.",
  },
  {
    name: "Sequential Thinking", slug: "sequential-thinking", category: "ai", vendor: "modelcontextprotocol",
    ...npx("@modelcontextprotocol/server-sequential-thinking"),
    description: "Structured step-by-step reasoning scaffold for complex tasks.",
  },
  {
    name: "Time", slug: "time", category: "general", vendor: "modelcontextprotocol",
    ...uvx("mcp-server-time"),
    description: "Current time, timezone conversion, and date arithmetic helpers.",
  },
  {
    name: "GitHub", slug: "github", category: "code", vendor: "github",
    command: "docker",
    args: ["run", "-i", "--rm", "-e", "GITHUB_PERSONAL_ACCESS_TOKEN", "ghcr.io/github/github-mcp-server"],
    env_note: "GITHUB_PERSONAL_ACCESS_TOKEN",
    description: "Read and manage GitHub repos, issues, PRs, Actions, and code search.",
  },
  {
    name: "GitLab", slug: "gitlab", category: "code", vendor: "gitlab",
    ...npx("@zereight/mcp-gitlab"),
    env_note: "GITLAB_PERSONAL_ACCESS_TOKEN",
    description: "Browse projects, MRs, issues, and pipelines on GitLab.",
  },
  {
    name: "Sentry", slug: "sentry", category: "ops", vendor: "sentry",
    ...npx("@sentry/mcp-server"),
    env_note: "SENTRY_AUTH_TOKEN",
    description: "Query Sentry issues, events, and releases for debugging context.",
  },
  {
    name: "Brave Search", slug: "brave", category: "search", vendor: "brave",
    ...npx("@modelcontextprotocol/server-brave-search"),
    env_note: "BRAVE_API_KEY",
    description: "Web and local search via the Brave Search API.",
  },
  {
    name: "Exa Search", slug: "exa", category: "search", vendor: "exa",
    ...npx("exa-mcp-server"),
    env_note: "EXA_API_KEY",
    description: "Neural web search optimized for research and code retrieval.",
  },
  {
    name: "Tavily", slug: "tavily", category: "search", vendor: "tavily",
    ...npx("tavily-mcp"),
    env_note: "TAVILY_API_KEY",
    description: "AI-native search and extract API tuned for agent workflows.",
  },
  {
    name: "Context7", slug: "context7", category: "code", vendor: "upstash",
    ...npx("@upstash/context7-mcp"),
    description: "Pulls up-to-date, version-accurate docs for any library into context.",
  },
  {
    name: "Postgres", slug: "postgres", category: "data", vendor: "postgres",
    ...npx("@modelcontextprotocol/server-postgres", "postgresql://localhost/mydb"),
    description: "Read-only SQL access and schema introspection for Postgres.",
  },
  {
    name: "SQLite", slug: "sqlite", category: "data", vendor: "sqlite",
    ...uvx("mcp-server-sqlite", "--db-path", "./db.sqlite"),
    description: "Query and modify local SQLite databases.",
  },
  {
    name: "Supabase", slug: "supabase", category: "data", vendor: "supabase",
    ...npx("@supabase/mcp-server-supabase"),
    env_note: "SUPABASE_ACCESS_TOKEN",
    description: "Manage Supabase projects, run SQL, and inspect schema/auth.",
  },
  {
    name: "Neon", slug: "neon", category: "data", vendor: "neon",
    ...npx("@neondatabase/mcp-server-neon"),
    env_note: "NEON_API_KEY",
    description: "Provision and query Neon serverless Postgres branches.",
  },
  {
    name: "Cloudflare", slug: "cloudflare", category: "ops", vendor: "cloudflare",
    ...npx("@cloudflare/mcp-server-cloudflare"),
    env_note: "CLOUDFLARE_API_TOKEN",
    description: "Manage Workers, KV, R2, D1, and analytics on Cloudflare.",
  },
  {
    name: "Vercel", slug: "vercel", category: "ops", vendor: "vercel",
    ...npx("@vercel/mcp-adapter"),
    env_note: "VERCEL_TOKEN",
    description: "Deploy, inspect, and manage Vercel projects, env vars, and logs.",
  },
  {
    name: "AWS", slug: "aws", category: "ops", vendor: "aws",
    ...uvx("awslabs.core-mcp-server"),
    env_note: "AWS_PROFILE",
    description: "Query and operate AWS resources via the official AWS Labs server.",
  },
  {
    name: "Slack", slug: "slack", category: "comms", vendor: "slack",
    ...npx("@modelcontextprotocol/server-slack"),
    env_note: "SLACK_BOT_TOKEN",
    description: "Post messages, read channels, and search Slack history.",
  },
  {
    name: "Linear", slug: "linear", category: "comms", vendor: "linear",
    ...npx("mcp-remote", "https://mcp.linear.app/mcp"),
    description: "Create, search, and update Linear issues, projects, and cycles.",
  },
  {
    name: "Notion", slug: "notion", category: "comms", vendor: "notion",
    ...npx("@notionhq/notion-mcp-server"),
    env_note: "NOTION_API_KEY",
    description: "Read and write Notion pages, databases, and comments.",
  },
  {
    name: "Atlassian (Jira + Confluence)", slug: "jira", category: "comms", vendor: "atlassian",
    ...npx("mcp-remote", "https://mcp.atlassian.com/v1/sse"),
    description: "Search and manage Jira issues and Confluence pages.",
  },
  {
    name: "Figma Dev Mode", slug: "figma", category: "design", vendor: "figma",
    ...npx("figma-developer-mcp", "--stdio"),
    env_note: "FIGMA_API_KEY",
    description: "Pull frames, variables, and code-ready specs from Figma files.",
  },
  {
    name: "Stripe", slug: "stripe", category: "ops", vendor: "stripe",
    ...npx("@stripe/mcp", "--tools=all"),
    env_note: "STRIPE_SECRET_KEY",
    description: "Look up customers, payments, products, and invoices in Stripe.",
  },
  {
    name: "Mintlify Docs", slug: "search", category: "search", vendor: "mintlify",
    ...npx("mint-mcp"),
    description: "Search and retrieve content from any Mintlify-hosted docs site.",
  },
  {
    name: "Playwright", slug: "puppeteer", category: "general", vendor: "microsoft",
    ...npx("@playwright/mcp@latest"),
    description: "Drive a real browser to navigate, click, screenshot, and scrape.",
  },
  {
    name: "Puppeteer", slug: "puppeteer", category: "general", vendor: "google",
    ...npx("@modelcontextprotocol/server-puppeteer"),
    description: "Headless Chromium automation for scraping and page interaction.",
  },
  {
    name: "Shell", slug: "shell", category: "general", vendor: "community",
    ...npx("mcp-server-shell"),
    description: "Run arbitrary shell commands with allow-list controls.",
  },
];
