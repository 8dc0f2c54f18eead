export type ChatStatus = 'idle' | 'indexing' | 'ready' | 'failed';

/** One chat as the service lists it. */
export interface ChatEntry {
  id: string;
  title: string;
  updatedAt: string;
  status: ChatStatus;
}

export interface AccountSummary {
  developer: boolean;
  unlimited: boolean;
  prepaidBalanceUsd: number;
  freeMinutesLeft: number;
  freeMinutesTotal: number;
}

export interface AccountUser {
  name: string | null;
  email: string | null;
}

export interface Workspace {
  plan: string;
  name?: string | null;
}

/** The answer of POST /api/desktop/account. */
export interface Account {
  summary: AccountSummary;
  user: AccountUser;
  chats: ChatEntry[];
  workspace?: Workspace | null;
}
