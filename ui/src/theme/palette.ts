// The colours of both themes, in one place. The style sheet's build (tailwind.config.js) turns them
// into custom properties on the root element, and every utility colour reads those properties, so
// one class follows whichever theme is applied. Pure data and arithmetic: no DOM here.
import colors from "tailwindcss/colors";

export type ThemeName = "dark" | "light";
export const THEME_NAMES: readonly ThemeName[] = ["dark", "light"];

/** A colour in the form custom properties hold it for utilities: "r g b", alpha added by the class. */
export type Channels = string;

/** The theme's own roles, each a custom property "--<role>". */
export const ROLES = {
  /** Window, title bar, Settings and Marketplace pages. */
  surface: { dark: "#0c0c12", light: "#f4f1f9" },
  /** Raised blocks on the surface: the assistant's bubbles. */
  raised: { dark: "#15151d", light: "#ffffff" },
  /** The foreground that components dim with alpha for their hierarchy (`text-ink/60`, `bg-ink/5`). */
  ink: { dark: "#ffffff", light: "#1a1530" },
  /** Default body text outside components. */
  text: { dark: "#ecedf2", light: "#1a1530" },
} as const satisfies Record<string, Record<ThemeName, string>>;

export type Role = keyof typeof ROLES;

/**
 * Text drawn in ink never goes below this opacity: a class's alpha `a` is drawn at
 * `floor + (1 - floor) * a`. The hierarchy of alpha steps survives, while the faintest caption still
 * reads at 4.5:1 on the theme's surfaces, cards and panels. Borders and fills keep their alpha as given.
 */
export const INK_TEXT_FLOOR: Record<ThemeName, number> = { dark: 0.3, light: 0.6 };

/** Neutral scales: their shades turn over in the light theme (900 panels become 100 panels and so on). */
export const NEUTRAL_SCALES = ["zinc", "neutral", "gray"] as const;

/**
 * Accent scales: in the light theme their text shades turn over and are kept at 800 or darker
 * (violet-300 text becomes violet-800) so highlights stay readable on light surfaces; fills and
 * borders keep the palette's own shades, tinted by alpha, which sit well on either surface.
 */
export const ACCENT_SCALES = ["violet", "purple", "emerald", "red", "amber", "blue", "sky"] as const;

export const SHADES = ["50", "100", "200", "300", "400", "500", "600", "700", "800", "900", "950"] as const;
export type Shade = (typeof SHADES)[number];

type Scale = (typeof NEUTRAL_SCALES)[number] | (typeof ACCENT_SCALES)[number];

/** The shade standing opposite on the scale: 50 and 950, 100 and 900, ..., 500 stays. */
export function opposite(shade: Shade): Shade {
  return SHADES[SHADES.length - 1 - SHADES.indexOf(shade)];
}

export function hex(scale: Scale, shade: Shade): string {
  return (colors as unknown as Record<Scale, Record<Shade, string>>)[scale][shade];
}

export function channels(hexColour: string): Channels {
  return parseHex(hexColour).join(" ");
}

export function parseHex(hexColour: string): [number, number, number] {
  const h = hexColour.replace("#", "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h.slice(0, 6);
  const n = Number.parseInt(full, 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
}

/** The hex value a neutral shade has in a theme. */
export function themedShade(scale: Scale, shade: Shade, theme: ThemeName): string {
  return hex(scale, theme === "light" ? opposite(shade) : shade);
}

/** The hex value an accent text shade has in a theme. */
export function accentTextShade(scale: Scale, shade: Shade, theme: ThemeName): string {
  if (theme === "dark") return hex(scale, shade);
  const turned = SHADES.indexOf(opposite(shade));
  return hex(scale, SHADES[Math.max(turned, SHADES.indexOf("800"))]);
}

/** Custom property names, shared by the style sheet's build and the tests. */
export const varName = {
  role: (role: Role) => `--${role}`,
  neutral: (scale: string, shade: Shade) => `--${scale}-${shade}`,
  accentText: (scale: string, shade: Shade) => `--text-${scale}-${shade}`,
  inkFloor: "--ink-text-floor",
};

/** Every custom property of a theme, ready to set on a selector. */
export function themeProperties(theme: ThemeName): Record<string, string> {
  const props: Record<string, string> = {};
  for (const role of Object.keys(ROLES) as Role[]) props[varName.role(role)] = channels(ROLES[role][theme]);
  props[varName.inkFloor] = String(INK_TEXT_FLOOR[theme]);
  for (const scale of NEUTRAL_SCALES)
    for (const shade of SHADES) props[varName.neutral(scale, shade)] = channels(themedShade(scale, shade, theme));
  for (const scale of ACCENT_SCALES)
    for (const shade of SHADES)
      props[varName.accentText(scale, shade)] = channels(accentTextShade(scale, shade, theme));
  return props;
}

/** The opacity ink text is drawn at for a class alpha `a` (see INK_TEXT_FLOOR). */
export function inkTextAlpha(alpha: number, theme: ThemeName): number {
  const floor = INK_TEXT_FLOOR[theme];
  return floor + (1 - floor) * alpha;
}

// --- contrast (WCAG 2) ---

export type Rgb = readonly [number, number, number];

/** `top` at opacity `alpha` laid over the opaque `bottom`. */
export function over(top: Rgb, alpha: number, bottom: Rgb): Rgb {
  return [0, 1, 2].map((i) => top[i] * alpha + bottom[i] * (1 - alpha)) as unknown as Rgb;
}

export function relativeLuminance([r, g, b]: Rgb): number {
  const lin = (c: number) => {
    const s = c / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const [hi, lo] = [relativeLuminance(a), relativeLuminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}
