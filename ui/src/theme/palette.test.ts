import { describe, expect, it } from "vitest";
import {
  ACCENT_SCALES,
  ROLES,
  THEME_NAMES,
  accentTextShade,
  contrastRatio,
  inkTextAlpha,
  over,
  parseHex,
  themeProperties,
  themedShade,
  type Rgb,
  type Shade,
  type ThemeName,
} from "./palette";

const BODY = 4.5;

/** The backgrounds text sits on in a theme: the page, a bubble, a card row, a hovered row, a dialog panel. */
function backgrounds(theme: ThemeName): [string, Rgb][] {
  const surface = parseHex(ROLES.surface[theme]);
  const ink = parseHex(ROLES.ink[theme]);
  const panel = parseHex(themedShade("zinc", "900", theme));
  return [
    ["surface", surface],
    ["raised", parseHex(ROLES.raised[theme])],
    ["card", over(ink, 0.025, surface)],
    ["hovered row", over(ink, 0.07, surface)],
    ["dialog panel", panel],
    ["selected row in a panel", over(ink, 0.06, panel)],
  ];
}

const cases = <T,>(make: (theme: ThemeName, bg: string, colour: Rgb) => T[]) =>
  THEME_NAMES.flatMap((theme) => backgrounds(theme).flatMap(([bg, colour]) => make(theme, bg, colour)));

describe("theme tokens: body text reads at 4.5:1 in both themes", () => {
  // Every alpha step the components use for text in ink, down to the faintest caption.
  const inkSteps = [0.3, 0.35, 0.4, 0.45, 0.5, 0.55, 0.6, 0.7, 0.8, 0.9, 1];
  it.each(
    cases((theme, bg, colour) =>
      inkSteps.map((alpha) => ({ theme, bg, colour, alpha })),
    ),
  )("ink text at $alpha on $bg ($theme)", ({ theme, colour, alpha }) => {
    const ink = parseHex(ROLES.ink[theme]);
    const text = over(ink, inkTextAlpha(alpha, theme), colour);
    expect(contrastRatio(text, colour)).toBeGreaterThanOrEqual(BODY);
  });

  it.each(
    cases((theme, bg, colour) => [{ theme, bg, colour }]),
  )("default text on $bg ($theme)", ({ theme, colour }) => {
    expect(contrastRatio(parseHex(ROLES.text[theme]), colour)).toBeGreaterThanOrEqual(BODY);
  });

  // Overlays write in zinc-100 to zinc-400.
  const neutralText: Shade[] = ["100", "200", "300", "400"];
  it.each(
    cases((theme, bg, colour) => neutralText.map((shade) => ({ theme, bg, colour, shade }))),
  )("zinc-$shade text on $bg ($theme)", ({ theme, colour, shade }) => {
    expect(contrastRatio(parseHex(themedShade("zinc", shade, theme)), colour)).toBeGreaterThanOrEqual(BODY);
  });

  // Highlights, states and warnings write in the 200 to 400 shades of the accents.
  const accentText: Shade[] = ["200", "300", "400"];
  it.each(
    cases((theme, bg, colour) =>
      ACCENT_SCALES.flatMap((scale) => accentText.map((shade) => ({ theme, bg, colour, scale, shade }))),
    ),
  )("$scale-$shade text on $bg ($theme)", ({ theme, colour, scale, shade }) => {
    expect(contrastRatio(parseHex(accentTextShade(scale, shade, theme)), colour)).toBeGreaterThanOrEqual(BODY);
  });
});

describe("theme tokens: the hierarchy survives the readability floor", () => {
  it.each(THEME_NAMES)("fainter classes stay fainter (%s)", (theme) => {
    const steps = [0.3, 0.45, 0.6, 0.8, 1].map((a) => inkTextAlpha(a, theme));
    expect(steps).toEqual([...steps].sort((a, b) => a - b));
    expect(new Set(steps).size).toBe(steps.length);
    expect(steps.at(-1)).toBe(1);
  });
});

describe("theme properties", () => {
  it("both themes set the same properties, each an r g b triplet or the ink floor", () => {
    const [dark, light] = THEME_NAMES.map(themeProperties);
    expect(Object.keys(light).sort()).toEqual(Object.keys(dark).sort());
    for (const [name, value] of Object.entries(dark)) {
      if (name === "--ink-text-floor") expect(Number(value)).toBeGreaterThan(0);
      else expect(value, name).toMatch(/^\d{1,3} \d{1,3} \d{1,3}$/);
    }
  });

  it.each([
    // Panels and their text trade places, so a zinc-900 dialog with zinc-100 text reads in both.
    { name: "--zinc-900", dark: "24 24 27", light: "244 244 245" },
    { name: "--zinc-100", dark: "244 244 245", light: "24 24 27" },
    { name: "--surface", dark: "12 12 18", light: "244 241 249" },
    { name: "--text", dark: "236 237 242", light: "26 21 48" },
    // Accent text darkens in the light theme; the dark theme keeps the palette.
    { name: "--text-violet-300", dark: "196 181 253", light: "91 33 182" },
  ])("$name", ({ name, dark, light }) => {
    expect(themeProperties("dark")[name]).toBe(dark);
    expect(themeProperties("light")[name]).toBe(light);
  });
});
