// Leaving the signed-in state ends everything that worked for that session:
// nothing of it may reach the service later, under this or another user's
// sign-in.

import { endAlertsSession } from '../alerts/alerts';
import { resetCameras } from '../cameras/camerasStore';
import { stopAllRunners } from '../cameras/runners';
import { chatsStore } from '../chats/chatsStore';
import { resetChatStates } from '../chats/chatState';
import { stopAllSyncs } from '../chats/messageSync';
import { forgetFilesCache } from '../files/FilesList';
import { endLiveForSignOut } from '../live/feedEnd';
import { stopAllWatches } from '../chats/indexing';
import { pendingUploads } from '../chats/running';

let lastWrites: Promise<void> | null = null;

/**
 * What the ended session still finishes (a live feed: its last pieces and its message), null
 * when nothing; log out waits for it before the session is signed out.
 */
export function lastSessionWrites(): Promise<void> | null {
  return lastWrites;
}

/**
 * `signingOut`: the user logs out, and the session stays valid until the page has finished
 * (`lastSessionWrites`); otherwise the session is already gone.
 */
export function endSignedInSession(signingOut: boolean): void {
  lastWrites = endLiveForSignOut(signingOut);
  stopAllWatches();
  // Cameras hosted here stop watching: no frame, heartbeat or reopen runs without a session.
  stopAllRunners();
  resetCameras();
  endAlertsSession();
  stopAllSyncs();
  for (const handle of pendingUploads.values()) handle.abort.abort();
  pendingUploads.clear();
  resetChatStates();
  chatsStore.reset();
  forgetFilesCache();
}

/** The session was lost while its end was still finishing: nothing more of it is sent. */
export function sessionLost(): void {
  endLiveForSignOut(false);
}
