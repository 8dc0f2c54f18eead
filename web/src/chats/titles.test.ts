import { describe, expect, it } from 'vitest';
import { renameTarget } from './titles';

describe('renaming a chat', () => {
  it.each([
    ['A  B', 'A B', null],
    ['  A B ', 'A B', null],
    ['A\tC', 'A B', 'A C'],
    ['   ', 'A B', null],
    ['x'.repeat(100), 'A', 'x'.repeat(80)],
  ])('%j over %j stores %j', (draft, current, stored) => {
    expect(renameTarget(draft, current)).toBe(stored);
  });
});
