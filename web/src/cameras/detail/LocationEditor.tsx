// The camera's place on the map and the direction it faces, found by
// searching an address, clicking the map, this device's location or typing.

import { useRef, useState } from 'react';
import { LocateFixed, MapPinOff, Search } from 'lucide-react';
import { camerasApi, type CameraUpdate } from '../api';
import type { Camera } from '../types';
import { TileMap } from '../map/TileMap';
import { inputClass, Note, primaryButton, smallButton } from '../editors/fields';
import { fieldText, locationUpdate, typedFov, typedHeading, typedPosition } from './location';

const NO_GEOLOCATION = "Location isn't available here. Search an address above or click the map.";
const GEOLOCATION_FAILED = "This device didn't share its location. Search an address above or click the map.";
const NO_PLACES = 'No places found. Try a fuller address, or click the map.';

type Save = (fields: CameraUpdate, action: 'location') => Promise<Camera | null>;

export function LocationEditor({
  camera,
  save,
  busy,
  answer,
}: {
  camera: Camera;
  save: Save;
  busy: boolean;
  /** The answer to the last save of the location, shown beside its buttons. */
  answer: { ok: boolean; text: string } | null;
}) {
  const [lat, setLat] = useState(fieldText(camera.latitude));
  const [lng, setLng] = useState(fieldText(camera.longitude));
  const [heading, setHeading] = useState(fieldText(camera.heading));
  const [fov, setFov] = useState(fieldText(camera.fovDeg) || '90');
  const [query, setQuery] = useState('');
  const [searching, setSearching] = useState(false);
  const [results, setResults] = useState<Array<{ lat: number; lng: number; label: string }> | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);

  const place = typedPosition(lat, lng);
  const shownHeading = typedHeading(heading);

  const fill = (at: { lat: number; lng: number }) => {
    setLat(String(at.lat));
    setLng(String(at.lng));
  };

  const search = async () => {
    const text = query.trim();
    if (text.length < 3 || searching) return;
    setSearching(true);
    setNote(null);
    setResults(null);
    const res = await camerasApi.geocode(text);
    setSearching(false);
    if (!res.ok) {
      setNote(res.error);
      return;
    }
    const found = Array.isArray(res.data?.results) ? res.data.results : [];
    if (!found.length) setNote(NO_PLACES);
    else setResults(found);
  };

  const saveLocation = async () => {
    const update = locationUpdate({ lat, lng, heading, fov });
    if (!update) return;
    if ('error' in update) {
      setNote(update.error);
      return;
    }
    setNote(null);
    // The fields show what was saved (a field of view over 180 is saved as 180).
    if (await save(update, 'location')) {
      setHeading(fieldText(update.heading));
      setFov(String(update.fovDeg));
    }
  };

  const removeFromMap = async () => {
    setNote(null);
    if (await save({ latitude: null, longitude: null, heading: null }, 'location')) {
      setLat('');
      setLng('');
      setHeading('');
    }
  };

  const useMyLocation = () => {
    setNote(null);
    if (typeof navigator === 'undefined' || !navigator.geolocation) {
      setNote(NO_GEOLOCATION);
      return;
    }
    navigator.geolocation.getCurrentPosition(
      (pos) => {
        setLat(pos.coords.latitude.toFixed(6));
        setLng(pos.coords.longitude.toFixed(6));
      },
      () => {
        setNote(GEOLOCATION_FAILED);
        searchRef.current?.focus();
      },
      { enableHighAccuracy: true, timeout: 10_000 },
    );
  };

  const field = (label: string, value: string, set: (v: string) => void, placeholder: string) => (
    <label className="flex min-w-0 flex-col gap-1">
      <span className="text-xs font-medium text-muted">{label}</span>
      <input
        inputMode="decimal"
        value={value}
        placeholder={placeholder}
        onChange={(e) => set(e.target.value)}
        className={`${inputClass} w-full tabular-nums`}
      />
    </label>
  );

  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-muted">
        Place the camera on the map and set the direction it faces. Events seen by two or more placed cameras are
        located on the map.
      </p>
      <div className="flex gap-2">
        <input
          ref={searchRef}
          aria-label="Search an address or place"
          placeholder="Search an address or place"
          maxLength={200}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void search();
            }
          }}
          className={`${inputClass} min-w-0 flex-1`}
        />
        <button
          type="button"
          className={smallButton + ' h-9'}
          disabled={searching || query.trim().length < 3}
          onClick={() => void search()}
        >
          <Search className="size-3.5" aria-hidden /> Search
        </button>
      </div>
      {results && (
        <ul className="flex flex-col overflow-hidden rounded-lg border border-line" aria-label="Places found">
          {results.map((r, i) => (
            <li key={`${r.lat},${r.lng},${i}`} className="border-b border-line last:border-b-0">
              <button
                type="button"
                className="w-full px-3 py-2 text-left text-sm text-ink transition hover:bg-surface-sunken"
                onClick={() => {
                  fill(r);
                  setResults(null);
                }}
              >
                {r.label}
              </button>
            </li>
          ))}
        </ul>
      )}

      <TileMap
        height={260}
        cameras={
          place
            ? [
                {
                  id: camera.id,
                  name: camera.name,
                  latitude: place.latitude,
                  longitude: place.longitude,
                  heading: 'heading' in shownHeading ? shownHeading.heading : null,
                  fovDeg: typedFov(fov),
                  status: camera.status,
                  highlight: true,
                },
              ]
            : []
        }
        onPick={fill}
      />
      <p className="text-xs text-muted">Click the map to place the camera. Scroll to zoom, drag to move.</p>

      <div className="grid grid-cols-2 items-end gap-3 sm:grid-cols-4">
        {field('Latitude', lat, setLat, '12.9716')}
        {field('Longitude', lng, setLng, '77.5946')}
        {field('Faces (degrees, 0 = north)', heading, setHeading, '90')}
        {field('Field of view (degrees)', fov, setFov, '90')}
      </div>

      <Note text={note} />
      {!note && answer && <Note text={answer.text} good={answer.ok} />}

      <div className="flex flex-wrap gap-2">
        <button type="button" className={primaryButton} disabled={busy || !place} onClick={() => void saveLocation()}>
          Save location
        </button>
        <button type="button" className={smallButton} onClick={useMyLocation}>
          <LocateFixed className="size-3.5" aria-hidden /> Use my location
        </button>
        {typeof camera.latitude === 'number' && (
          <button type="button" className={smallButton} disabled={busy} onClick={() => void removeFromMap()}>
            <MapPinOff className="size-3.5" aria-hidden /> Remove from map
          </button>
        )}
      </div>
    </div>
  );
}
