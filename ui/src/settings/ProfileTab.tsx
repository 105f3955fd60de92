import type { UserProfile } from "../api/types";
import { mergeClasses } from "../lib/mergeClasses";
import { Card } from "./parts";
import { profileInitial, profileName } from "./settingsLogic";

export function ProfileTab({ profile }: { profile: UserProfile }) {
  return (
    <Card className="flex items-start gap-3.5">
      <div
        aria-hidden="true"
        data-testid="profile-badge"
        className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full bg-gradient-to-br from-violet-600 to-violet-800 text-[17px] font-semibold text-white"
      >
        {profileInitial(profile)}
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-[14px] font-semibold text-ink/95">{profileName(profile)}</div>
        {profile.email && <div className="truncate text-[12.5px] text-ink/55">{profile.email}</div>}
        <div className="mt-3 text-[12px] text-ink/55">
          Auth endpoint: <span className="text-ink/75">{profile.auth_endpoint || "(local profile)"}</span>
        </div>
        <div className="mt-1 text-[12px] text-ink/55">
          Status:{" "}
          <span className={mergeClasses(profile.signed_in ? "text-emerald-300" : "text-amber-300")}>
            {profile.signed_in ? "signed in" : "local only"}
          </span>
        </div>
      </div>
    </Card>
  );
}
