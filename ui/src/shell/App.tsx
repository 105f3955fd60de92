import { lazy, Suspense, useEffect, useRef, useState, type ComponentType, type LazyExoticComponent } from "react";
import { api, type CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";
import { resolveStartup, type AuthState, type StartupAnswer } from "./startup";

// A screen in a chunk of its own. React.lazy suspends at its first render even when the chunk has
// arrived (one more commit of the loading screen); a chunk that is already there renders directly.
// The choice is made once, the first time the screen is shown, so its type never changes under it.
function screenChunk<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loading: Promise<ComponentType<P>> | null = null;
  let loaded: ComponentType<P> | null = null;
  let chosen: ComponentType<P> | LazyExoticComponent<ComponentType<P>> | null = null;
  const start = () =>
    (loading ??= load().then((component) => {
      loaded = component;
      return component;
    }));
  const Lazy = lazy(() => start().then((component) => ({ default: component })));
  return { start, component: () => (chosen ??= loaded ?? Lazy) };
}

// Each first screen is its own chunk: the page fetches only the one it shows, and the loading screen
// paints while it arrives. The screen shown last time starts loading at once, beside the start-up
// queries, so the usual start waits for neither one after the other.
const authScreen = screenChunk(() => import("../auth/AuthScreen").then((m) => m.AuthScreen));
const mainShell = screenChunk(() => import("./MainShell").then((m) => m.MainShell));
const screens = { auth: authScreen, ready: mainShell } as const;
void screens[readStorage(STORAGE_KEYS.firstScreen) === "ready" ? "ready" : "auth"].start().catch(() => {});

/** Loads the chunk of the screen a start-up answer leads to. */
export function loadScreen(kind: StartupAnswer["kind"]): Promise<unknown> {
  return screens[kind].start();
}

const EMPTY_PROFILE: UserProfile = { display_name: "", email: "", auth_endpoint: "", signed_in: false };

function LoadingScreen() {
  return (
    <div
      role="status"
      aria-label="Loading"
      className="fixed inset-0 flex items-center justify-center text-xs text-ink/30"
      style={{ paddingTop: "var(--titlebar-h)", background: "rgb(var(--surface))" }}
    >
      …
    </div>
  );
}

export interface AppProps {
  facade?: CommandFacade;
  /** Start-up queries already on their way (the page starts them before its first render). */
  startup?: Promise<StartupAnswer>;
  /** Their answer when it came before the first render: the first screen shows at once. */
  ready?: StartupAnswer;
}

export function App({ facade = api, startup, ready }: AppProps) {
  const [auth, setAuth] = useState<AuthState>(ready ?? { kind: "loading" });
  const started = useRef(ready !== undefined);

  useEffect(() => {
    // Start-up runs once per page, also when React mounts twice in development.
    if (started.current) return;
    started.current = true;
    (startup ?? resolveStartup(facade)).then(setAuth, (err) => {
      console.error("[tolm] getUserProfile", err);
      setAuth({ kind: "auth", profile: EMPTY_PROFILE, rememberedPassword: null });
    });
  }, [facade, startup]);

  useEffect(() => {
    if (auth.kind !== "loading") writeStorage(STORAGE_KEYS.firstScreen, auth.kind);
  }, [auth.kind]);

  if (auth.kind === "loading") return <LoadingScreen />;
  if (auth.kind === "auth") {
    const AuthScreen = authScreen.component();
    return (
      <Suspense fallback={<LoadingScreen />}>
        <AuthScreen
          profile={auth.profile}
          rememberedPassword={auth.rememberedPassword}
          onDone={(profile) => setAuth({ kind: "ready", profile })}
          facade={facade}
        />
      </Suspense>
    );
  }
  const MainShell = mainShell.component();
  return (
    <Suspense fallback={<LoadingScreen />}>
      <MainShell profile={auth.profile} facade={facade} />
    </Suspense>
  );
}
