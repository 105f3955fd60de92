import type { CommandFacade } from "../api/facade";
import type { ChatMessage } from "../api/types";
import { splitSlash } from "../chat/slashCompletion";
import { ERROR_PREFIX } from "../chat/bubbles";
import { checkAddress } from "../lib/address";
import { errorText } from "../native/bridge";
import type { ConversationActions } from "./conversation";
import type { Store } from "./store";

type Facade = Pick<
  CommandFacade,
  | "sendMessage"
  | "setActiveModel"
  | "setConfigField"
  | "installComfyui"
  | "startComfyui"
  | "stopComfyui"
  | "downloadImageModel"
  | "runSlash"
>;

export interface ChatEnv {
  alert: (text: string) => void;
  closeWindow: () => void;
}

export const PICK_MODEL_FIRST = "Pick a model first.";

/** Slash commands that set one configuration key, or open Settings without arguments. */
const CONFIG_COMMANDS: Record<string, string> = {
  "/vision-model": "vision_model",
  "/image-model": "image_gen_model",
  "/video-model": "video_gen_model",
  "/comfy-url": "comfyui_url",
};

/** The chat turn and the slash commands the interface handles itself. */
export function createChatHandlers(
  store: Store,
  facade: Facade,
  conversation: Pick<ConversationActions, "startNewChat" | "refreshTranscripts" | "turnStored" | "earlierMessages">,
  env: ChatEnv,
) {
  const sendUserMessage = async (raw: string): Promise<void> => {
    // Read and set synchronously, so a second Enter before any answer finds the turn running.
    if (store.get().busy) return;
    const text = raw.trim();
    if (text === "") return;
    const { activeModel, sessionId, conversationEpoch, earlier } = store.get();
    if (activeModel === "") {
      env.alert(PICK_MODEL_FIRST);
      return;
    }
    const held: ChatMessage[] = [...store.get().messages, { role: "user", content: text }];
    store.set({ messages: held, busy: true });
    const stillShown = () => store.get().conversationEpoch === conversationEpoch;
    let sent: ChatMessage[] | null = null;
    try {
      // The turn gets the whole conversation, also when it was opened by its tail.
      sent = earlier === null ? held : [...(await conversation.earlierMessages(sessionId, earlier, conversationEpoch)), ...held];
      const out = await facade.sendMessage(sent, activeModel, sessionId);
      // A conversation chosen while the turn ran stays on screen; this one is stored all the same.
      if (stillShown()) {
        store.set({
          messages: out.messages.filter((m) => m.role !== "system"),
          earlier: null,
          sessionId: out.session_id,
        });
      }
      void conversation.turnStored(conversationEpoch, out.session_id);
    } catch (err) {
      const failed: ChatMessage = { role: "assistant", content: ERROR_PREFIX + errorText(err) };
      // Nothing was sent when the earlier messages could not be read: what is shown stays, failure after it.
      if (stillShown()) store.set((s) => ({ messages: sent ? [...sent, failed] : [...s.messages, failed] }));
    } finally {
      store.set({ busy: false });
    }
  };

  const runSlashCommand = async (command: string, args: string): Promise<void> => {
    const epoch = store.get().conversationEpoch;
    let own = epoch;
    const append = (content: string) => {
      // Output that comes back after the user moved to another conversation is not shown there.
      if (store.get().conversationEpoch !== own) return;
      store.set((s) => ({ messages: [...s.messages, { role: "tool", name: command, content }] }));
    };
    const appendAll = (lines: unknown) => {
      if (Array.isArray(lines)) lines.forEach((l) => append(String(l)));
    };
    append(args === "" ? command : `${command} ${args}`);
    const trimmed = args.trim();

    try {
      switch (command) {
        case "/new":
        case "/reset":
          conversation.startNewChat();
          own = store.get().conversationEpoch;
          return;
        case "/quit":
        case "/exit":
          env.closeWindow();
          return;
        case "/help":
          append(store.get().slashCommands.map((e) => `${e.command}  —  ${e.description}`).join("\n"));
          return;
        case "/model":
          if (trimmed === "") return;
          store.set({ activeModel: trimmed });
          await facade.setActiveModel(trimmed);
          append(`Switched model → ${trimmed}`);
          return;
        case "/install-comfy":
          append("Installing managed ComfyUI… this can take a while.");
          appendAll(await facade.installComfyui());
          return;
        case "/start-comfy":
          append(await facade.startComfyui());
          return;
        case "/stop-comfy":
          append(await facade.stopComfyui());
          return;
        case "/download-image-model":
          if (trimmed === "") append("Usage: /download-image-model comfyui:sdxl-base");
          else appendAll(await facade.downloadImageModel(trimmed));
          return;
        case "/transcripts":
        case "/sessions":
          await conversation.refreshTranscripts();
          append(`Loaded ${store.get().conversations.length} conversations.`);
          return;
        case "/mcp":
        case "/memory":
          append(await facade.runSlash(command, ""));
          return;
        case "/remember":
          if (trimmed === "") append("Usage: /remember TEXT");
          else append(await facade.runSlash("/remember", args));
          return;
      }
      if (command in CONFIG_COMMANDS) {
        if (trimmed === "") {
          store.set({ view: "settings" });
          return;
        }
        const key = CONFIG_COMMANDS[command];
        if (key === "comfyui_url") {
          const check = checkAddress(trimmed);
          if (!check.ok) {
            append(ERROR_PREFIX + check.problem);
            return;
          }
        }
        await facade.setConfigField(key, trimmed);
        append(`${key} = ${trimmed}`);
        return;
      }
    } catch (err) {
      append(ERROR_PREFIX + errorText(err));
      return;
    }
    // Everything else is the native side's; its refusal text is shown as it stands.
    try {
      append(await facade.runSlash(command, args));
    } catch (err) {
      append(errorText(err));
    }
  };

  const submitText = (raw: string): void => {
    const text = raw.trim();
    if (text === "") return;
    if (text.startsWith("/")) {
      const { command, args } = splitSlash(text);
      void runSlashCommand(command, args);
    } else {
      void sendUserMessage(text);
    }
  };

  const changeModel = (model: string): void => {
    store.set({ activeModel: model });
    facade.setActiveModel(model).catch(() => {});
  };

  return { sendUserMessage, runSlashCommand, submitText, changeModel };
}

export type ChatHandlers = ReturnType<typeof createChatHandlers>;
