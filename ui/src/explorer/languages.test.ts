import { LanguageSupport } from "@codemirror/language";
import { describe, expect, it, vi } from "vitest";
import { loadLanguage } from "./languages";

/** Whether the support's parser reads the text without a syntax error. */
function parsesCleanly(support: LanguageSupport, text: string): boolean {
  let clean = true;
  support.language.parser.parse(text).iterate({
    enter: (node) => {
      if (node.type.isError) clean = false;
    },
  });
  return clean;
}

describe("language loader", () => {
  it.each([
    ["javascript", "javascript"],
    ["typescript", "typescript"],
    ["rust", "rust"],
    ["python", "python"],
    ["json", "json"],
    ["markdown", "markdown"],
    ["html", "html"],
    ["css", "css"],
    ["scss", "css"],
    ["yaml", "yaml"],
    ["go", "go"],
    ["sql", "sql"],
  ])("%s loads the %s package", async (language, name) => {
    const support = await loadLanguage(language);
    expect(support).toBeInstanceOf(LanguageSupport);
    expect((support as LanguageSupport).language.name).toBe(name);
  });

  it.each([
    ["javascript", "const a = <b className={c}>{d}</b>;"],
    ["typescript", "const a: number = f<T>(<b>{x as T}</b>);"],
  ])("%s reads JSX", async (language, text) => {
    expect(parsesCleanly((await loadLanguage(language)) as LanguageSupport, text)).toBe(true);
  });

  it("typescript reads type annotations that javascript does not", async () => {
    const text = "let x: Map<string, number> = new Map();";
    expect(parsesCleanly((await loadLanguage("typescript")) as LanguageSupport, text)).toBe(true);
    expect(parsesCleanly((await loadLanguage("javascript")) as LanguageSupport, text)).toBe(false);
  });

  it.each(["plaintext", "toml", "c", "cpp", "shell", "ruby", "", "constructor", "__proto__"])(
    "%j is plain text",
    async (language) => {
      expect(await loadLanguage(language)).toBeNull();
    },
  );

  it("a package that fails to load gives plain text and a console warning", async () => {
    const warn = vi.fn();
    const error = new Error("Failed to fetch dynamically imported module");
    const support = await loadLanguage("rust", { rust: () => Promise.reject(error) }, warn);
    expect(support).toBeNull();
    expect(warn).toHaveBeenCalledWith("[tolm] language load failed", "rust", error);
  });
});
