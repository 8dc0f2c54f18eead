// The two forms the chat screen opens in its side panel: search filters and
// the report form.

import { useState } from 'react';
import { FileText, SlidersHorizontal } from 'lucide-react';
import { Button } from '../components/Button';
import { FormSection, PanelFooter } from '../components/SidePanel';
import { formatTime } from '../videos/videos';
import { sendMessage } from './ask';
import { buildFilters, readFilterRange, type SearchFilters } from './filters';
import { reportFocusText, type ReportKind } from './intents';
import type { TargetVideo } from './targets';

const FIELD =
  'h-10 w-full rounded-xl border border-line-strong bg-surface px-3 text-sm text-ink outline-none transition placeholder:text-muted/70 focus:border-ink/40 focus:ring-4 focus:ring-accent/10';

function VideoSelect({
  videos,
  value,
  onChange,
  allLabel,
}: {
  videos: TargetVideo[];
  value: string;
  onChange: (videoId: string) => void;
  allLabel?: string;
}) {
  return (
    <select aria-label="Video" value={value} onChange={(e) => onChange(e.target.value)} className={FIELD}>
      {allLabel && <option value="">{allLabel}</option>}
      {videos.map((v) => (
        <option key={v.videoId} value={v.videoId}>
          {v.fileName}
        </option>
      ))}
    </select>
  );
}

export function SearchFiltersForm({
  videos,
  filters,
  apply,
}: {
  videos: TargetVideo[];
  filters: SearchFilters;
  apply: (filters: SearchFilters) => void;
}) {
  const [videoId, setVideoId] = useState(filters.videoId ?? '');
  const [percent, setPercent] = useState(Math.round((filters.minScore ?? 0) * 100));
  const [start, setStart] = useState(filters.fromSec !== undefined ? formatTime(filters.fromSec) : '');
  const [end, setEnd] = useState(filters.toSec !== undefined ? formatTime(filters.toSec) : '');
  const range = readFilterRange(start, end);

  return (
    <div className="flex min-h-full flex-col">
      {videos.length > 1 && (
        <FormSection title="Video">
          <VideoSelect videos={videos} value={videoId} onChange={setVideoId} allLabel="All videos in this chat" />
        </FormSection>
      )}
      <FormSection title="Minimum match" aside={percent === 0 ? 'Any' : `${percent}%`} hint="Hide weaker matches.">
        <input
          type="range"
          aria-label="Minimum match"
          min={0}
          max={90}
          step={5}
          value={percent}
          onChange={(e) => setPercent(Number(e.target.value))}
          className="w-full accent-[var(--accent)]"
        />
      </FormSection>
      <FormSection title="Time range" hint="Search only part of the video, written as m:ss.">
        <div className="grid grid-cols-2 gap-3">
          <input aria-label="Start" placeholder="Start 0:00" value={start} onChange={(e) => setStart(e.target.value)} className={FIELD} />
          <input aria-label="End" placeholder="End" value={end} onChange={(e) => setEnd(e.target.value)} className={FIELD} />
        </div>
        {!range.ok && (
          <p role="alert" className="text-sm text-accent">
            Use m:ss, and make the end later than the start.
          </p>
        )}
      </FormSection>
      <div className="flex-1" />
      <PanelFooter>
        <Button variant="ghost" onClick={() => apply({})}>
          Clear
        </Button>
        <Button
          variant="primary"
          disabled={!range.ok}
          icon={<SlidersHorizontal className="size-3.5" aria-hidden />}
          onClick={() => range.ok && apply(buildFilters(videoId, percent, range))}
        >
          Apply filters
        </Button>
      </PanelFooter>
    </div>
  );
}

export const REPORT_TYPES: Array<{ id: ReportKind; label: string; hint: string }> = [
  { id: 'general', label: 'General', hint: 'Overview and key events' },
  { id: 'safety', label: 'Safety', hint: 'Hazards, PPE, near-misses' },
  { id: 'incident', label: 'Incident', hint: 'What happened and who' },
  { id: 'shift', label: 'End of shift', hint: 'Activity and handover' },
];

export const MAX_FOCUS = 400;

export function ReportComposer({
  chatId,
  videos,
  started,
}: {
  chatId: string;
  videos: TargetVideo[];
  started: () => void;
}) {
  const [kind, setKind] = useState<ReportKind>('general');
  const [videoId, setVideoId] = useState(videos.at(-1)?.videoId ?? '');
  const [focus, setFocus] = useState('');
  const [error, setError] = useState<string | null>(null);

  const generate = () => {
    const refusal = sendMessage(chatId, reportFocusText(kind, focus), 'report', { videoId: videoId || undefined });
    if (refusal) setError(refusal);
    else started();
  };

  return (
    <div className="flex min-h-full flex-col">
      <FormSection title="Report type">
        <div role="radiogroup" aria-label="Report type" className="grid grid-cols-2 gap-2">
          {REPORT_TYPES.map((t) => {
            const on = kind === t.id;
            return (
              <button
                key={t.id}
                type="button"
                role="radio"
                aria-checked={on}
                onClick={() => setKind(t.id)}
                className={`flex flex-col items-start gap-0.5 rounded-xl border px-3 py-2.5 text-left transition ${
                  on ? 'border-accent bg-accent/[0.06] ring-4 ring-accent/10' : 'border-line-strong bg-surface hover:border-ink/30'
                }`}
              >
                <span className={`text-sm font-semibold ${on ? 'text-accent' : 'text-ink'}`}>{t.label}</span>
                <span className="text-xs text-muted">{t.hint}</span>
              </button>
            );
          })}
        </div>
      </FormSection>
      {videos.length > 1 && (
        <FormSection title="Video">
          <VideoSelect videos={videos} value={videoId} onChange={setVideoId} />
        </FormSection>
      )}
      <FormSection title="Focus" aside="Optional" hint="For example: the loading dock between 2:00 and 4:30.">
        <textarea
          aria-label="Focus"
          rows={3}
          maxLength={MAX_FOCUS}
          value={focus}
          onChange={(e) => setFocus(e.target.value)}
          className={`${FIELD} h-auto resize-none py-2.5 leading-relaxed`}
        />
      </FormSection>
      {error && (
        <p role="alert" className="px-5 text-sm text-accent">
          {error}
        </p>
      )}
      <div className="flex-1" />
      <PanelFooter>
        <Button variant="primary" icon={<FileText className="size-3.5" aria-hidden />} onClick={generate}>
          Generate report
        </Button>
      </PanelFooter>
    </div>
  );
}
