import { useEffect, useRef, useState } from 'react';
import { ImagePlus, Trash2, X } from 'lucide-react';
import { camerasApi } from '../api';
import {
  addPlateText,
  AUTHORIZED_KEY,
  cleanListName,
  cleanPlates,
  plateListNote,
  plateListRefusal,
  platePhotos,
  platesReadMessage,
  s,
  type PlateList,
} from '../rules';
import { inputClass, PhotoInput, readFileAsDataUrl, smallButton } from './fields';
import { ListTabs, NewListForm } from './lists';
import { IconButton } from '../../components/IconButton';

type Message = { text: string; tone: 'good' | 'bad' | 'info' } | null;

const TONES = { good: 'text-emerald-700', bad: 'text-accent', info: 'text-muted' };

export function PlateListsEditor({
  authorized,
  lists,
  onChange,
}: {
  authorized: string[];
  lists: PlateList[];
  onChange: (next: { authorized: string[]; lists: PlateList[] }) => void;
}) {
  const [chosen, setChosen] = useState<string>(AUTHORIZED_KEY);
  const [text, setText] = useState('');
  const [message, setMessage] = useState<Message>(null);
  const [creating, setCreating] = useState<{ name: string; alert: boolean } | null>(null);
  const [reading, setReading] = useState(false);
  const pickerRef = useRef<HTMLInputElement>(null);
  // Reading photos takes a while: what it adds goes into the lists as they are when it ends,
  // through the handler of that moment, so edits made meanwhile (here or in the rest of the
  // form) are kept.
  const latest = useRef({ authorized, lists, onChange });
  useEffect(() => {
    latest.current = { authorized, lists, onChange };
  });

  const currentList = chosen === AUTHORIZED_KEY ? null : (lists.find((l) => l.name === chosen) ?? null);
  const key = currentList ? currentList.name : AUTHORIZED_KEY;
  const plates = currentList ? currentList.plates : authorized;
  const listLabel = currentList ? currentList.name : 'Authorized';

  const setPlates = (next: string[], target = key) => {
    const clean = cleanPlates(next);
    if (target === AUTHORIZED_KEY) onChange({ authorized: clean, lists });
    else onChange({ authorized, lists: lists.map((l) => (l.name === target ? { ...l, plates: clean } : l)) });
  };

  const addText = (value: string): number => {
    const { plates: next, added } = addPlateText(plates, value);
    if (added > 0) setPlates(next);
    return added;
  };

  const choose = (name: string) => {
    setChosen(name);
    setCreating(null);
    setMessage(null);
  };

  const create = () => {
    if (!creating) return;
    const name = cleanListName(creating.name);
    if (!name) return;
    const refusal = plateListRefusal(name, lists);
    if (refusal) {
      setMessage({ text: refusal, tone: 'bad' });
      return;
    }
    onChange({ authorized, lists: [...lists, { name, alert: creating.alert, plates: [] }] });
    setChosen(name);
    setCreating(null);
    setMessage(null);
  };

  const readPhotos = async (files: File[]) => {
    const taken = platePhotos(files);
    if (taken.length === 0) {
      setMessage({ text: 'Use JPEG or PNG photos up to 8 MB.', tone: 'bad' });
      return;
    }
    setReading(true);
    const target = key;
    const read: string[] = [];
    let failed = 0;
    for (let i = 0; i < taken.length; i++) {
      setMessage({ text: `Reading ${i + 1} of ${taken.length}…`, tone: 'info' });
      try {
        const res = await camerasApi.readPlates(await readFileAsDataUrl(taken[i]));
        const found = res.ok && Array.isArray(res.data?.plates) ? res.data.plates : null;
        if (found) read.push(...found.filter((p): p is string => typeof p === 'string'));
        else failed += 1;
      } catch {
        failed += 1;
      }
    }
    setReading(false);
    const now = latest.current;
    const have = target === AUTHORIZED_KEY ? now.authorized : now.lists.find((l) => l.name === target)?.plates;
    // A list deleted meanwhile gets nothing.
    const { plates: next, added } = have ? addPlateText(have, read.join('\n')) : { plates: [], added: 0 };
    if (added > 0) {
      const clean = cleanPlates(next);
      if (target === AUTHORIZED_KEY) now.onChange({ authorized: clean, lists: now.lists });
      else
        now.onChange({
          authorized: now.authorized,
          lists: now.lists.map((l) => (l.name === target ? { ...l, plates: clean } : l)),
        });
    }
    const readCount = read.length;
    setMessage({
      text: platesReadMessage({ read: readCount, added, list: listLabel, failed, sent: taken.length }),
      tone: readCount > 0 ? 'good' : 'bad',
    });
  };

  const tabs = [
    { key: AUTHORIZED_KEY, label: 'Authorized', count: authorized.length },
    ...lists.map((l) => ({ key: l.name, label: l.name, count: l.plates.length })),
  ];

  return (
    <div className="flex flex-col gap-3">
      <ListTabs
        label="Vehicle lists"
        tabs={tabs}
        chosen={key}
        creating={Boolean(creating)}
        onChoose={choose}
        onNew={() => {
          setCreating({ name: '', alert: true });
          setMessage(null);
        }}
      />

      {creating ? (
        <NewListForm
          draft={creating}
          onChange={setCreating}
          placeholder="List name, e.g. Blocked vehicles"
          choices={[
            { alert: true, label: 'Alert when seen' },
            { alert: false, label: 'Allowed' },
          ]}
          canCreate={Boolean(creating.name.trim())}
          onCancel={() => setCreating(null)}
          onCreate={create}
        />
      ) : (
        <>
          <p className="text-sm text-muted">{plateListNote(currentList)}</p>
          <div className="flex gap-2">
            <input
              aria-label="Plates"
              value={text}
              maxLength={2000}
              placeholder="Type a plate and press Enter, or paste a list"
              onChange={(e) => setText(e.target.value.toUpperCase())}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  if (addText(text) > 0) setText('');
                }
              }}
              onPaste={(e) => {
                const pasted = e.clipboardData.getData('text');
                if (!/[\n,;]/.test(pasted)) return;
                e.preventDefault();
                const added = addText(pasted);
                setMessage({ text: `Added ${added} plate${s(added)}.`, tone: added > 0 ? 'good' : 'bad' });
              }}
              className={`${inputClass} min-w-0 flex-1 font-mono uppercase placeholder:font-sans placeholder:normal-case`}
            />
            <button
              type="button"
              className={smallButton}
              onClick={() => {
                if (addText(text) > 0) setText('');
              }}
            >
              Add
            </button>
            <button
              type="button"
              className={smallButton}
              title="Read plates from photos"
              disabled={reading}
              onClick={() => pickerRef.current?.click()}
            >
              <ImagePlus className="size-4" aria-hidden />
              From photos
            </button>
            <PhotoInput inputRef={pickerRef} testId="plate-photos" onPick={(files) => void readPhotos(files)} />
          </div>
          {plates.length > 0 && (
            <ul className="flex flex-wrap gap-1.5" aria-label={`${listLabel} plates`}>
              {plates.map((p) => (
                <li
                  key={p}
                  className="inline-flex h-7 items-center gap-1 rounded-md border border-line bg-surface pl-2 pr-0.5 font-mono text-xs text-ink"
                >
                  {p}
                  <IconButton
                    label={`Remove ${p}`}
                    icon={X}
                    variant="row"
                    iconClassName="size-3.5"
                    onClick={() => setPlates(plates.filter((x) => x !== p))}
                  />
                </li>
              ))}
            </ul>
          )}
          {currentList && (
            <button
              type="button"
              className="inline-flex items-center gap-1.5 self-start text-sm text-muted transition hover:text-accent"
              onClick={() => {
                onChange({ authorized, lists: lists.filter((l) => l.name !== currentList.name) });
                choose(AUTHORIZED_KEY);
              }}
            >
              <Trash2 className="size-3.5" aria-hidden />
              Delete the {currentList.name} list
            </button>
          )}
        </>
      )}
      {message && (
        <p role="status" className={`text-sm ${TONES[message.tone]}`}>
          {message.text}
        </p>
      )}
    </div>
  );
}
