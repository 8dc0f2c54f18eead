import { useRef, useState } from 'react';
import { ImagePlus, X } from 'lucide-react';
import { isAlertList, personListLabel } from '../workflows';
import {
  nameFromFileName,
  newPersonList,
  offeredPersonLists,
  PEOPLE_MAX,
  personListNote,
  pickPeoplePhotos,
} from '../rules';
import { inputClass, primaryButton, PhotoInput, readFileAsDataUrl, smallButton } from './fields';
import { ListTabs, NewListForm } from './lists';
import { IconButton } from '../../components/IconButton';

export interface PersonEntry {
  key: string;
  name: string;
  list: string;
  photo?: string;
  photos?: number;
}

interface Pending {
  id: number;
  name: string;
  image: string;
  list: string;
}

let nextPending = 1;

export function PeopleEditor({
  people,
  onAdd,
  onRemove,
  max = PEOPLE_MAX,
}: {
  people: PersonEntry[];
  onAdd: (people: Array<{ name: string; image: string; list: string }>) => Promise<string | null>;
  onRemove: (key: string) => void;
  max?: number;
}) {
  const [created, setCreated] = useState<string[]>([]);
  const [chosen, setChosen] = useState('staff');
  const [creating, setCreating] = useState<{ name: string; alert: boolean } | null>(null);
  const [pending, setPending] = useState<Pending[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const pickerRef = useRef<HTMLInputElement>(null);

  const offered = offeredPersonLists(people, created);
  const list = offered.includes(chosen) ? chosen : 'staff';
  const label = personListLabel(list);
  const room = Math.max(0, max - people.length - pending.length);
  const counts = (tag: string) => people.filter((p) => (p.list || 'staff') === tag).length;

  const create = () => {
    if (!creating) return;
    const made = newPersonList(creating.name, creating.alert, offered);
    if ('error' in made) {
      setMessage(made.error);
      return;
    }
    setCreated((c) => [...c, made.tag]);
    setChosen(made.tag);
    setCreating(null);
    setMessage(null);
  };

  const pick = async (files: File[]) => {
    const { taken, message: skipped } = pickPeoplePhotos(files, room, max);
    const rows: Pending[] = [];
    let unreadable = 0;
    for (const f of taken) {
      try {
        rows.push({ id: nextPending++, name: nameFromFileName(f.name), image: await readFileAsDataUrl(f), list });
      } catch {
        unreadable += 1;
      }
    }
    setPending((p) => [...p, ...rows]);
    setMessage(unreadable > 0 ? "Couldn't read the photo" : skipped);
  };

  const save = async () => {
    if (pending.some((p) => !p.name.trim())) {
      setMessage('Give everyone a name first.');
      return;
    }
    setSaving(true);
    setMessage(null);
    const answer = await onAdd(pending.map((p) => ({ name: p.name.trim(), image: p.image, list: p.list })));
    setSaving(false);
    if (answer) setMessage(answer);
    else setPending([]);
  };

  const shown = people.filter((p) => (p.list || 'staff') === list);

  return (
    <div className="flex flex-col gap-3">
      <ListTabs
        label="People lists"
        tabs={offered.map((tag) => ({ key: tag, label: personListLabel(tag), count: counts(tag) }))}
        chosen={list}
        creating={Boolean(creating)}
        onChoose={(tag) => {
          setChosen(tag);
          setCreating(null);
          setMessage(null);
        }}
        onNew={() => {
          setCreating({ name: '', alert: false });
          setMessage(null);
        }}
      />

      {creating ? (
        <NewListForm
          draft={creating}
          onChange={setCreating}
          placeholder="List name, e.g. Contractors"
          choices={[
            { alert: false, label: 'Allowed' },
            { alert: true, label: 'Alert when seen' },
          ]}
          note={creating.alert ? 'Like the watchlist: alerts at any hour.' : 'Like staff: not reported as strangers.'}
          canCreate
          onCancel={() => setCreating(null)}
          onCreate={create}
        />
      ) : (
        <>
          <p className="text-sm text-muted">{personListNote(list)}</p>
          <div>
            <button
              type="button"
              className={smallButton}
              disabled={room === 0 || saving}
              onClick={() => pickerRef.current?.click()}
            >
              <ImagePlus className="size-4" aria-hidden />
              {pending.length > 0 ? 'Add more photos' : `Add photos to ${label}`}
            </button>
            <PhotoInput inputRef={pickerRef} testId="people-photos" onPick={(files) => void pick(files)} />
          </div>
        </>
      )}

      {pending.length > 0 && (
        <div className="flex flex-col gap-2">
          <ul className="flex flex-col gap-2">
            {pending.map((row) => (
              <li key={row.id} className="flex items-center gap-2">
                <img src={row.image} alt="" className="size-10 shrink-0 rounded-lg object-cover" />
                <input
                  aria-label="Name"
                  value={row.name}
                  maxLength={60}
                  placeholder="Name"
                  onChange={(e) =>
                    setPending((ps) => ps.map((p) => (p.id === row.id ? { ...p, name: e.target.value } : p)))
                  }
                  className={`${inputClass} min-w-0 flex-1`}
                />
                <select
                  aria-label="List"
                  value={row.list}
                  onChange={(e) =>
                    setPending((ps) => ps.map((p) => (p.id === row.id ? { ...p, list: e.target.value } : p)))
                  }
                  className={`${inputClass} w-32`}
                >
                  {offered.map((tag) => (
                    <option key={tag} value={tag}>
                      {personListLabel(tag)}
                    </option>
                  ))}
                </select>
                <IconButton
                  label="Remove"
                  icon={X}
                  variant="row"
                  onClick={() => setPending((ps) => ps.filter((p) => p.id !== row.id))}
                />
              </li>
            ))}
          </ul>
          <button type="button" className={`${primaryButton} self-start`} disabled={saving} onClick={() => void save()}>
            Add {pending.length} {pending.length === 1 ? 'person' : 'people'}
          </button>
        </div>
      )}

      {message && (
        <p role="status" className="text-sm text-accent">
          {message}
        </p>
      )}

      {!creating && shown.length > 0 && (
        <ul className="flex flex-wrap gap-2" aria-label={`People on ${label}`}>
          {shown.map((p) => (
            <li
              key={p.key}
              className={`inline-flex h-9 items-center gap-2 rounded-full border bg-surface pl-1 pr-1 text-sm text-ink ${
                isAlertList(p.list) ? 'border-accent/40' : 'border-line'
              }`}
            >
              {p.photo ? (
                <img src={p.photo} alt="" className="size-7 rounded-full object-cover" />
              ) : (
                <span className="grid size-7 place-items-center rounded-full bg-surface-sunken text-xs font-semibold">
                  {p.name.slice(0, 1).toUpperCase()}
                </span>
              )}
              <span>{p.name}</span>
              {(p.photos ?? 0) > 1 && <span className="text-muted">· {p.photos}</span>}
              <IconButton label={`Remove ${p.name}`} icon={X} variant="row" onClick={() => onRemove(p.key)} />
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
