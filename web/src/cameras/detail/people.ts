// Adding people to a camera's lists: a photo under the name of someone
// already on the same list (in any letter case) becomes another photo of that
// person; anyone else is a new person.

import type { CameraPerson, NewPerson } from '../api';

const listOf = (list: string | null | undefined) => list || 'staff';

export function personRequest(
  row: { name: string; image: string; list: string },
  known: readonly CameraPerson[],
): NewPerson {
  const name = row.name.toLowerCase();
  const same = known.find((p) => p.name.toLowerCase() === name && listOf(p.list) === listOf(row.list));
  return same ? { personId: same.id, image: row.image } : { name: row.name, image: row.image, list: row.list };
}
