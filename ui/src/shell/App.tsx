import { useEffect, useRef, useState } from "react";
import { api, type CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import { AuthScreen } from "../auth/AuthScreen";
import { MainShell } from "./MainShell";
import { resolveStartup, type AuthState } from "./startup";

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

export function App({ facade = api }: { facade?: CommandFacade }) {
  const [auth, setAuth] = useState<AuthState>({ kind: "loading" });
  const started = useRef(false);

  useEffect(() => {
    // Start-up runs once per page, also when React mounts twice in development.
    if (started.current) return;
    started.current = true;
    resolveStartup(facade).then(setAuth, (err) => {
      console.error("[tolm] getUserProfile", err);
      setAuth({ kind: "auth", profile: EMPTY_PROFILE, rememberedPassword: null });
    });
  }, [facade]);

  switch (auth.kind) {
    case "loading":
      return <LoadingScreen />;
    case "auth":
      return (
        <AuthScreen
          profile={auth.profile}
          rememberedPassword={auth.rememberedPassword}
          onDone={(profile) => setAuth({ kind: "ready", profile })}
          facade={facade}
        />
      );
    case "ready":
      return <MainShell profile={auth.profile} facade={facade} />;
  }
}
