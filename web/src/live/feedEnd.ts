// A live feed's end with its session (log out, or the session lost): the feed stops as its
// Stop button stops it, every piece it still holds is stored on this computer, and, while the
// session is valid, sent for a bounded time. Nothing of the feed reaches the service after
// its end has settled, so a later sign-in, of this or another account, sends none of it.

import type { MessageSync } from '../chats/messageSync';
import type { ChatMessage } from '../chats/types';
import { chatPort } from '../uploads/chatPort';
import { endStarts, forgetFeed, stopLiveFeed, unfinishedFeeds, updateLive, type LiveFeed } from './feed';

/**
 * A feed finishing as its session ends. Its message and that message's writer leave the
 * chats (which end with the session) and live here until the feed is done.
 */
export interface Ending {
  message: ChatMessage | null;
  sync: MessageSync | null;
  /** Pieces may still go to the service: the session is valid and the time has not run out. */
  sendPieces: boolean;
  /** The message may still be stored: the session is valid. */
  storeMessage: boolean;
  done: Promise<void>;
}

/**
 * Log out waits this long at most for a feed's last pieces to be uploaded and registered; a
 * piece not sent by then stays only on this computer.
 */
export const SIGN_OUT_SEND_MS = 30_000;
/** Then at most this long for the step under way to end and for the feed's message to be stored. */
export const SIGN_OUT_GRACE_MS = 5_000;

/** Settles true when `work` settles within `ms`, else false at that time. */
function within(work: Promise<unknown>, ms: number): Promise<boolean> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<boolean>((resolve) => (timer = setTimeout(() => resolve(false), ms)));
  const done = work.then(
    () => true,
    () => true,
  );
  return Promise.race([done, late]).finally(() => clearTimeout(timer));
}

/**
 * Ends the live feeds of a session that ends (and any feed being started). A running feed
 * stops as its Stop button stops it, and each piece it still holds is stored on this computer.
 * While the session is valid (`sessionValid`, a log out that waits for this), the pieces are
 * sent for up to SIGN_OUT_SEND_MS and the message then stored; a piece not sent by then stays
 * only here, and the message says it failed. Without a valid session nothing more of the feed
 * reaches the service. Answers a promise that settles when the feeds are done, after which
 * none of them starts a request; null when there is no feed.
 */
export function endLiveForSignOut(sessionValid: boolean): Promise<void> | null {
  endStarts();
  const feeds = unfinishedFeeds();
  if (feeds.length === 0) return null;
  for (const feed of feeds) {
    const ending = feed.ending ?? beginEnding(feed);
    if (!sessionValid) cutOff(feed, ending, true);
  }
  return Promise.all(feeds.map((f) => f.ending?.done)).then(() => undefined);
}

function beginEnding(feed: LiveFeed): Ending {
  // The recorder's last piece arrives after this, through handlePiece.
  stopLiveFeed(feed);
  // The message and its writer leave the chats, which end with the session right after this.
  const ending: Ending = {
    message: chatPort.message(feed.chatId, feed.seq),
    sync: chatPort.keepWriter(feed.chatId),
    sendPieces: true,
    storeMessage: true,
    done: Promise.resolve(),
  };
  feed.ending = ending;
  ending.done = finishEnding(feed, ending);
  return ending;
}

function cutOff(feed: LiveFeed, ending: Ending, sessionLost: boolean): void {
  ending.sendPieces = false;
  if (sessionLost) {
    ending.storeMessage = false;
    ending.sync?.stop();
  }
  // A transfer under way is cancelled, and every later step of a piece skipped.
  feed.abort.abort();
}

async function finishEnding(feed: LiveFeed, ending: Ending): Promise<void> {
  const sent = (async () => {
    await feed.finishing;
    await feed.queue;
  })();
  if (!(await within(sent, SIGN_OUT_SEND_MS))) cutOff(feed, ending, false);
  await within(sent, SIGN_OUT_GRACE_MS);
  updateLive(feed, (c) => ({ ...c, segments: c.segments.map((s) => (s.state === 'uploading' ? { ...s, state: 'failed' as const } : s)) }));
  if (ending.storeMessage && ending.sync) await within(ending.sync.finish(), SIGN_OUT_GRACE_MS);
  ending.storeMessage = false;
  ending.sync?.stop();
  chatPort.setActive(feed.chatId, feed.seq, false);
  forgetFeed(feed);
}

