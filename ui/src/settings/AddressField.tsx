import { useEffect, useId, useRef, useState } from "react";
import { checkAddress } from "../lib/address";
import { mergeClasses } from "../lib/mergeClasses";
import { Caption, FIELD_CLASSES } from "./parts";

/**
 * A field holding one server address. The stored address is selected when the field is entered, so
 * typing replaces it rather than running a second address onto the first; leaving the field writes a
 * well-formed address, and anything else stays in the field with a line saying what is wrong.
 */
export function AddressField({
  label,
  stored,
  placeholder,
  onCommit,
}: {
  label: string;
  stored: string;
  placeholder: string;
  onCommit: (address: string) => void;
}) {
  const [text, setText] = useState(stored);
  const [problem, setProblem] = useState<string | null>(null);
  const justFocused = useRef(false);
  const problemId = useId();

  useEffect(() => {
    setText(stored);
    setProblem(null);
  }, [stored]);

  const commit = () => {
    // Passing through a field that was empty and stays empty is no attempt at an address.
    if (text.trim() === "" && stored === "") return;
    const check = checkAddress(text);
    if (!check.ok) {
      setProblem(check.problem);
      return;
    }
    setProblem(null);
    setText(check.address);
    onCommit(check.address);
  };

  return (
    <label className="block">
      <Caption>{label}</Caption>
      <input
        className={mergeClasses(FIELD_CLASSES, problem && "border-red-400/60 focus:border-red-400/70 focus:ring-red-400/20")}
        aria-label={label}
        aria-invalid={problem ? true : undefined}
        aria-describedby={problem ? problemId : undefined}
        placeholder={placeholder}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          if (problem && checkAddress(e.target.value).ok) setProblem(null);
        }}
        onFocus={(e) => {
          e.currentTarget.select();
          justFocused.current = true;
        }}
        onMouseUp={(e) => {
          // The release of the click that entered the field would otherwise drop the selection.
          if (justFocused.current) e.preventDefault();
          justFocused.current = false;
        }}
        onBlur={commit}
        onKeyDown={() => {
          justFocused.current = false;
        }}
        spellCheck={false}
      />
      {problem && (
        <p id={problemId} role="alert" className="m-0 mt-1.5 text-[12px] text-red-300">
          {problem}
        </p>
      )}
    </label>
  );
}
