import { useId } from 'react';
import { chipButton, FieldLabel, inputClass } from './fields';
import { hoursSchedule, type Schedule } from '../rules';

export function ScheduleEditor({
  schedule,
  onChange,
}: {
  schedule: Schedule | undefined | null;
  onChange: (schedule: Schedule) => void;
}) {
  const current: Schedule = schedule && schedule.mode === 'hours' ? schedule : { mode: 'always' };
  const fromId = useId();
  const toId = useId();
  return (
    <div className="flex flex-col gap-2">
      <FieldLabel>When to watch</FieldLabel>
      <div className="flex gap-2" role="group" aria-label="When to watch">
        <button
          type="button"
          aria-pressed={current.mode === 'always'}
          className={chipButton(current.mode === 'always')}
          onClick={() => onChange({ mode: 'always' })}
        >
          Always
        </button>
        <button
          type="button"
          aria-pressed={current.mode === 'hours'}
          className={chipButton(current.mode === 'hours')}
          onClick={() => onChange(hoursSchedule())}
        >
          Set hours
        </button>
      </div>
      {current.mode === 'hours' && (
        <div className="flex flex-wrap items-center gap-2 text-sm text-ink">
          <label htmlFor={fromId}>From</label>
          <input
            id={fromId}
            type="time"
            value={current.from}
            onChange={(e) => onChange({ ...current, from: e.target.value })}
            className={inputClass}
          />
          <label htmlFor={toId}>to</label>
          <input
            id={toId}
            type="time"
            value={current.to}
            onChange={(e) => onChange({ ...current, to: e.target.value })}
            className={inputClass}
          />
          <span className="text-muted">({current.tz})</span>
        </div>
      )}
    </div>
  );
}
