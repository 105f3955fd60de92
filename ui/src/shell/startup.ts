import type { CommandFacade } from "../api/facade";
import type { UserProfile } from "../api/types";
import type { AppState } from "./store";

export type AuthState =
  | { kind: "loading" }
  | { kind: "auth"; profile: UserProfile; rememberedPassword: string | null }
  | { kind: "ready"; profile: UserProfile };

export type StartupAnswer = Exclude<AuthState, { kind: "loading" }>;

export const PASSWORD_ACCOUNT_PREFIX = "password:";

/**
 * Decides where the page starts: signed-in profiles with an e-mail go straight in; every other
 * profile meets the sign-in screen, with the remembered password of its e-mail when there is one.
 */
export async function resolveStartup(
  facade: Pick<CommandFacade, "getUserProfile" | "getCredential">,
): Promise<StartupAnswer> {
  const profile = await facade.getUserProfile();
  if (profile.signed_in && profile.email !== "") return { kind: "ready", profile };
  let rememberedPassword: string | null = null;
  if (profile.email !== "") {
    try {
      const answer = await facade.getCredential(PASSWORD_ACCOUNT_PREFIX + profile.email);
      rememberedPassword = typeof answer === "string" ? answer : null;
    } catch {
      rememberedPassword = null;
    }
  }
  return { kind: "auth", profile, rememberedPassword };
}

/** The answer when `pending` brings one within `ms` milliseconds; undefined after a failure or the wait. */
export function answerWithin<T>(pending: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    pending.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(undefined);
      },
    );
  });
}

export type ReadyLists = Pick<AppState, "models" | "activeModel" | "conversations" | "slashCommands">;

/**
 * The lists the main views need, fetched one after the other. A failed list is empty; a failed
 * active-model query leaves the current choice alone.
 */
export async function loadReadyLists(
  facade: Pick<CommandFacade, "listModels" | "activeModel" | "listTranscripts" | "listSlashCommands">,
  apply: (patch: Partial<ReadyLists>) => void,
): Promise<void> {
  apply({ models: await facade.listModels().catch(() => []) });
  const active = await facade.activeModel().catch(() => null);
  if (typeof active === "string") apply({ activeModel: active });
  apply({ conversations: await facade.listTranscripts(50).catch(() => []) });
  apply({ slashCommands: await facade.listSlashCommands().catch(() => []) });
}
