// What the rows of the chat draw with beside the messages themselves: the account's facts and the
// handlers of the cards. The workspace keeps it one object while its members stay the same, so a
// row draws again only for its own data.
import { createContext, use } from 'react';
import type { Message, Node } from '../core/records';
import type { AgentQuestion } from './agentRecords';
import type { PlanActions } from './plancard';

export interface ChatContextValue {
  localAllowed: boolean;
  creditsBalance: number | null;
  email: string | null;
  /** Preview mode keeps keys in this computer's keyring. */
  preview: boolean;
  /** A plan message's card actions: the same object while the message record stays the same. */
  planActions: (message: Message) => PlanActions;
  onExample: (text: string) => void;
  onSend: (text: string) => void;
  onConnect: () => void;
  onHelpFailed: (error: string) => void;
  onApprove: (message: Message, approved: boolean) => void;
  onAnswer: (message: Message, text: string, nodeIds: string[]) => void;
  onChooseFiles: (ask: AgentQuestion) => void;
  onRemoveAnswerFile: (id: string) => void;
  onSave: (node: Node) => void;
  onUseAsInput: (node: Node) => void;
  onHint: (text: string) => void;
}

export const ChatContext = createContext<ChatContextValue | null>(null);

export function useChatContext(): ChatContextValue {
  const value = use(ChatContext);
  if (value === null) throw new Error('The chat is drawn inside a ChatContext.');
  return value;
}
