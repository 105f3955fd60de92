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
    oneDark,
    fill,
    language ?? [],
    readOnlyCompartment.of(readOnlySetting(readOnly)),
    EditorView.updateListener.of((update) => {
      if (update.docChanged) hooks.onChange(update.state.doc.toString());
    }),
  ];
}
