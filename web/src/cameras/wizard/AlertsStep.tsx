// The connect-camera wizard's last step: where alerts go (a Discord channel, tested on request,
// and this computer's notifications).

import { Spinner } from '../../components/Spinner';
import { CheckboxRow, FieldLabel, inputClass, Note, smallButton } from '../editors/fields';

export type DiscordTest = 'idle' | 'testing' | 'ok' | { error: string };

export function AlertsStep({
  draftId,
  discord,
  onDiscord,
  discordTest,
  onTestDiscord,
  notify,
  onNotify,
  notifyAllowed,
  onAllowNotifications,
  saveError,
}: {
  draftId: string;
  discord: string;
  onDiscord: (address: string) => void;
  discordTest: DiscordTest;
  onTestDiscord: () => void;
  notify: boolean;
  onNotify: (notify: boolean) => void;
  notifyAllowed: boolean;
  onAllowNotifications: () => void;
  saveError: string | null;
}) {
  return (
    <div className="flex flex-col gap-6">
      <div className="flex flex-col gap-1.5">
        <label htmlFor={`${draftId}-discord`}>
          <FieldLabel>Discord channel (optional)</FieldLabel>
        </label>
        <div className="flex gap-2">
          <input
            id={`${draftId}-discord`}
            autoComplete="off"
            spellCheck={false}
            placeholder="https://discord.com/api/webhooks/…"
            value={discord}
            onChange={(e) => onDiscord(e.target.value)}
            className={`${inputClass} min-w-0 flex-1`}
          />
          <button
            type="button"
            className={smallButton + ' h-9'}
            disabled={!discord.trim() || discordTest === 'testing'}
            onClick={onTestDiscord}
          >
            {discordTest === 'testing' && <Spinner className="size-3.5" />}
            Test
          </button>
        </div>
        {discordTest === 'ok' ? (
          <Note good text="Sent a test message to your channel." />
        ) : typeof discordTest === 'object' ? (
          <Note text={discordTest.error} />
        ) : (
          <p className="text-xs text-muted">
            In Discord: channel settings → Integrations → Webhooks → New webhook → Copy URL. Each alert is posted
            with its photo.
          </p>
        )}
      </div>
      <div className="flex flex-col gap-2">
        <CheckboxRow
          label="Notify me on this computer"
          hint="Every alert also appears under Alerts."
          checked={notify}
          onChange={onNotify}
        />
        {notify && !notifyAllowed && (
          <button
            type="button"
            className={`${smallButton} self-start`}
            onClick={onAllowNotifications}
          >
            Allow notifications
          </button>
        )}
      </div>
      {/* A refusal of the Discord address already shown under its field is not repeated here. */}
      <Note text={typeof discordTest === 'object' && discordTest.error === saveError ? null : saveError} />
    </div>
  );
}
