// The connect-camera wizard's second step: which camera (a webcam of this computer or a network
// camera by its RTSP address), its preview and its name. The wizard owns the picture and the
// attempts; this step only shows them.

import type { ReactNode, RefObject } from 'react';
import { Loader2 } from 'lucide-react';
import { RTSP_EXAMPLE } from '../hostIdentity';
import { FieldLabel, inputClass, smallButton } from '../editors/fields';
import type { SourceKind } from './steps';

export function CameraStep({
  sourceRef,
  nameRef,
  draftId,
  source,
  onSource,
  preview,
  hasPicture,
  deviceError,
  devices,
  deviceId,
  onDevice,
  onRetryDevice,
  address,
  onAddress,
  connecting,
  netError,
  playlist,
  onConnect,
  name,
  namePlaceholder,
  onName,
}: {
  sourceRef: RefObject<HTMLDivElement | null>;
  nameRef: RefObject<HTMLInputElement | null>;
  draftId: string;
  source: SourceKind;
  onSource: (source: SourceKind) => void;
  /** The step's one preview element, shared with the area step. */
  preview: ReactNode;
  hasPicture: boolean;
  deviceError: string | null;
  devices: MediaDeviceInfo[];
  deviceId: string | null;
  onDevice: (deviceId: string) => void;
  onRetryDevice: () => void;
  address: string;
  onAddress: (address: string) => void;
  connecting: boolean;
  netError: string | null;
  playlist: string | null;
  onConnect: () => void;
  name: string;
  namePlaceholder: string | undefined;
  onName: (name: string) => void;
}) {
  return (
    <div className="flex flex-col gap-4">
      <div
        ref={sourceRef}
        className="inline-flex self-start rounded-full border border-line bg-surface p-0.5"
        role="group"
        aria-label="Camera source"
      >
        {(
          [
            ['device', 'Device'],
            ['network', 'Network address'],
          ] as const
        ).map(([value, label]) => (
          <button
            key={value}
            type="button"
            aria-pressed={source === value}
            onClick={() => onSource(value)}
            className={`h-8 rounded-full px-3.5 text-sm font-medium transition ${
              source === value ? 'bg-ink text-white' : 'text-muted hover:text-ink'
            }`}
          >
            {label}
          </button>
        ))}
      </div>

      <div className="relative aspect-video w-full overflow-hidden rounded-xl bg-neutral-900" data-testid="wizard-preview">
        {/* One preview element for the step, whatever it shows: it is emptied, never dropped while it plays. */}
        {preview}
        {!hasPicture && (
          <div className="absolute inset-0 flex flex-col items-center justify-center gap-3 px-6 text-center text-sm text-white/80">
            {source === 'device' ? (
              deviceError ? (
                <>
                  <p>{deviceError}</p>
                  <button
                    type="button"
                    className="inline-flex h-8 items-center rounded-full bg-white px-3.5 text-sm font-semibold text-ink"
                    onClick={onRetryDevice}
                  >
                    Try again
                  </button>
                </>
              ) : (
                <span className="inline-flex items-center gap-2">
                  <Loader2 className="size-4 animate-spin" aria-hidden /> Opening camera…
                </span>
              )
            ) : connecting ? (
              <span className="inline-flex items-center gap-2">
                <Loader2 className="size-4 animate-spin" aria-hidden /> Connecting…
              </span>
            ) : (
              <p>{netError ?? "Enter the camera's RTSP address below and connect."}</p>
            )}
          </div>
        )}
      </div>

      {source === 'device' && devices.length > 1 && (
        <label className="flex flex-col gap-1.5">
          <FieldLabel>Camera</FieldLabel>
          <select
            className={inputClass}
            value={deviceId ?? ''}
            onChange={(e) => onDevice(e.target.value)}
          >
            {devices.map((d, i) => (
              <option key={d.deviceId || i} value={d.deviceId}>
                {d.label || `Camera ${i + 1}`}
              </option>
            ))}
          </select>
        </label>
      )}

      {source === 'network' && (
        <div className="flex flex-col gap-1.5">
          <label htmlFor={`${draftId}-rtsp`}>
            <FieldLabel>RTSP address</FieldLabel>
          </label>
          <div className="flex gap-2">
            <input
              id={`${draftId}-rtsp`}
              autoFocus
              autoComplete="off"
              spellCheck={false}
              placeholder={RTSP_EXAMPLE}
              value={address}
              onChange={(e) => onAddress(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') {
                  e.preventDefault();
                  onConnect();
                }
              }}
              className={`${inputClass} min-w-0 flex-1 font-mono text-[13px]`}
            />
            <button
              type="button"
              className={smallButton + ' h-9'}
              disabled={!address.trim() || connecting}
              onClick={onConnect}
            >
              {playlist ? 'Reconnect' : 'Connect'}
            </button>
          </div>
          <p className="text-xs text-muted">
            From the camera&apos;s own app or settings — usually under &quot;Advanced Settings&quot; or &quot;Camera
            Account&quot; as an RTSP URL, username and password.
          </p>
        </div>
      )}

      <label className="flex flex-col gap-1.5">
        <FieldLabel>Name</FieldLabel>
        <input
          ref={nameRef}
          maxLength={60}
          placeholder={namePlaceholder}
          value={name}
          onChange={(e) => onName(e.target.value)}
          className={inputClass}
        />
      </label>

      <p className="text-xs text-muted">
        {source === 'device'
          ? 'Works with webcams, USB capture devices and virtual cameras. '
          : "Streams from this computer, so it needs to reach the camera's address. "}
        Keep Velmora open on this computer while it watches.
      </p>
    </div>
  );
}
