import type { ComponentType, SVGProps } from "react";
import type { UserProfile } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { platformDrawsWindowButtons } from "../lib/platform";
import { minimizeWindow, quitFromWindow, toggleWindowMaximize } from "../native/bridge";
import { dragRegionSelf } from "../native/dragRegion";
import type { View } from "../shell/store";
import { BrandMark } from "../ui/BrandMark";
import { ChatIcon, CloseIcon, GearIcon, MaximizeIcon, MinimizeIcon, ShopIcon } from "../ui/icons";
import { UserMenu } from "./UserMenu";

const VIEWS: { id: View; label: string; icon: ComponentType<SVGProps<SVGSVGElement>> }[] = [
  { id: "chat", label: "Chat", icon: ChatIcon },
  { id: "marketplace", label: "Marketplace", icon: ShopIcon },
  { id: "settings", label: "Settings", icon: GearIcon },
];

export interface WindowActions {
  minimize: () => void;
  toggleMaximize: () => void;
  close: () => void;
}

const WINDOW_ACTIONS: WindowActions = {
  minimize: minimizeWindow,
  toggleMaximize: toggleWindowMaximize,
  close: quitFromWindow,
};

export interface TitleBarProps {
  view: View;
  onView: (view: View) => void;
  profile: UserProfile;
  /** Whether the page draws the window buttons; by default where the platform does not. */
  windowButtons?: boolean;
  windowActions?: WindowActions;
  /** Close: the shell's question about unsaved files first; by default the window's own close. */
  onClose?: () => void;
}

/** Minimize, Maximize and Close at the title bar's right end, as window managers on Linux place them. */
export function WindowButtons({ actions }: { actions: WindowActions }) {
  const buttons = [
    { label: "Minimize", title: "Minimize", icon: MinimizeIcon, onClick: actions.minimize },
    { label: "Maximize", title: "Maximize", icon: MaximizeIcon, onClick: actions.toggleMaximize },
    // Closing ends Tolm; the tooltip names the keys that do the same.
    { label: "Close", title: "Close Tolm (Ctrl+Q, Ctrl+W)", icon: CloseIcon, onClick: actions.close },
  ];
  return (
    <div className="titlebar-window-buttons" role="group" aria-label="Window">
      {buttons.map(({ label, title, icon: Icon, onClick }) => (
        <button
          key={label}
          type="button"
          title={title}
          aria-label={label}
          className={mergeClasses("titlebar-window-button", label === "Close" && "close")}
          onClick={onClick}
        >
          <Icon width={14} height={14} />
        </button>
      ))}
    </div>
  );
}

export function TitleBar({
  view,
  onView,
  profile,
  windowButtons = !platformDrawsWindowButtons(),
  windowActions = WINDOW_ACTIONS,
  onClose,
}: TitleBarProps) {
  const actions = onClose ? { ...windowActions, close: onClose } : windowActions;
  return (
    <header id="titlebar" className={windowButtons ? undefined : "native-buttons"} {...dragRegionSelf}>
      <div className="titlebar-brand" {...dragRegionSelf}>
        <BrandMark size={20} />
        <span className="titlebar-brand-name">Tolm</span>
      </div>
      <div className="titlebar-sep" aria-hidden="true" />
      <nav className="flex items-center gap-1" aria-label="Views">
        {VIEWS.map(({ id, label, icon: Icon }) => (
          <button
            key={id}
            type="button"
            title={label}
            aria-label={label}
            aria-current={view === id ? "page" : undefined}
            className={mergeClasses("titlebar-tool", view === id && "active")}
            onClick={() => onView(id)}
          >
            <Icon width={15} height={15} />
            <span className="titlebar-tool-label">{label}</span>
          </button>
        ))}
      </nav>
      <div className="titlebar-spacer" {...dragRegionSelf} />
      <UserMenu profile={profile} />
      {windowButtons && <WindowButtons actions={actions} />}
    </header>
  );
}
