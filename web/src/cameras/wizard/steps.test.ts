import { describe, expect, it } from 'vitest';
import { provisionalId } from './steps';

describe('the id of a test connection', () => {
  it.each([
    [0.123456789, 1_700_000_000_000],
    [0.5, 0],
    [1e-7, 1_777_777_777_777],
  ])('is "draft" and lower-case letters and digits only (%f at %i)', (random, now) => {
    const id = provisionalId(random, now);
    expect(id).toMatch(/^draft[a-z0-9]+$/);
    expect(id.length).toBeLessThanOrEqual(64);
    expect(id.endsWith(now.toString(36))).toBe(true);
  });
});
