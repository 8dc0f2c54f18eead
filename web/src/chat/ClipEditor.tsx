import { useState } from 'react';
import { Download, Eye, MessageSquarePlus } from 'lucide-react';
import type { Moment } from '../chats/types';
import { addClipToChat } from '../asking/ask';
import { Button } from '../components/Button';
import { FormSection, PanelFooter } from '../components/SidePanel';
import { Spinner } from '../components/Spinner';
import { clipRange } from '../videos/clipRange';
import { clipPlayerRef } from '../videos/Clips';
import { clipUrl, downloadClip } from '../videos/media';
import { formatRange, formatTime } from '../videos/videos';

const FIELD =
  'h-10 w-full rounded-xl border border-line-strong bg-surface px-3 font-mono text-sm text-ink outline-none transition focus:border-ink/40 focus:ring-4 focus:ring-accent/10';

export function ClipEditor({ chatId, moment, done }: { chatId: string; moment: Moment; done: () => void }) {
  const [start, setStart] = useState(formatTime(moment.startSec));
  const [end, setEnd] = useState(formatTime(moment.endSec));
  // Each press of Preview is a new attempt with a video element of its own, so the same range
  // can be asked for again after it failed to load.
  const [preview, setPreview] = useState<{ moment: Moment; attempt: number } | null>(null);
  const [previewState, setPreviewState] = useState<'loading' | 'ready' | 'failed'>('loading');
  const range = clipRange(start, end);
  const edited: Moment | null = range.ok ? { ...moment, startSec: range.startSec, endSec: range.endSec } : null;

  const edit = (set: (v: string) => void) => (e: React.ChangeEvent<HTMLInputElement>) => {
    set(e.target.value);
    setPreview(null);
  };

  return (
    <div className="flex min-h-full flex-col">
      <FormSection title="Range" hint="Times are minutes and seconds from the start of the video.">
        <div className="grid grid-cols-2 gap-3">
          <label className="flex flex-col gap-1.5 text-xs text-muted">
            Start
            <input value={start} onChange={edit(setStart)} className={FIELD} inputMode="numeric" />
          </label>
          <label className="flex flex-col gap-1.5 text-xs text-muted">
            End
            <input value={end} onChange={edit(setEnd)} className={FIELD} inputMode="numeric" />
          </label>
        </div>
        {!range.ok && (
          <p role="alert" className="text-sm text-accent">
            {range.error}
          </p>
        )}
      </FormSection>
      <FormSection title="Preview">
        <div className="relative aspect-video w-full overflow-hidden rounded-xl bg-ink">
          {preview ? (
            <>
              <video
                key={preview.attempt}
                ref={clipPlayerRef}
                src={clipUrl(preview.moment)}
                controls
                playsInline
                preload="auto"
                onLoadedData={() => setPreviewState('ready')}
                onError={() => setPreviewState('failed')}
                className="absolute inset-0 h-full w-full object-contain"
              />
              {previewState !== 'ready' && (
                <div className="pointer-events-none absolute inset-0 grid place-items-center px-6 text-center text-xs font-medium text-white/80">
                  {previewState === 'failed' ? (
                    "Couldn't load that range."
                  ) : (
                    <span className="flex items-center gap-2">
                      <Spinner className="size-3.5" /> Preparing clip…
                    </span>
                  )}
                </div>
              )}
            </>
          ) : (
            <div className="absolute inset-0 grid place-items-center px-6 text-center text-sm text-white/70">
              Preview the range before you export it.
            </div>
          )}
        </div>
      </FormSection>
      <div className="flex-1" />
      <PanelFooter>
        <Button
          icon={<Eye className="size-3.5" aria-hidden />}
          disabled={!edited}
          onClick={() => {
            if (!edited) return;
            setPreviewState('loading');
            setPreview((p) => ({ moment: edited, attempt: (p?.attempt ?? 0) + 1 }));
          }}
        >
          Preview
        </Button>
        <Button
          icon={<Download className="size-3.5" aria-hidden />}
          disabled={!edited}
          onClick={() => edited && void downloadClip(edited)}
        >
          MP4
        </Button>
        <Button
          variant="primary"
          icon={<MessageSquarePlus className="size-3.5" aria-hidden />}
          disabled={!edited}
          onClick={() => {
            if (!edited) return;
            addClipToChat(chatId, edited, formatRange(edited.startSec, edited.endSec));
            done();
          }}
        >
          Add to chat
        </Button>
      </PanelFooter>
    </div>
  );
}
