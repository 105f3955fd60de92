import { afterEach, describe, expect, it, vi } from "vitest";
import startScript from "../../public/theme-start.js?raw";
import page from "../../index.html?raw";
import { STORAGE_KEYS } from "../lib/storage";
import { appliedTheme } from "./theme";

type StartWindow = Window & { __TOLM_THEME__?: unknown };

const runStartScript = () => new Function(startScript)();

describe("the first frame's theme", () => {
  afterEach(() => {
    delete (window as StartWindow).__TOLM_THEME__;
  });

  it.each<[string, unknown, string | null, "light" | "dark"]>([
    ["the window's choice wins over local storage", "light", "dark", "light"],
    ["the window's dark wins over a remembered light", "dark", "light", "dark"],
    ["local storage decides when the window gave none", undefined, "light", "light"],
    ["an unknown choice from the window counts as none", "blue", "light", "light"],
    ["an unknown remembered value counts as none", undefined, "sepia", "dark"],
    ["with neither it is dark", undefined, null, "dark"],
  ])("%s", (_name, given, stored, expected) => {
    if (given !== undefined) (window as StartWindow).__TOLM_THEME__ = given;
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.theme, stored);
    runStartScript();
    expect(appliedTheme()).toBe(expected);
    expect(document.documentElement.classList.contains("theme-light")).toBe(expected === "light");
  });

  it("starts dark when local storage cannot be read", () => {
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("SecurityError");
    });
    document.documentElement.classList.add("theme-light");
    expect(runStartScript).not.toThrow();
    expect(appliedTheme()).toBe("dark");
    expect(document.documentElement).not.toHaveClass("theme-light");
  });

  it("runs from the page's head before the bundle and the style sheet, as a blocking script", () => {
    const doc = new DOMParser().parseFromString(page, "text/html");
    const scripts = [...doc.head.querySelectorAll("script")];
    const start = scripts.find((s) => s.getAttribute("src") === "/theme-start.js");
    expect(start).toBeDefined();
    expect(start?.type).toBe("");
    expect(start?.async || start?.defer).toBe(false);
    const later = [...doc.querySelectorAll("script[type=module], link[rel=stylesheet]")];
    for (const el of later) expect(start?.compareDocumentPosition(el)).toBe(Node.DOCUMENT_POSITION_FOLLOWING);
    // The policy allows no inline script: the page's head holds none.
    expect(scripts.filter((s) => !s.src && s.textContent?.trim())).toEqual([]);
  });
});
