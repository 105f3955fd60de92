import { Separator } from "react-resizable-panels";

/** The handle between two split panes: a 1 px line with a grip of three dots, violet while in use. */
export function ResizeHandle() {
  return (
    <Separator className="group relative w-px bg-ink/[0.06] outline-none hover:bg-violet-400/50 data-[separator=active]:bg-violet-400/60 data-[separator=hover]:bg-violet-400/50">
      <span className="absolute inset-y-0 -left-[5px] w-[10.5px] cursor-col-resize" />
      <span className="pointer-events-none absolute left-1/2 top-1/2 flex -translate-x-1/2 -translate-y-1/2 flex-col gap-[3px]">
        <span className="h-[3px] w-[3px] rounded-full bg-ink/25 group-hover:bg-violet-300" />
        <span className="h-[3px] w-[3px] rounded-full bg-ink/25 group-hover:bg-violet-300" />
        <span className="h-[3px] w-[3px] rounded-full bg-ink/25 group-hover:bg-violet-300" />
      </span>
    </Separator>
  );
}
