import { useCallback } from "react";
import { Group, Panel } from "react-resizable-panels";
import type { CommandFacade } from "../api/facade";
import { ChatHeader } from "../chat/ChatHeader";
import { Composer } from "../chat/Composer";
import { ConversationSidebar } from "../chat/ConversationSidebar";
import { chatPanes, type PaneSpec } from "../chat/layout";
import { MessageList } from "../chat/MessageList";
import { WelcomeScreen } from "../chat/WelcomeScreen";
import type { ChatHandlers } from "../shell/chatTurn";
import type { ConversationActions } from "../shell/conversation";
import { currentPreview, headerInfo } from "../shell/derived";
import type { AppState } from "../shell/store";
import { EditorPane } from "../explorer/EditorPane";
import type { TabsStore } from "../explorer/tabsStore";
import { ResizeHandle } from "./ResizeHandle";

export interface ChatViewProps {
  state: AppState;
  actions: ConversationActions;
  chat: ChatHandlers;
  facade: CommandFacade;
  /** Hands the explorer pane a request to open a file that arrived before it was shown. */
  takeOpenRequest?: () => string | null;
  /** The editor's tabs, kept while the view or the pane is away. */
  tabsStore?: TabsStore;
}

const pct = (n: number) => `${n}%`;

function paneProps(p: PaneSpec) {
  return {
    id: p.id,
    defaultSize: pct(p.defaultSize),
    minSize: pct(p.minSize),
    ...(p.maxSize !== undefined ? { maxSize: pct(p.maxSize) } : {}),
  };
}

export function ChatView({ state, actions, chat, facade, takeOpenRequest, tabsStore }: ChatViewProps) {
  const withExplorer = state.explorerOpen && state.activeProject !== null;
  const [sidebarPane, chatPane, explorerPane] = chatPanes(withExplorer);
  const header = headerInfo(state.sessionId, state.messages, state.conversations);
  const readEarlier = useCallback(() => void actions.showEarlierMessages(), [actions]);

  return (
    // A new set of panes starts again from the default sizes.
    <Group key={withExplorer ? "with-explorer" : "without-explorer"} orientation="horizontal" className="h-full">
      <Panel {...paneProps(sidebarPane)}>
        <ConversationSidebar
          conversations={state.conversations}
          sessionId={state.sessionId}
          currentPreview={currentPreview(state.sessionId, state.messages)}
          onOpen={(id) => void actions.openTranscript(id)}
          onNewChat={actions.startNewChat}
        />
      </Panel>
      <ResizeHandle />
      <Panel {...paneProps(chatPane)}>
        <section aria-label="Chat" className="flex h-full min-w-0 flex-col">
          <ChatHeader
            title={header.title}
            subtitle={header.subtitle}
            canDelete={header.canDelete}
            onDelete={() => void actions.deleteConversation()}
            onProjectChange={actions.projectChanged}
            explorerOpen={state.explorerOpen}
            canShowExplorer={state.activeProject !== null}
            onToggleExplorer={actions.toggleExplorer}
            facade={facade}
          />
          {/* Keyed: the welcome screen that follows a deleted conversation opens at its top, not
              at the scroll offset the list had. */}
          <div key={state.messages.length === 0 ? "welcome" : "list"} className="min-h-0 flex-1 overflow-y-auto">
            {state.messages.length === 0 ? (
              <WelcomeScreen activeModel={state.activeModel} onAction={(c, a) => void chat.runSlashCommand(c, a)} onPrompt={chat.submitText} />
            ) : (
              <MessageList
                listKey={state.conversationEpoch}
                messages={state.messages}
                unreadBefore={state.earlier?.held ?? 0}
                onReadEarlier={readEarlier}
                busy={state.busy}
                onAction={(c, a) => void chat.runSlashCommand(c, a)}
              />
            )}
          </div>
          <Composer
            slashCommands={state.slashCommands}
            busy={state.busy}
            onSubmit={chat.submitText}
            models={state.models}
            activeModel={state.activeModel}
            onModelChange={chat.changeModel}
            facade={facade}
          />
        </section>
      </Panel>
      {explorerPane && state.activeProject && (
        <>
          <ResizeHandle />
          <Panel {...paneProps(explorerPane)}>
            <EditorPane
              projectPath={state.activeProject.path}
              onClose={actions.toggleExplorer}
              facade={facade}
              takeOpenRequest={takeOpenRequest}
              tabsStore={tabsStore}
            />
          </Panel>
        </>
      )}
    </Group>
  );
}
