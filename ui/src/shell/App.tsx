import { lazy, Suspense, useEffect, useRef, useState } from "react";
import { api, type CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import { readStorage, STORAGE_KEYS, writeStorage } from "../lib/storage";
import { resolveStartup, type AuthState } from "./startup";

function once<T>(load: () => Promise<T>): () => Promise<T> {
  let loading: Promise<T> | null = null;
  return () => (loading ??= load());
}

// Each first screen is its own chunk: the page fetches only the one it shows, and the loading screen
// paints while it arrives. The screen shown last time starts loading at once, beside the start-up
// queries, so the usual start waits for neither one after the other.
const loadAuthScreen = once(() => import("../auth/AuthScreen").then((m) => ({ default: m.AuthScreen })));
const loadMainShell = once(() => import("./MainShell").then((m) => ({ default: m.MainShell })));
const AuthScreen = lazy(loadAuthScreen);
const MainShell = lazy(loadMainShell);
void (readStorage(STORAGE_KEYS.firstScreen) === "ready" ? loadMainShell() : loadAuthScreen()).catch(() => {});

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
  startup?: Promise<Exclude<AuthState, { kind: "loading" }>>;
}

export function App({ facade = api, startup }: AppProps) {
  const [auth, setAuth] = useState<AuthState>({ kind: "loading" });
  const started = useRef(false);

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
  return (
    <Suspense fallback={<LoadingScreen />}>
      {auth.kind === "auth" ? (
        <AuthScreen
          profile={auth.profile}
          rememberedPassword={auth.rememberedPassword}
          onDone={(profile) => setAuth({ kind: "ready", profile })}
          facade={facade}
        />
      ) : (
        <MainShell profile={auth.profile} facade={facade} />
      )}
    </Suspense>
  );
}
