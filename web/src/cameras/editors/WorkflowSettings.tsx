// The rules form of one workflow. Every change hands on the whole config
// with the changed keys replaced.

import { CheckboxRow, chipButton, FieldLabel, NumberField } from './fields';
import { ScheduleEditor } from './ScheduleEditor';
import { PlateListsEditor } from './PlateListsEditor';
import { HAZARD_KINDS, HAZARD_LABELS } from '../workflows';
import { toggleInList, type PlateList, type Schedule } from '../rules';

type Config = Record<string, unknown>;

const num = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const bool = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);
const list = <T,>(v: unknown, fallback: T[]): T[] => (Array.isArray(v) ? (v as T[]) : fallback);

const INTRUSION_CLASSES = [
  { value: 'person', label: 'People' },
  { value: 'vehicle', label: 'Vehicles' },
  { value: 'animal', label: 'Animals' },
];

const SENSITIVITIES = ['low', 'normal', 'high'];

/** Workflows whose rules are one number. */
const SINGLE_NUMBER: Record<string, { key: string; label: string; fallback: number; max: number; suffix: string }> = {
  abandoned_object: { key: 'minutes', label: 'Alert when a bag is left alone for', fallback: 2, max: 1440, suffix: 'minutes' },
  loitering: { key: 'minutes', label: 'Alert when someone stays longer than', fallback: 5, max: 1440, suffix: 'minutes' },
  crowd: { key: 'maxPeople', label: 'Alert when there are more than', fallback: 10, max: 500, suffix: 'people' },
};

export function WorkflowSettings({
  workflow,
  config,
  onChange,
}: {
  workflow: string;
  config: Config;
  onChange: (config: Config) => void;
}) {
  const set = (changed: Config) => onChange({ ...config, ...changed });

  const single = SINGLE_NUMBER[workflow];
  if (single) {
    return (
      <NumberField
        label={single.label}
        value={num(config[single.key], single.fallback)}
        min={1}
        max={single.max}
        suffix={single.suffix}
        onChange={(v) => set({ [single.key]: v })}
      />
    );
  }

  switch (workflow) {
    case 'illegal_parking':
      return (
        <div className="flex flex-col gap-4">
          <FieldLabel>Vehicle lists</FieldLabel>
          <PlateListsEditor
            authorized={list<string>(config.authorizedPlates, [])}
            lists={list<PlateList>(config.plateLists, [])}
            onChange={({ authorized, lists }) => set({ authorizedPlates: authorized, plateLists: lists })}
          />
          <NumberField
            label="Report after it's parked for"
            value={num(config.graceMin, 10)}
            min={0}
            max={1440}
            suffix="minutes"
            onChange={(v) => set({ graceMin: v })}
          />
        </div>
      );
    case 'unauthorized_access':
      return (
        <div className="flex flex-col gap-3">
          <ScheduleEditor schedule={config.schedule as Schedule} onChange={(schedule) => set({ schedule })} />
          <CheckboxRow
            label="Alert on people who aren't staff"
            hint="Watchlist matches always alert, at any hour."
            checked={bool(config.alertUnknown, true)}
            onChange={(v) => set({ alertUnknown: v })}
          />
          <CheckboxRow
            label="Alert when a face can't be seen"
            hint="Someone facing away can't be checked against your lists."
            checked={bool(config.alertUnverified, true)}
            onChange={(v) => set({ alertUnverified: v })}
          />
        </div>
      );
    case 'ppe': {
      const require = { helmet: true, vest: true, gloves: false, ...((config.require as object) ?? {}) } as Record<
        'helmet' | 'vest' | 'gloves',
        boolean
      >;
      const setGear = (key: 'helmet' | 'vest' | 'gloves', v: boolean) => set({ require: { ...require, [key]: v } });
      return (
        <div className="flex flex-col gap-1">
          <FieldLabel>Everyone in the area must wear</FieldLabel>
          <CheckboxRow label="Helmet" checked={require.helmet} onChange={(v) => setGear('helmet', v)} />
          <CheckboxRow label="Hi-vis vest" checked={require.vest} onChange={(v) => setGear('vest', v)} />
          <CheckboxRow
            label="Gloves"
            hint="Hands are often out of view, so this is best on close-up cameras."
            checked={require.gloves}
            onChange={(v) => setGear('gloves', v)}
          />
        </div>
      );
    }
    case 'traffic_helmet':
      return (
        <CheckboxRow
          label="Also alert on triple riding"
          hint="Three or more people on one two-wheeler."
          checked={bool(config.tripleRiding, true)}
          onChange={(v) => set({ tripleRiding: v })}
        />
      );
    case 'intrusion': {
      const classes = list<string>(config.classes, ['person']);
      return (
        <div className="flex flex-col gap-3">
          <div className="flex flex-col gap-1">
            <FieldLabel>Alert on</FieldLabel>
            {INTRUSION_CLASSES.map((c) => (
              <CheckboxRow
                key={c.value}
                label={c.label}
                checked={classes.includes(c.value)}
                onChange={(v) => {
                  const next = toggleInList(classes, c.value, v);
                  if (next !== classes) set({ classes: next });
                }}
              />
            ))}
          </div>
          <ScheduleEditor schedule={config.schedule as Schedule} onChange={(schedule) => set({ schedule })} />
        </div>
      );
    }
    case 'hazards': {
      const hazards = list<string>(config.hazards, [...HAZARD_KINDS]);
      const sensitivity = typeof config.sensitivity === 'string' ? config.sensitivity : 'normal';
      return (
        <div className="flex flex-col gap-3">
          <div className="flex flex-col gap-1">
            <FieldLabel>Watch for</FieldLabel>
            {HAZARD_KINDS.map((kind, i) => (
              <CheckboxRow
                key={kind}
                label={HAZARD_LABELS[i]}
                checked={hazards.includes(kind)}
                onChange={(v) => {
                  const next = toggleInList(hazards, kind, v);
                  if (next !== hazards) set({ hazards: next });
                }}
              />
            ))}
          </div>
          <div className="flex flex-col gap-2">
            <FieldLabel>Sensitivity</FieldLabel>
            <div className="flex gap-2" role="radiogroup" aria-label="Sensitivity">
              {SENSITIVITIES.map((level) => (
                <button
                  key={level}
                  type="button"
                  role="radio"
                  aria-checked={sensitivity === level}
                  className={chipButton(sensitivity === level)}
                  onClick={() => set({ sensitivity: level })}
                >
                  {level[0].toUpperCase() + level.slice(1)}
                </button>
              ))}
            </div>
            <p className="text-xs text-muted">Higher catches more, with more false alarms.</p>
          </div>
        </div>
      );
    }
    default:
      return (
        <p className="text-sm text-muted">
          No settings needed. You&apos;ll get an alert when someone appears to be lying on the floor for a few seconds.
        </p>
      );
  }
}
