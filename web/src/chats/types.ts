// A chat as the service lists it is part of the account's answer, below the features.
export type { ChatEntry, ChatStatus } from '../session/account';

export const DEFAULT_CHAT_TITLE = 'New chat';

export interface Moment {
  videoId: string;
  startSec: number;
  endSec: number;
  videoTitle?: string;
  score?: number;
  caption?: string;
}

export interface LiveSegment {
  startedAt: string;
  durationSec: number;
  state: 'uploading' | 'indexing' | 'ready' | 'failed';
  videoId?: string;
}

export type MessageContent =
  | {
      type: 'text';
      text: string;
      camera?: { id: string; name: string };
      suggestions?: Array<{ label: string; action: 'send' | 'upload' }>;
    }
  | {
      type: 'upload';
      fileName: string;
      fileSizeBytes: number;
      state: 'uploading' | 'uploaded' | 'failed';
      durationSec?: number;
      videoId?: string;
      error?: string;
      code?: string;
    }
  | {
      type: 'index-status';
      videoId: string;
      fileName: string;
      state: 'indexing' | 'ready' | 'failed';
      error?: string;
    }
  | {
      type: 'live';
      camera: string;
      startedAt: string;
      state: 'recording' | 'stopped';
      segmentSec: number;
      motionOnly: boolean;
      segments: LiveSegment[];
      sent: number;
      skipped: number;
      endedAt?: string;
      error?: string;
      code?: string;
    }
  | {
      type: 'answer';
      kind: 'question' | 'summary';
      question: string;
      text: string;
      clips?: Moment[];
    }
  | { type: 'search-results'; query: string; hits: Moment[] }
  | { type: 'report'; videoId: string; title: string; content: string }
  | { type: 'error'; message: string; code?: string };

export interface ChatMessage {
  seq: number;
  role: 'user' | 'assistant';
  content: MessageContent;
}

export interface LocalUpload {
  progress: number;
  phase: 'idle' | 'uploading' | 'saving';
  thumbnail: string | null;
  retryable: boolean;
}

export type BusyKind = 'chat' | 'search' | 'question' | 'summary' | 'report';

export interface ChatState {
  state: 'loading' | 'ready' | 'missing' | 'error';
  messages: ChatMessage[];
  indexId: string | null;
  local: Record<number, LocalUpload>;
  busy: BusyKind | null;
  stream: Record<number, string>;
}
