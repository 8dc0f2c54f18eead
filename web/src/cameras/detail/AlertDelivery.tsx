// Where a camera's alerts go, in its panel: its Discord channel (set, replaced or removed) and
// the notifications on this device.

import { useState } from 'react';
import type { CameraUpdate } from '../api';
import type { Camera } from '../types';
import { CheckboxRow, inputClass, smallButton } from '../editors/fields';

type Save = (fields: CameraUpdate, action: 'discord' | 'notify') => Promise<Camera | null>;

export function AlertDelivery({ camera, save, busy }: { camera: Camera; save: Save; busy: boolean }) {
  const [discord, setDiscord] = useState('');
  return (
    <>
      <p className="text-sm text-ink">
        Discord: <span className="text-muted">{camera.discord || 'not set'}</span>
      </p>
      <div className="flex flex-wrap gap-2">
        <input
          aria-label="Discord webhook address"
          autoComplete="off"
          spellCheck={false}
          placeholder="https://discord.com/api/webhooks/…"
          value={discord}
          onChange={(e) => setDiscord(e.target.value)}
          className={`${inputClass} min-w-0 flex-1`}
        />
        <button
          type="button"
          className={smallButton + ' h-9'}
          disabled={busy || !discord.trim()}
          onClick={async () => {
            if (await save({ discordWebhookUrl: discord.trim() }, 'discord')) setDiscord('');
          }}
        >
          Save
        </button>
        {camera.discord && (
          <button
            type="button"
            className={smallButton + ' h-9'}
            disabled={busy}
            onClick={() => void save({ discordWebhookUrl: null }, 'discord')}
          >
            Remove Discord
          </button>
        )}
      </div>
      <CheckboxRow
        label="Notifications on this device"
        checked={camera.notifyDesktop !== false}
        onChange={(on) => {
          if (!busy) void save({ notifyDesktop: on }, 'notify');
        }}
      />
    </>
  );
}
