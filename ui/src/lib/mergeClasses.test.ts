import { describe, expect, it } from "vitest";
import { BUTTON_VARIANTS } from "../ui/Button";
import { mergeClasses } from "./mergeClasses";

describe("class merging", () => {
  it.each<[string, string[], string]>([
    ["the later of two paddings wins", ["px-2", "px-3"], "px-3"],
    ["the later of two colours wins", ["bg-red-500", "bg-blue-500"], "bg-blue-500"],
    // Without a reset layer the web view paints its own button face unless a colour clears it.
    ["a gradient keeps the cleared colour under it", ["bg-transparent", "bg-gradient-to-br from-white/10"], "bg-transparent bg-gradient-to-br from-white/10"],
  ])("%s", (_what, values, expected) => {
    expect(mergeClasses(...values)).toBe(expected);
  });

  it.each(["primary", "secondary", "destructive"] as const)("a %s button keeps its cleared face", (variant) => {
    expect(mergeClasses("appearance-none bg-transparent", BUTTON_VARIANTS[variant]).split(" ")).toContain("bg-transparent");
  });
});
