import type { ReactNode } from "react";

interface Tile {
  color: string;
  background: string;
  /** Drawing size in px. */
  size?: number;
  /** Filled shapes instead of a line drawing. */
  filled?: boolean;
  drawing: ReactNode;
}

// Monochrome brands draw in the theme's foreground.
const INK = "rgb(var(--ink) / 0.9)";

const plug = <path d="M9 3v5M15 3v5M7 8h10v3a5 5 0 0 1-10 0V8zM12 16v5" />;

const MCP_TILES: Record<string, Tile> = {
  filesystem: { color: "#60a5fa", background: "rgba(96,165,250,0.12)", drawing: <path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V7z" /> },
  github: {
    color: INK, background: "rgb(var(--ink) / 0.05)", size: 17, filled: true,
    drawing: <path d="M12 2a10 10 0 0 0-3.2 19.5c.5.1.7-.2.7-.5v-1.7c-2.8.6-3.4-1.3-3.4-1.3-.4-1.2-1.1-1.5-1.1-1.5-.9-.6.1-.6.1-.6 1 .1 1.5 1 1.5 1 .9 1.5 2.4 1.1 2.9.8.1-.7.4-1.1.6-1.3-2.2-.3-4.6-1.1-4.6-5a3.9 3.9 0 0 1 1-2.7c-.1-.3-.4-1.3.1-2.7 0 0 .8-.3 2.8 1a9.6 9.6 0 0 1 5 0c1.9-1.3 2.8-1 2.8-1 .5 1.4.2 2.4.1 2.7a3.9 3.9 0 0 1 1 2.7c0 3.9-2.4 4.7-4.6 5 .4.3.7.9.7 1.9V21c0 .3.2.6.7.5A10 10 0 0 0 12 2z" />,
  },
  fetch: { color: "#38bdf8", background: "rgba(56,189,248,0.12)", drawing: <><circle cx="12" cy="12" r="9" /><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" /></> },
  postgres: { color: "#5e9cca", background: "rgba(94,156,202,0.14)", drawing: <><ellipse cx="12" cy="6" rx="7" ry="3" /><path d="M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3" /></> },
  sqlite: { color: "#0b6bb8", background: "rgba(11,107,184,0.14)", drawing: <><ellipse cx="12" cy="6" rx="6" ry="2.5" /><path d="M6 6v12c0 1.4 2.7 2.5 6 2.5s6-1.1 6-2.5V6" /></> },
  brave: { color: "#fb502e", background: "rgba(251,80,46,0.14)", drawing: <path d="M12 3 5 6l1 9 6 6 6-6 1-9-7-3z" /> },
  puppeteer: { color: "#4ade80", background: "rgba(74,222,128,0.14)", drawing: <><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M3 9h18M7 6.5h.01M10 6.5h.01" /></> },
  slack: {
    color: "#e91e63", background: "rgba(231,29,99,0.10)", filled: true,
    drawing: <path d="M9 3a2 2 0 0 0 0 4h2V5a2 2 0 0 0-2-2zM3 9a2 2 0 0 0 2 2h4V9a2 2 0 0 0-4-2H5a2 2 0 0 0-2 2zm12-6a2 2 0 0 0-2 2v4h2a2 2 0 0 0 2-2V5a2 2 0 0 0-2-2zm4 6h-2v2h2a2 2 0 0 0 0-4zm-4 4h-2v6a2 2 0 0 0 4 0v-4a2 2 0 0 0-2-2zm-6 0H5a2 2 0 0 0 0 4h4v-4zm0 6v2a2 2 0 0 0 2 2v-4H9z" />,
  },
  memory: { color: "#f472b6", background: "rgba(244,114,182,0.14)", drawing: <path d="M9 4a3 3 0 0 0-3 3 3 3 0 0 0-1 5.5A3 3 0 0 0 9 17v3M15 4a3 3 0 0 1 3 3 3 3 0 0 1 1 5.5A3 3 0 0 1 15 17v3M9 4a3 3 0 0 1 6 0M12 4v16" /> },
  git: { color: "#f4874f", background: "rgba(244,135,79,0.14)", drawing: <><circle cx="6" cy="6" r="2" /><circle cx="6" cy="18" r="2" /><circle cx="18" cy="9" r="2" /><path d="M6 8v8M18 11c0 3-4 3-10 5" /></> },
  stripe: {
    color: "#635bff", background: "rgba(99,91,255,0.14)", size: 17, filled: true,
    drawing: <path d="M13.5 9.2c-1.6-.6-2.5-1-2.5-1.7 0-.6.5-.9 1.4-.9 1.6 0 3.3.6 4.4 1.2l.7-4.1A11 11 0 0 0 12.5 3C9.1 3 6.8 4.8 6.8 7.7c0 3.2 2.9 4.2 5 5 1.8.6 2.4 1.1 2.4 1.8 0 .7-.6 1.1-1.6 1.1-1.4 0-3.6-.7-5.1-1.5l-.7 4.1c1.3.7 3.6 1.4 6 1.4 3.6 0 6-1.8 6-4.8 0-3.3-2.9-4.3-5.3-5.6z" />,
  },
  linear: { color: "#5e6ad2", background: "rgba(94,106,210,0.14)", drawing: <><circle cx="12" cy="12" r="9" /><path d="M5 14l5 5M4 10l10 10M6 6l12 12" /></> },
  cloudflare: {
    color: "#f38020", background: "rgba(243,128,32,0.14)", filled: true,
    drawing: <path d="M17.5 17H6a4 4 0 0 1-.4-8A6 6 0 0 1 17 8.5a4.3 4.3 0 0 1 .5 8.5z" />,
  },
  notion: { color: INK, background: "rgb(var(--ink) / 0.06)", drawing: <><rect x="4" y="3" width="16" height="18" rx="2" /><path d="M9 16V8l6 8V8" /></> },
  vercel: { color: INK, background: "rgb(var(--ink) / 0.05)", filled: true, drawing: <path d="M12 4 21 20H3z" /> },
  supabase: { color: "#3ecf8e", background: "rgba(62,207,142,0.14)", filled: true, drawing: <path d="M13 2 4 14h8l-1 8 9-12h-8l1-8z" /> },
  sentry: {
    color: "#7843b0", background: "rgba(120,67,176,0.14)", filled: true,
    drawing: <path d="M12 3c-.7 0-1.3.4-1.7 1L8.5 7.2A10 10 0 0 1 14 15.5h-2.4a7.6 7.6 0 0 0-4.2-6.3L5.6 12.3a4.3 4.3 0 0 1 2.2 3.2H4.5a.4.4 0 0 1-.3-.6l1-1.8-1.3-.8-1 1.8A1.9 1.9 0 0 0 4.5 17h5V16a6 6 0 0 0-2.9-5.1l.6-1A7.2 7.2 0 0 1 10.8 16v1h5v-1a11.6 11.6 0 0 0-5.8-10l.5-.9a.6.6 0 0 1 1 0L20 19.1a.4.4 0 0 1-.3.6h-1.9V21h1.9a1.9 1.9 0 0 0 1.6-2.8L13.7 4c-.4-.6-1-1-1.7-1z" />,
  },
  jira: {
    color: "#2684ff", background: "rgba(38,132,255,0.14)", filled: true,
    drawing: <path d="M21 11.4 12.6 3 12 2.4 5.7 8.7 3 11.4a.8.8 0 0 0 0 1.2L8.8 18.4 12 21.6l6.3-6.3.1-.1L21 12.6a.8.8 0 0 0 0-1.2zM12 14.9 9.1 12 12 9.1l2.9 2.9L12 14.9z" />,
  },
  figma: { color: "#a67cff", background: "rgba(166,124,255,0.14)", size: 14, drawing: <path d="M9 3h6a3 3 0 0 1 0 6H9a3 3 0 0 1 0-6zM9 9h3v6H9a3 3 0 0 1 0-6zM12 9h3a3 3 0 1 1 0 6h0a3 3 0 0 1-3-3M9 15h3v3a3 3 0 1 1-3-3z" /> },
  shell: { color: "#22c55e", background: "rgba(34,197,94,0.14)", drawing: <><rect x="3" y="4" width="18" height="16" rx="2" /><path d="m7 9 3 3-3 3M13 15h4" /></> },
  search: { color: "#facc15", background: "rgba(250,204,21,0.14)", drawing: <><circle cx="11" cy="11" r="6" /><path d="m20 20-4.5-4.5" /></> },
  time: { color: "#2dd4bf", background: "rgba(45,212,191,0.14)", drawing: <><circle cx="12" cy="12" r="9" /><path d="M12 7v5l3 2" /></> },
};

const MCP_DEFAULT: Tile = { color: "#a78bfa", background: "rgba(167,139,250,0.14)", drawing: plug };

const skillTile = (color: string, drawing: ReactNode, background?: string): Tile => ({
  color,
  background: background ?? hexAt(color, 0.14),
  drawing,
});

function hexAt(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`;
}

const SKILL_TILES: Record<string, Tile> = {
  "code-reviewer": skillTile("#a78bfa", <><path d="M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z" /><circle cx="12" cy="12" r="3" /></>),
  "refactor-surgeon": skillTile("#60a5fa", <path d="M4 7h12l-3-3M20 17H8l3 3" />),
  "test-writer": skillTile("#4ade80", <><path d="M9 3h6M10 3v6l-5 9a2 2 0 0 0 1.8 3h10.4a2 2 0 0 0 1.8-3l-5-9V3" /><path d="M7.5 15h9" /></>),
  "bug-hunter": skillTile("#f87171", <><rect x="7" y="7" width="10" height="13" rx="5" /><path d="M12 11v9M3 13h4M17 13h4M4 7l3 2M20 7l-3 2M9 4l1.5 3M15 4l-1.5 3" /></>),
  "tech-lead": skillTile("#f4874f", <path d="M3 21h18M5 21V9l7-5 7 5v12M9 21v-6h6v6" />),
  "security-auditor": skillTile("#fda4af", <><path d="M12 3 4 6v6c0 5 3.5 8 8 9 4.5-1 8-4 8-9V6l-8-3z" /><path d="m9 12 2 2 4-4" /></>),
  "doc-writer": skillTile("#7dd3fc", <><path d="M6 3h9l4 4v14H6z" /><path d="M14 3v5h5M9 13h7M9 17h5" /></>, "rgba(186,230,253,0.14)"),
  "performance-tuner": skillTile("#facc15", <path d="M13 2 4 14h7l-1 8 9-12h-7l1-8z" />),
  "ux-reviewer": skillTile("#d8b4fe", <><circle cx="12" cy="12" r="9" /><circle cx="8" cy="10" r="1" /><circle cx="12" cy="7.5" r="1" /><circle cx="16" cy="10" r="1" /><path d="M12 21a3 3 0 0 1 0-6h2" /></>),
};

const SKILL_DEFAULT: Tile = skillTile("#a78bfa", plug);

export function mcpTile(slug: string): Tile {
  return MCP_TILES[slug] ?? MCP_DEFAULT;
}

export function skillTileOf(slug: string): Tile {
  return SKILL_TILES[slug] ?? SKILL_DEFAULT;
}

/** The square tile that opens a row: the drawing in its colour on a faint wash of it. */
export function IconTile({ tile }: { tile: Tile }) {
  const size = tile.size ?? 16;
  return (
    <div
      aria-hidden="true"
      className="flex h-9 w-9 shrink-0 items-center justify-center"
      style={{ borderRadius: 8, background: tile.background, border: `1px solid color-mix(in srgb, ${tile.color} 20%, transparent)`, color: tile.color }}
    >
      <svg
        width={size}
        height={size}
        viewBox="0 0 24 24"
        fill={tile.filled ? "currentColor" : "none"}
        stroke={tile.filled ? "none" : "currentColor"}
        strokeWidth={1.6}
        strokeLinecap="round"
        strokeLinejoin="round"
        focusable="false"
      >
        {tile.drawing}
      </svg>
    </div>
  );
}
