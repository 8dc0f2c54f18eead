import { describe, expect, it } from 'vitest';
import { HEADING_ERROR, locationUpdate } from './location';

const fields = (over: Partial<Record<'lat' | 'lng' | 'heading' | 'fov', string>>) => ({
  lat: '12.9716',
  lng: '77.5946',
  heading: '90',
  fov: '90',
  ...over,
});

describe('what "Save location" sends', () => {
  it.each([
    ['a field of view of 200', { fov: '200' }, { heading: 90, fovDeg: 180 }],
    ['a field of view of 5', { fov: '5' }, { heading: 90, fovDeg: 10 }],
    ['an empty field of view', { fov: '' }, { heading: 90, fovDeg: 90 }],
    ['a field of view of 0', { fov: '0' }, { heading: 90, fovDeg: 90 }],
    ['a field of view that is a word', { fov: 'wide' }, { heading: 90, fovDeg: 90 }],
    ['an empty heading', { heading: ' ' }, { heading: null, fovDeg: 90 }],
  ])('%s', (_name, over, expected) => {
    expect(locationUpdate(fields(over))).toEqual({ latitude: 12.9716, longitude: 77.5946, ...expected });
  });

  it.each([
    ['latitude 91', { lat: '91' }],
    ['longitude -180.5', { lng: '-180.5' }],
    ['an empty latitude', { lat: '' }],
    ['a longitude that is a word', { lng: 'east' }],
    ['an endless latitude', { lat: 'Infinity' }],
  ])('nothing while the place is not valid: %s', (_name, over) => {
    expect(locationUpdate(fields(over))).toBeNull();
  });

  it('refuses a heading typed as a word', () => {
    expect(locationUpdate(fields({ heading: 'north' }))).toEqual({ error: HEADING_ERROR });
  });
});
