import { clsx } from "clsx";
import { useState, type FormEvent, type InputHTMLAttributes } from "react";
import { api, type CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import { dragRegionSelf } from "../native/dragRegion";
import { failureText } from "../native/bridge";
import { rememberLabel } from "../lib/platform";
import { BrandMark } from "../ui/BrandMark";
import { Collapse } from "../ui/Collapse";
import { SegmentedTabs } from "../ui/SegmentedTabs";
import { localProfileFor } from "./localProfile";

type Mode = "sign-in" | "sign-up";

const TABS = [
  { id: "sign-in", label: "Sign In" },
  { id: "sign-up", label: "Sign Up" },
];

const SUBMIT = {
  "sign-in": { idle: "Sign In", busy: "Signing in...", idleWidth: 78, busyWidth: 116, fallback: "Failed to sign in" },
  "sign-up": {
    idle: "Create Account", busy: "Creating account...", idleWidth: 136, busyWidth: 156,
    fallback: "Failed to create account",
  },
} as const;

// Password managers would otherwise offer to fill or save these fields.
const NO_PASSWORD_MANAGER = { "data-1p-ignore": "", "data-lpignore": "true", "data-bwignore": "", "data-form-type": "other" };

function Field({
  id, label, value, onValue, ...input
}: { id: string; label: string; value: string; onValue: (v: string) => void } & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <div>
      <label className="mb-1 block text-xs font-medium text-ink/60" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className="h-9 w-full rounded-md border border-solid border-ink/10 bg-ink/[0.04] px-3 text-[13px] text-zinc-100 outline-none placeholder:text-zinc-600 focus:border-violet-400/50 focus:ring-2 focus:ring-purple-400/20"
        required
        value={value}
        onChange={(e) => onValue(e.target.value)}
        {...input}
      />
    </div>
  );
}

export interface AuthScreenProps {
  profile: UserProfile;
  rememberedPassword: string | null;
  onDone: (profile: UserProfile) => void;
  facade?: Pick<CommandFacade, "signIn" | "signUp" | "saveUserProfile">;
}

export function AuthScreen({ profile, rememberedPassword, onDone, facade = api }: AuthScreenProps) {
  const [mode, setMode] = useState<Mode>("sign-in");
  // The heading comes in anew when the tab changes, not when the screen first shows.
  const [switched, setSwitched] = useState(false);
  const [email, setEmail] = useState(profile.email);
  const [password, setPassword] = useState(rememberedPassword ?? "");
  const [firstName, setFirstName] = useState("");
  const [lastName, setLastName] = useState("");
  const [remember, setRemember] = useState(true);
  const [error, setError] = useState("");
  const [busy, setBusy] = useState(false);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    setError("");
    setBusy(true);
    try {
      const out =
        mode === "sign-in"
          ? await facade.signIn(email, password, remember)
          : await facade.signUp(email, password, firstName, lastName, remember);
      // The screen is replaced now; the button keeps its busy label until then.
      onDone(out.profile);
    } catch (err) {
      setError(failureText(err, SUBMIT[mode].fallback));
      setBusy(false);
    }
  };

  const useWithoutAccount = async () => {
    setError("");
    try {
      onDone(await facade.saveUserProfile(localProfileFor(email)));
    } catch (err) {
      setError(failureText(err, "Failed to save the local profile"));
    }
  };

  const submitText = SUBMIT[mode];
  return (
    <div
      {...dragRegionSelf}
      className="fixed inset-0 flex items-center justify-center overflow-auto"
      style={{
        background:
          "radial-gradient(500px 350px at 50% 30%, #a78bfa12, transparent), rgb(var(--surface) / 0.96)",
      }}
    >
      <div className="flex w-full max-w-[340px] flex-col items-center gap-5 px-4 py-8">
        <BrandMark size={56} />
        <SegmentedTabs
          tabs={TABS}
          active={mode}
          onChange={(id) => {
            setMode(id as Mode);
            setSwitched(true);
            setError("");
          }}
        />
        <div className="w-full rounded-xl border border-solid border-ink/[0.06] bg-ink/[0.025] p-5 shadow-xl shadow-black/30">
          <div key={mode} className={switched ? "tolm-swap-in mb-4" : "mb-4"}>
            <h1 className="m-0 text-[17px] font-semibold text-ink/95">
              {mode === "sign-in" ? "Welcome back" : "Create your account"}
            </h1>
            <p className="m-0 mt-1 text-[12.5px] text-ink/45">
              {mode === "sign-in" ? "Sign in to continue to Tolm" : "Get started with Tolm"}
            </p>
          </div>

          {error !== "" && (
            <div
              role="alert"
              className="mb-3 whitespace-pre-wrap break-words rounded-md border border-solid border-red-500/30 bg-red-500/10 px-3 py-2 text-xs text-red-300"
            >
              {error}
            </div>
          )}

          <form autoComplete="off" onSubmit={submit} className="flex flex-col gap-3">
            <Collapse open={mode === "sign-up"}>
              <div className="grid grid-cols-2 gap-3">
                <Field id="auth-first-name" label="First Name" placeholder="John" value={firstName} onValue={setFirstName} />
                <Field id="auth-last-name" label="Last Name" placeholder="Doe" value={lastName} onValue={setLastName} />
              </div>
            </Collapse>
            <Field
              id="auth-email"
              label="Email"
              type="text"
              placeholder="you@example.com"
              value={email}
              onValue={setEmail}
              {...NO_PASSWORD_MANAGER}
            />
            <div>
              <Field
                id="auth-password"
                label="Password"
                type="password"
                placeholder="••••••••"
                autoComplete="new-password"
                minLength={mode === "sign-up" ? 8 : 1}
                value={password}
                onValue={setPassword}
                {...NO_PASSWORD_MANAGER}
              />
              {mode === "sign-up" && <p className="m-0 mt-1 text-[11px] text-ink/35">At least 8 characters</p>}
            </div>
            <div className="mt-1 flex items-center justify-between gap-3">
              <label className="flex cursor-default select-none items-center gap-2 text-xs text-ink/60">
                <input
                  type="checkbox"
                  className="accent-violet-500"
                  checked={remember}
                  onChange={(e) => setRemember(e.target.checked)}
                />
                {rememberLabel()}
              </label>
              <button
                type="submit"
                disabled={busy}
                style={{ width: busy ? submitText.busyWidth : submitText.idleWidth }}
                className={clsx(
                  "h-8 shrink-0 overflow-hidden whitespace-nowrap rounded-md border border-solid border-violet-300/30 text-[12.5px] font-medium text-ink",
                  "bg-transparent bg-gradient-to-br from-violet-400/40 to-violet-700/30 transition-[width] duration-200 ease-[var(--ease)] hover:from-violet-400/50",
                  "disabled:cursor-not-allowed disabled:opacity-60",
                )}
              >
                {busy ? submitText.busy : submitText.idle}
              </button>
            </div>
          </form>
        </div>
        <p className="m-0 text-center text-[11px] text-ink/30">
          By continuing, you agree to the{" "}
          <a className="cursor-default text-ink/50 underline" role="link" aria-disabled="true">
            Terms of Service
          </a>{" "}
          and{" "}
          <a className="cursor-default text-ink/50 underline" role="link" aria-disabled="true">
            Privacy Policy
          </a>
        </p>
        <button
          type="button"
          onClick={useWithoutAccount}
          className="border-0 bg-transparent p-0 text-xs text-ink/45 underline hover:text-ink/70"
        >
          Use without account
        </button>
      </div>
    </div>
  );
}
