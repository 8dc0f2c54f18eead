// The camera's group (its site) and whether it follows people and vehicles
// across the group's cameras.

import { useDialogs } from '../../components/DialogProvider';
import { camerasApi, SOMETHING_WENT_WRONG, type CameraUpdate } from '../api';
import { loadCameras, useCameras } from '../camerasStore';
import type { Camera } from '../types';
import { CheckboxRow, inputClass } from '../editors/fields';

const NEW_GROUP = '__new';

type Save = (fields: CameraUpdate, action: 'group' | 'track') => Promise<Camera | null>;

export function SiteTracking({
  camera,
  save,
  busy,
  onError,
}: {
  camera: Camera;
  save: Save;
  busy: boolean;
  onError: (text: string) => void;
}) {
  const { groups } = useCameras(false);
  const dialogs = useDialogs();
  const current = camera.groupId && groups.some((g) => g.id === camera.groupId) ? camera.groupId : '';

  const pick = async (value: string) => {
    if (value !== NEW_GROUP) {
      await save({ groupId: value || null }, 'group');
      await loadCameras();
      return;
    }
    const name = await dialogs.prompt({ title: 'New group', placeholder: 'Group name', confirmLabel: 'Create', maxLength: 60 });
    if (!name?.trim()) return;
    const made = await camerasApi.createGroup(name.trim());
    if (!made.ok || !made.data?.group?.id) {
      onError(made.ok ? SOMETHING_WENT_WRONG : made.error);
      return;
    }
    await save({ groupId: made.data.group.id }, 'group');
    await loadCameras();
  };

  return (
    <div className="flex flex-col gap-3">
      <label className="flex flex-col gap-1.5">
        <span className="text-sm text-ink">Group</span>
        <select
          className={`${inputClass} max-w-xs`}
          disabled={busy}
          value={current}
          onChange={(e) => void pick(e.target.value)}
        >
          <option value="">No group</option>
          {groups.map((g) => (
            <option key={g.id} value={g.id}>
              {g.name}
            </option>
          ))}
          <option value={NEW_GROUP}>+ New group…</option>
        </select>
      </label>
      <CheckboxRow
        label="Follow people and vehicles"
        hint="Records who and what passes (appearance, plates when readable, kept 30 days) so they can be followed across this group's cameras under Movement."
        checked={camera.trackPeople === true}
        onChange={(on) => {
          if (!busy) void save({ trackPeople: on }, 'track');
        }}
      />
    </div>
  );
}
