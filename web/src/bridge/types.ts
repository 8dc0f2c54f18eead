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

/** What `crash_report_pending` answers while crash items wait. */
export interface CrashSummary {
  count: number;
  latest_ms: number;
  kinds: string[];
  summary: string;
}

export interface CrashReportItem {
  kind: string;
  name: string;
  at_ms: number;
  text: string;
}

/** The exact report a send would post. */
export interface CrashReport {
  kind: string;
  note: string;
  app_version: string;
  os: string;
  arch: string;
  os_version: string;
  created_at: string;
  items: CrashReportItem[];
  log: string;
}

/** What `check_update` answers when a newer release exists. */
export interface UpdateInfo {
  version: string;
  notes: string;
}
