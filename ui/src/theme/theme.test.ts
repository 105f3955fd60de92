import { describe, expect, it, vi } from "vitest";
import { applyTheme, appliedTheme, loadTheme, saveTheme, watchTheme } from "./theme";

const config = (extra: Record<string, unknown>) =>
  Promise.resolve({ schema_version: 1, default_model: "", ollama_models_path: "", extra });

describe("colour theme", () => {
  it.each<[string, () => Promise<never> | ReturnType<typeof config>, string | null, string]>([
    ["the configuration wins over local storage", () => config({ theme: "light" }), "dark", "light"],
    ["local storage decides when the configuration holds none", () => config({}), "light", "light"],
    ["a failed configuration read falls back to local storage", () => Promise.reject("config: bad json"), "light", "light"],
    ["an unknown stored value counts as none", () => config({ theme: "blue" }), "sepia", "dark"],
    ["with neither it is dark", () => config({}), null, "dark"],
  ])("%s", async (_name, getConfig, local, expected) => {
    if (local !== null) localStorage.setItem("tolm:theme", local);
    await expect(loadTheme({ getConfig: getConfig as never })).resolves.toBe(expected);
  });

  it("applies the light look on the root element and remembers it", () => {
    applyTheme("light");
    expect(document.documentElement).toHaveClass("theme-light");
    expect(document.documentElement.getAttribute("data-theme")).toBe("light");
    applyTheme("dark");
    expect(document.documentElement).not.toHaveClass("theme-light");
    expect(localStorage.getItem("tolm:theme")).toBe("dark");
  });

  it("keeps a switch that the configuration refused", async () => {
    const setConfigField = vi.fn().mockRejectedValue("config write: denied");
    await saveTheme("light", { setConfigField });
    expect(setConfigField).toHaveBeenCalledWith("theme", "light");
    expect(document.documentElement).toHaveClass("theme-light");
    expect(localStorage.getItem("tolm:theme")).toBe("light");
  });

  it("tells watchers each switch until they stop watching", async () => {
    const seen: string[] = [];
    const stop = watchTheme((theme) => seen.push(theme));
    applyTheme("light");
    await vi.waitFor(() => expect(seen).toEqual(["light"]));
    expect(appliedTheme()).toBe("light");
    applyTheme("dark");
    await vi.waitFor(() => expect(seen).toEqual(["light", "dark"]));
    stop();
    applyTheme("light");
    await Promise.resolve();
    expect(seen).toEqual(["light", "dark"]);
    applyTheme("dark");
  });
});
