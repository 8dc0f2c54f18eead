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
import { endLiveForSignOut } from '../live/feed';
import { stopAllWatches } from '../chats/indexing';
import { pendingUploads } from '../chats/running';

let lastWrites: Promise<void> = Promise.resolve();

/** What the ended session still stores (a live feed's end); sign-out waits for it. */
export function lastSessionWrites(): Promise<void> {
  return lastWrites;
}

export function endSignedInSession(): void {
  lastWrites = endLiveForSignOut();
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
