import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import {
  bracketMatching,
  defaultHighlightStyle,
  foldGutter,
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
 * own light base with the default highlight style (already in the extensions as the fallback).
 */
export function editorLook(theme: Theme): Extension {
  return theme === "dark" ? oneDark : lightLook;
}

const lightLook = EditorView.theme(
  {
    "&": { backgroundColor: "#ffffff", color: "#1a1530" },
    ".cm-gutters": { backgroundColor: "#f6f4fa", color: "#6b6880", borderRight: "1px solid #e6e2ee" },
    ".cm-activeLine": { backgroundColor: "#7c3aed0d" },
    ".cm-activeLineGutter": { backgroundColor: "#7c3aed14", color: "#1a1530" },
  },
  { dark: false },
);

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
