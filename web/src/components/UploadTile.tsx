import { Film, X } from 'lucide-react';
import { IconButton } from './IconButton';

const R = 17;
const CIRC = 2 * Math.PI * R;

export function UploadTile({
  name,
  thumbnail,
  progress,
  saving,
  onRemove,
  removeLabel = 'Remove',
  alwaysShowRemove,
}: {
  name: string;
  thumbnail?: string | null;
  progress?: number;
  saving?: boolean;
  onRemove?: () => void;
  removeLabel?: string;
  alwaysShowRemove?: boolean;
}) {
  const pct = progress === undefined ? null : Math.max(0, Math.min(100, Math.round(progress)));
  return (
    <div className="group relative size-[104px] shrink-0 overflow-hidden rounded-xl border border-line bg-surface-sunken">
      {thumbnail ? (
        <img src={thumbnail} alt="" className="absolute inset-0 h-full w-full object-cover" />
      ) : (
        <div className="absolute inset-0 grid place-items-center text-muted">
          <Film className="size-6" aria-hidden />
        </div>
      )}
      {pct !== null && (
        <div className="absolute inset-0 grid place-items-center bg-ink/35">
          <div
            role="progressbar"
            aria-label="Upload progress"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={pct}
            className="flex size-[68px] flex-col items-center justify-center gap-0.5 rounded-full bg-black/65"
          >
            <svg viewBox="0 0 40 40" className="size-9 -rotate-90">
              <circle cx="20" cy="20" r={R} stroke="white" strokeOpacity="0.3" strokeWidth="3" fill="none" />
              <circle
                cx="20"
                cy="20"
                r={R}
                stroke="white"
                strokeWidth="3"
                fill="none"
                strokeLinecap="round"
                strokeDasharray={CIRC}
                strokeDashoffset={CIRC * (1 - pct / 100)}
              />
            </svg>
            <span className="text-[11px] font-semibold leading-none text-white tabular-nums">{saving ? 'Saving' : `${pct}%`}</span>
          </div>
        </div>
      )}
      <div className="absolute inset-x-0 bottom-0 bg-gradient-to-t from-black/70 to-transparent px-2 pb-1.5 pt-5">
        <p className="truncate text-[11px] font-medium text-white">{name}</p>
      </div>
      {onRemove && (
        <IconButton
          label={removeLabel}
          icon={X}
          variant="overlay"
          tone="onDark"
          iconClassName="size-3.5"
          onClick={onRemove}
          className={`absolute right-1.5 top-1.5 ${alwaysShowRemove ? '' : 'opacity-0 group-hover:opacity-100 focus:opacity-100'}`}
        />
      )}
    </div>
  );
}
