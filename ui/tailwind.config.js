import plugin from "tailwindcss/plugin";
import {
  ACCENT_SCALES,
  NEUTRAL_SCALES,
  ROLES,
  SHADES,
  themeProperties,
  varName,
} from "./src/theme/palette.ts";
import { loopRestRule, STEPPED_LOOPS } from "./src/theme/loops.ts";

// Utility colours read the theme's custom properties, so one class serves both themes.
const fromVar = (name) => `rgb(var(${name}) / <alpha-value>)`;

const neutralScales = Object.fromEntries(
  NEUTRAL_SCALES.map((scale) => [
    scale,
    Object.fromEntries(SHADES.map((shade) => [shade, fromVar(varName.neutral(scale, shade))])),
  ]),
);

const accentTextScales = Object.fromEntries(
  ACCENT_SCALES.map((scale) => [
    scale,
    Object.fromEntries(SHADES.map((shade) => [shade, fromVar(varName.accentText(scale, shade))])),
  ]),
);

const roleColours = Object.fromEntries(Object.keys(ROLES).map((role) => [role, fromVar(varName.role(role))]));

// Ink text keeps a floor of opacity per theme (see INK_TEXT_FLOOR in the palette).
const inkText = `rgb(var(${varName.role("ink")}) / calc(var(${varName.inkFloor}) + (1 - var(${varName.inkFloor})) * <alpha-value>))`;

/** @type {import('tailwindcss').Config} */
export default {
  content: ["./index.html", "./src/**/*.{ts,tsx}"],
  // Elements keep the web view's own defaults; only utilities and our own rules restyle them.
  corePlugins: { preflight: false },
  theme: {
    extend: {
      opacity: { 85: "0.85" },
      colors: { ...roleColours, ...neutralScales },
      textColor: { ...accentTextScales, ink: inkText },
    },
  },
  plugins: [
    plugin(({ addBase }) => {
      addBase({
        ":root": themeProperties("dark"),
        ":root.theme-light": themeProperties("light"),
      });
      for (const loop of STEPPED_LOOPS) addBase(loopRestRule(loop));
    }),
  ],
};
