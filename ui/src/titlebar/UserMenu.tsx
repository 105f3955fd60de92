import { useEffect, useRef, useState } from "react";
import { api, type CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import { saveTheme, type Theme } from "../theme/theme";
import { Popover } from "../ui/Popover";
import { ChevronDownIcon, ExitIcon, MoonIcon, SunIcon } from "../ui/icons";
import { userDisplayName, userInitial } from "./userName";

function Avatar({ initial, size }: { initial: string; size: number }) {
  return (
    <span
      aria-hidden="true"
      className="inline-flex shrink-0 items-center justify-center rounded-full bg-gradient-to-br from-violet-600 to-purple-800 font-bold text-white"
      style={{ width: size, height: size, fontSize: Math.round(size * 0.48) }}
    >
      {initial}
    </span>
  );
}

/** The theme on the root element, followed as it changes. */
function useRootTheme(): Theme {
  const read = (): Theme => (document.documentElement.getAttribute("data-theme") === "light" ? "light" : "dark");
  const [theme, setTheme] = useState<Theme>(read);
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(read()));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
    return () => observer.disconnect();
  }, []);
  return theme;
}

export interface UserMenuProps {
  profile: UserProfile;
  facade?: Pick<CommandFacade, "signOut" | "setConfigField">;
  reload?: () => void;
}

export function UserMenu({ profile, facade = api, reload = () => window.location.reload() }: UserMenuProps) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const theme = useRootTheme();
  const name = userDisplayName(profile);
  const initial = userInitial(profile);

  const signOut = async () => {
    setOpen(false);
    try {
      await facade.signOut();
    } catch {
      // Signing out locally still starts the page again.
    }
    reload();
  };

  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label="User menu"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="titlebar-user inline-flex h-[1.75rem] items-center gap-1.5 rounded-full bg-transparent py-0 pl-0.5 pr-2 text-ink/80 hover:bg-ink/5"
      >
        <Avatar initial={initial} size={21} />
        <span className="max-w-[120px] truncate text-[12px]">{name}</span>
        <ChevronDownIcon className="h-3 w-3 text-ink/50" />
      </button>
      <Popover
        open={open}
        onClose={() => setOpen(false)}
        anchor={button}
        placement="bottom-end"
        className="w-[240px] p-1.5"
        role="menu"
        aria-label="User menu"
      >
        <div className="flex items-center gap-2.5 px-2 py-2">
          <Avatar initial={initial} size={28} />
          <div className="min-w-0">
            <div className="truncate text-[13px] font-medium text-zinc-100">{name}</div>
            <div className="truncate text-[11.5px] text-zinc-400">{profile.email !== "" ? profile.email : "local profile"}</div>
          </div>
        </div>
        <div className="my-1 h-px bg-ink/[0.06]" />
        <button
          type="button"
          role="menuitem"
          onClick={() => void saveTheme(theme === "dark" ? "light" : "dark", facade)}
          className="flex w-full items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-left text-[12.5px] text-zinc-200 hover:bg-ink/5"
        >
          {theme === "dark" ? <SunIcon className="h-4 w-4" /> : <MoonIcon className="h-4 w-4" />}
          {theme === "dark" ? "Switch to light" : "Switch to dark"}
        </button>
        <button
          type="button"
          role="menuitem"
          onClick={signOut}
          className="flex w-full items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-left text-[12.5px] text-red-400 hover:bg-red-500/10"
        >
          <ExitIcon className="h-4 w-4" />
          Sign out
        </button>
      </Popover>
    </>
  );
}
