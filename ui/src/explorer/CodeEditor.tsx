import { Compartment, EditorState } from "@codemirror/state";
import { EditorView } from "@codemirror/view";
import { useEffect, useRef } from "react";
import { appliedTheme, watchTheme } from "../theme/theme";
import { editorExtensions, editorLook, readOnlySetting } from "./editorSetup";
import { loadLanguage } from "./languages";

export interface CodeEditorProps {
  path: string;
  language: string;
  content: string;
  readOnly: boolean;
  onChange: (text: string) => void;
  onSave: () => void;
}

/**
 * One CodeMirror editor for one file. Typing never rebuilds it: changes flow out through `onChange`,
 * and the document is replaced only when the text given from outside differs from it.
 */
export function CodeEditor({ path, language, content, readOnly, onChange, onSave }: CodeEditorProps) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<EditorView | null>(null);
  const readOnlyCompartment = useRef(new Compartment());
  const lookCompartment = useRef(new Compartment());
  // The editor is built once; its hooks and the first text come from the latest props.
  const latest = useRef({ content, readOnly, onChange, onSave });
  latest.current = { content, readOnly, onChange, onSave };

  useEffect(() => {
    let gone = false;
    void loadLanguage(language).then((support) => {
      if (gone || !host.current) return;
      const { content: text, readOnly: ro } = latest.current;
      view.current = new EditorView({
        parent: host.current,
        state: EditorState.create({
          doc: text,
          extensions: editorExtensions(support, ro, readOnlyCompartment.current, {
            onChange: (t) => latest.current.onChange(t),
            onSave: () => latest.current.onSave(),
          }, { compartment: lookCompartment.current, theme: appliedTheme() }),
        }),
      });
    });
    return () => {
      gone = true;
      view.current?.destroy();
      view.current = null;
    };
  }, [path, language]);

  useEffect(
    () =>
      watchTheme((theme) => view.current?.dispatch({ effects: lookCompartment.current.reconfigure(editorLook(theme)) })),
    [],
  );

  useEffect(() => {
    view.current?.dispatch({ effects: readOnlyCompartment.current.reconfigure(readOnlySetting(readOnly)) });
  }, [readOnly]);

  useEffect(() => {
    const v = view.current;
    if (v && v.state.doc.toString() !== content) {
      v.dispatch({ changes: { from: 0, to: v.state.doc.length, insert: content } });
    }
  }, [content]);

  return <div ref={host} data-path={path} className="h-full min-h-0 overflow-hidden text-[12.5px]" />;
}
