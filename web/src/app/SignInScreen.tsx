import { ArrowRight, Globe } from 'lucide-react';
import { Alert } from '../components/Alert';
import { AssetImage } from '../components/AssetImage';
import { HeroBackdrop } from '../components/HeroBackdrop';
import { Spinner } from '../components/Spinner';
import { openWebsite, websiteDomain } from '../bridge/nativeBridge';

export type SignInPhase = 'starting' | 'loading' | 'signing-in' | 'signing-out' | 'signed-out' | 'error';

interface Props {
  phase: SignInPhase;
  error: string | null;
  /** Log out waits for a live feed's last piece. */
  finishingLive?: boolean;
  onSignIn: () => void;
  onRetry: () => void;
}

export const FINISHING_LIVE = 'Finishing the live feed…';

export function SignInScreen({ phase, error, finishingLive = false, onSignIn, onRetry }: Props) {
  const domain = websiteDomain();
  return (
    <main className="relative min-h-full overflow-y-auto bg-background pb-[var(--update-banner-room,0px)]">
      <HeroBackdrop height={340} />
      <div className="relative mx-auto flex w-full max-w-[440px] flex-col items-center px-6 pb-16 pt-[150px] text-center">
        <AssetImage
          src="/velmora-mark-256.png"
          priority
          alt=""
          className="size-[76px] rounded-[22px] shadow-[0_10px_30px_-12px_rgba(17,17,19,0.35)]"
        />
        <h1 className="mt-7 text-[30px] font-semibold leading-tight tracking-tight text-ink">Chat with your videos</h1>
        <p className="mt-3 text-[15px] leading-relaxed text-muted">
          Upload footage from this computer, then search moments, get summaries and build reports.
        </p>

        <div className="mt-9 flex w-full flex-col gap-4">
          {phase === 'starting' && (
            <p className="flex items-center justify-center gap-2 text-sm text-muted" role="status">
              <Spinner /> Starting…
            </p>
          )}
          {phase === 'loading' && (
            <p className="flex items-center justify-center gap-2 text-sm text-muted" role="status">
              <Spinner /> Loading your workspace…
            </p>
          )}
          {phase === 'signing-out' && !finishingLive && (
            <p className="flex items-center justify-center gap-2 text-sm text-muted" role="status">
              <Spinner /> Signing out…
            </p>
          )}
          {finishingLive && (
            <p className="flex items-center justify-center gap-2 text-sm text-muted" role="status">
              <Spinner /> {FINISHING_LIVE}
            </p>
          )}
          {phase === 'signing-in' && (
            <div className="rounded-2xl border border-line bg-surface p-5 text-left shadow-[0_1px_2px_rgba(17,17,19,0.04)]">
              <div className="flex items-center gap-2.5">
                <span className="grid size-8 place-items-center rounded-full bg-accent/10 text-accent">
                  <Globe className="size-4" aria-hidden />
                </span>
                <p className="font-semibold text-ink">Finish signing in in your browser</p>
              </div>
              <p className="mt-3 text-sm leading-relaxed text-muted">
                We opened {domain}. Sign in and choose Continue, then come back here. This window updates by itself.
              </p>
              <div className="mt-4 flex items-center gap-2 text-xs text-muted">
                <Spinner className="size-3.5" /> Waiting for the browser
              </div>
            </div>
          )}
          {phase === 'error' && (
            <>
              {error && <Alert text={error} />}
              <button
                type="button"
                onClick={onRetry}
                className="h-11 w-full rounded-full bg-ink text-sm font-semibold text-white transition hover:bg-ink/85"
              >
                Try again
              </button>
            </>
          )}
          {phase === 'signed-out' && (
            <>
              <button
                type="button"
                onClick={onSignIn}
                className="group flex h-11 w-full items-center justify-center gap-2 rounded-full bg-accent text-sm font-semibold text-white shadow-[0_8px_20px_-10px_rgba(217,72,95,0.8)] transition hover:bg-accent-hover"
              >
                Sign in with Velmora
                <ArrowRight className="size-4 transition group-hover:translate-x-0.5" aria-hidden />
              </button>
              <button
                type="button"
                onClick={() => {
                  openWebsite('/signup').catch(() => undefined);
                }}
                className="text-sm font-medium text-ink underline decoration-line-strong underline-offset-4 hover:decoration-ink"
              >
                New to Velmora? Create a free account
              </button>
              {error && <Alert text={error} />}
              <p className="mt-2 text-xs leading-relaxed text-muted">
                Sign-in happens in your browser. Videos you upload are indexed in Velmora's cloud, the same as on {domain}.
              </p>
            </>
          )}
        </div>
      </div>
    </main>
  );
}
