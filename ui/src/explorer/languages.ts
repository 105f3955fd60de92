import type { Extension } from "@codemirror/state";

// Each language package is a script of its own, fetched the first time a file of that language opens.

export type LanguageLoader = () => Promise<Extension>;

export const LANGUAGE_LOADERS: Record<string, LanguageLoader> = {
  javascript: () => import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true })),
  typescript: () =>
    import("@codemirror/lang-javascript").then((m) => m.javascript({ jsx: true, typescript: true })),
  rust: () => import("@codemirror/lang-rust").then((m) => m.rust()),
  python: () => import("@codemirror/lang-python").then((m) => m.python()),
  json: () => import("@codemirror/lang-json").then((m) => m.json()),
  markdown: () => import("@codemirror/lang-markdown").then((m) => m.markdown()),
  html: () => import("@codemirror/lang-html").then((m) => m.html()),
  css: () => import("@codemirror/lang-css").then((m) => m.css()),
  scss: () => import("@codemirror/lang-css").then((m) => m.css()),
  yaml: () => import("@codemirror/lang-yaml").then((m) => m.yaml()),
  go: () => import("@codemirror/lang-go").then((m) => m.go()),
  sql: () => import("@codemirror/lang-sql").then((m) => m.sql({ dialect: m.StandardSQL })),
};

/**
 * The language support for a file's `language`, or null for plain text: languages without a package,
 * and packages that failed to load.
 */
export async function loadLanguage(
  language: string,
  loaders: Record<string, LanguageLoader> = LANGUAGE_LOADERS,
  warn: (...args: unknown[]) => void = console.warn,
): Promise<Extension | null> {
  const loader = Object.hasOwn(loaders, language) ? loaders[language] : undefined;
  if (!loader) return null;
  try {
    return await loader();
  } catch (error) {
    warn("[tolm] language load failed", language, error);
    return null;
  }
}
