import { useCallback, useEffect, useRef, useState } from 'react';
import {
  apiFetch,
  getStatus,
  loadLocalVideos,
  onAuthRequired,
  reloadIntentionally,
  setWebsiteOrigin,
  signIn,
  signOut,
  type Status,
} from '../bridge/nativeBridge';
import { disableTelemetry, enableTelemetry, flushTelemetry, track } from '../telemetry/telemetry';
import { setAccount, setSignOutHandler } from '../session/accountStore';
import { navigate, setRefreshHandler } from '../session/router';
import { SignInScreen } from './SignInScreen';
import { UpdateBanner } from '../slots/UpdateBanner';
import type { Account } from '../session/account';
import { useNativeEvent } from '../bridge/useNativeEvent';
import { loadOnce } from '../session/lazyPart';
import { START_FAILED } from './startTexts';

type Phase = 'starting' | 'loading' | 'signing-in' | 'signing-out' | 'signed-out' | 'error' | 'ready';

export { START_FAILED } from './startTexts';
export const WORKSPACE_FAILED = "Couldn't load your workspace.";
export const UNREACHABLE = 'Velmora could not be reached. Check your connection.';
export const SIGN_IN_UNFINISHED = "Sign-in didn't finish.";
export const SIGN_IN_FAILED = 'Sign-in failed. Please try again.';

// The signed-in window's script, loaded while its account is asked for; the
// workspace shows once both have come.
const signedInPart = loadOnce(() => import('./signedIn'));

/**
 * Ends the signed-in activities; none runs before the signed-in part has loaded. `signingOut`:
 * the session stays valid until its last writes are done.
 */
function endSignedInSession(signingOut: boolean) {
  signedInPart.loaded()?.endSignedInSession(signingOut);
}

/** What the ended session still finishes (a live feed's end), null when nothing; bounded by its own limit. */
function lastSessionWrites(): Promise<void> | null {
  return signedInPart.loaded()?.lastSessionWrites() ?? null;
}

/** Log out waits this long at most for the last telemetry batch. */
const SIGN_OUT_FLUSH_LIMIT_MS = 2_000;

export function App() {
  const [phase, setPhase] = useState<Phase>('starting');
  const [account, setAccountState] = useState<Account | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [finishingLive, setFinishingLive] = useState(false);
  const lastStatus = useRef<Status | null>(null);
  const phaseRef = useRef<Phase>('starting');
  // Each sign-out or lost session starts a new generation; an account answer
  // that belongs to an older one changes nothing.
  const generation = useRef(0);

  const go = useCallback((next: Phase, signingOut = false) => {
    // Leaving "ready" stops every signed-in activity: polls, writes, uploads.
    if (phaseRef.current === 'ready' && next !== 'ready') endSignedInSession(signingOut);
    phaseRef.current = next;
    setPhase(next);
  }, []);

  const loadAccount = useCallback(
    async (quiet: boolean) => {
      const gen = generation.current;
      if (!quiet) go('loading');
      try {
        const res = await apiFetch('/api/desktop/account', { method: 'POST', body: '{}' });
        if (gen !== generation.current) return;
        if (res.status === 401) {
          setAccountState(null);
          setAccount(null);
          go('signed-out');
          return;
        }
        let data: unknown = null;
        try {
          data = await res.json();
        } catch {
          data = null;
        }
        if (gen !== generation.current) return;
        const body = data as Partial<Account> & { error?: unknown };
        if (!res.ok || !body || typeof body !== 'object' || !body.summary) {
          throw new Error(typeof body?.error === 'string' && body.error ? body.error : WORKSPACE_FAILED);
        }
        const next = body as Account;
        await signedInPart.get();
        if (gen !== generation.current) return;
        setAccountState(next);
        setAccount({ ...next });
        go('ready');
      } catch (err) {
        if (quiet || gen !== generation.current) return;
        setError(err instanceof Error ? err.message : UNREACHABLE);
        go('error');
      }
    },
    [go],
  );

  const signedIn = useCallback(
    async (status: Status) => {
      const gen = generation.current;
      lastStatus.current = status;
      signedInPart.get().catch(() => undefined);
      setWebsiteOrigin(status.origin);
      enableTelemetry({ app_version: status.version, platform: status.platform });
      track('app_opened');
      await loadLocalVideos();
      if (gen !== generation.current) return;
      await loadAccount(false);
    },
    [loadAccount],
  );

  // Start, once.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    getStatus().then(
      (status) => {
        setWebsiteOrigin(status.origin);
        if (status.signed_in) void signedIn(status);
        else go('signed-out');
      },
      () => {
        setError(START_FAILED);
        go('error');
      },
    );
  }, [go, signedIn]);

  const handleSignIn = useCallback(async () => {
    setError(null);
    go('signing-in');
    try {
      const status = await signIn();
      if (!status || !status.signed_in) throw new Error(SIGN_IN_UNFINISHED);
      await signedIn(status);
    } catch (err) {
      setError(typeof err === 'string' ? err : err instanceof Error ? err.message : SIGN_IN_FAILED);
      go('signed-out');
    }
  }, [go, signedIn]);

  const handleSignOut = useCallback(async () => {
    generation.current += 1;
    // Nothing of this session may reach the service while signing out, nor stay on screen
    // (its pictures would be asked for with the token being revoked).
    if (phaseRef.current === 'ready') go('signing-out', true);
    else endSignedInSession(true);
    // A live feed finishes first (its last piece stored, sent and registered): nothing of
    // it may reach the service once the session is signed out.
    const live = lastSessionWrites();
    if (live) setFinishingLive(true);
    await Promise.all([
      Promise.race([
        flushTelemetry().catch(() => undefined),
        new Promise<void>((resolve) => setTimeout(resolve, SIGN_OUT_FLUSH_LIMIT_MS)),
      ]),
      live,
    ]);
    setFinishingLive(false);
    disableTelemetry();
    try {
      await signOut();
    } catch {
      // The session is gone on our side either way.
    }
    setAccountState(null);
    setAccount(null);
    navigate('/dashboard');
    go('signed-out');
  }, [go]);

  useNativeEvent(onAuthRequired, () => {
    generation.current += 1;
    // A log out still finishing a live feed sends nothing more of it.
    if (phaseRef.current !== 'ready') signedInPart.loaded()?.sessionLost();
    disableTelemetry();
    setAccountState(null);
    setAccount(null);
    go('signed-out');
  });

  useEffect(() => {
    setRefreshHandler(() => void loadAccount(true));
    setSignOutHandler(() => void handleSignOut());
    return () => {
      setRefreshHandler(null);
      setSignOutHandler(null);
    };
  }, [loadAccount, handleSignOut]);

  useEffect(() => {
    const onHide = () => void flushTelemetry();
    window.addEventListener('pagehide', onHide);
    return () => window.removeEventListener('pagehide', onHide);
  }, []);

  const retry = useCallback(() => {
    if (lastStatus.current) void loadAccount(false);
    else reloadIntentionally();
  }, [loadAccount]);

  const signInScreen = (
    <SignInScreen
      phase={phase === 'ready' ? 'loading' : phase}
      error={error}
      finishingLive={finishingLive}
      onSignIn={() => void handleSignIn()}
      onRetry={retry}
    />
  );
  const workspace = signedInPart.loaded();
  if (phase === 'ready' && account && workspace) {
    const { AppRoutes, CrashReportDialog } = workspace;
    return (
      <>
        <AppRoutes account={account} />
        <CrashReportDialog />
        {/* One banner across signing in and out: the same key keeps it, and an install it runs. */}
        <UpdateBanner key="update-banner" />
      </>
    );
  }
  return (
    <>
      <UpdateBanner key="update-banner" />
      {signInScreen}
    </>
  );
}
