import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
  HighlightStyle,
  indentOnInput,
  syntaxHighlighting,
} from "@codemirror/language";
import { highlightSelectionMatches, searchKeymap } from "@codemirror/search";
import { Compartment, EditorState, type Extension } from "@codemirror/state";
import {
  EditorView,
  highlightActiveLine,
  highlightActiveLineGutter,
  keymap,
  lineNumbers,
} from "@codemirror/view";
import { oneDark } from "@codemirror/theme-one-dark";
import type { Theme } from "../theme/theme";

export interface EditorHooks {
  /** The whole text after every change of the document. */
  onChange: (text: string) => void;
  /** Mod-s: Control+S (Command+S where the platform's modifier is Command). */
  onSave: () => void;
}

/** The read-only setting, in a compartment of its own so it changes without rebuilding the editor. */
export function readOnlySetting(readOnly: boolean): Extension {
  return [EditorState.readOnly.of(readOnly), EditorView.editable.of(!readOnly)];
}

/**
 * The editor's look for the interface theme: One Dark in the dark theme; in the light theme CodeMirror's
 * own light base with the default highlight style, its few pale colours darkened.
 */
export function editorLook(theme: Theme): Extension {
  return theme === "dark" ? oneDark : lightLook;
}

/** The light editor's surfaces: its page and the tint of the line with the caret. */
export const LIGHT_EDITOR = { background: "#ffffff", activeLine: "#7c3aed0d" } as const;

// The default style's regular-expression orange, type-name green and invalid red read under 4.5:1 on
// white; these stand in for them, a shade darker in the same hue.
const DARKER: Record<string, string> = { "#e40": "#b83300", "#085": "#007549", "#f00": "#c80000" };

/** The default highlight style with every colour readable (4.5:1) on the light editor's lines. */
export const lightHighlightStyle = HighlightStyle.define(
  defaultHighlightStyle.specs.map((spec) =>
    typeof spec.color === "string" && spec.color in DARKER ? { ...spec, color: DARKER[spec.color] } : spec,
  ),
);

const lightLook = [
  EditorView.theme(
    {
      "&": { backgroundColor: LIGHT_EDITOR.background, color: "#1a1530" },
      ".cm-gutters": { backgroundColor: "#f6f4fa", color: "#6b6880", borderRight: "1px solid #e6e2ee" },
      ".cm-activeLine": { backgroundColor: LIGHT_EDITOR.activeLine },
      ".cm-activeLineGutter": { backgroundColor: "#7c3aed14", color: "#1a1530" },
    },
    { dark: false },
  ),
  syntaxHighlighting(lightHighlightStyle),
];

// The editor fills its panel and scrolls inside it.
const fill = EditorView.theme({ "&": { height: "100%" }, ".cm-scroller": { overflow: "auto" } });

/**
 * The code editor's facilities. No autocompletion and no automatic closing of brackets.
 */
export function editorExtensions(
  language: Extension | null,
  readOnly: boolean,
  readOnlyCompartment: Compartment,
  hooks: EditorHooks,
  look: { compartment: Compartment; theme: Theme } = { compartment: new Compartment(), theme: "dark" },
): Extension[] {
  return [
    lineNumbers(),
    highlightActiveLine(),
    highlightActiveLineGutter(),
    foldGutter(),
    history(),
    indentOnInput(),
    bracketMatching(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    highlightSelectionMatches(),
    keymap.of([
      // The handler answers true, so the web view's own reaction to the key is suppressed.
      { key: "Mod-s", preventDefault: true, run: () => (hooks.onSave(), true) },
      ...defaultKeymap,
      ...historyKeymap,
      ...searchKeymap,
      indentWithTab,
    ]),
    EditorView.lineWrapping,
    look.compartment.of(editorLook(look.theme)),
    fill,
    language ?? [],
    readOnlyCompartment.of(readOnlySetting(readOnly)),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) hooks.onChange(update.state.doc.toString());
    }),
  ];
}
