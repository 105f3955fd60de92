import { describe, expect, it } from "vitest";
import { contrastRatio, over, parseHex } from "../theme/palette";
import { LIGHT_EDITOR, lightHighlightStyle } from "./editorSetup";

describe("the light editor's syntax colours", () => {
  const page = parseHex(LIGHT_EDITOR.background);
  const tintAlpha = Number.parseInt(LIGHT_EDITOR.activeLine.slice(7, 9), 16) / 255;
  const currentLine = over(parseHex(LIGHT_EDITOR.activeLine), tintAlpha, page);
  const colours = lightHighlightStyle.specs.flatMap((spec) => (typeof spec.color === "string" ? [spec.color] : []));

  it("covers the token kinds of the default style", () => {
    expect(colours.length).toBeGreaterThanOrEqual(10);
  });

  it.each([
    ["the page", page],
    ["the current line", currentLine],
  ])("each reads at 4.5:1 or more on %s", (_, ground) => {
    const weak = colours.filter((c) => contrastRatio(parseHex(c), ground) < 4.5);
    expect(weak).toEqual([]);
  });
});
