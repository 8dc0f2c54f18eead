/** The shell's sign-in status. */
export interface Status {
  signed_in: boolean;
  user_id: string | null;
  origin: string;
  version: string;
  platform: string;
}

/** A local file the shell admitted (picked, dropped or recorded). */
export interface PickedFile {
  id: string;
  name: string;
  size: number;
  type: string;
  lastModified: number;
  path: string;
}

/** What the `api` relay answers. */
export interface ApiReply {
  status: number;
  body: string;
}

export interface CrashSummary {
  [key: string]: unknown;
}

export interface CrashReport {
  [key: string]: unknown;
}
