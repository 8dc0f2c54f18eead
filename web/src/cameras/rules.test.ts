import { describe, expect, it } from 'vitest';
import {
  addPlateText,
  cleanListName,
  commitNumber,
  hoursSchedule,
  nameFromFileName,
  newPersonList,
  offeredPersonLists,
  pickPeoplePhotos,
  plateListRefusal,
  platePhotos,
  platesReadMessage,
  toggleInList,
  zoneFromCorners,
  type PlateList,
} from './rules';
import {
  defaultConfig,
  normalizePersonList,
  parsePlates,
  personListLabel,
  WORKFLOW_CATEGORIES,
  WORKFLOWS,
  workflowCategory,
} from './workflows';

describe('workflow table', () => {
  it('puts every workflow in exactly one category, and an unknown id in the first', () => {
    const listed = WORKFLOW_CATEGORIES.flatMap((c) => c.workflows);
    expect([...listed].sort()).toEqual(Object.keys(WORKFLOWS).sort());
    expect(workflowCategory('crowd').id).toBe('security');
    expect(workflowCategory('no-such').id).toBe('safety');
  });

  it('hands a new camera a copy of the defaults that editing cannot reach back into', () => {
    const config = defaultConfig('ppe') as { require: { gloves: boolean } };
    config.require.gloves = true;
    expect((WORKFLOWS.ppe.defaults.require as { gloves: boolean }).gloves).toBe(false);
  });
});

describe('plates', () => {
  it('parses a pasted list: normalised, 2 to 12 characters, first occurrence kept', () => {
    expect(parsePlates('ka01ab1234, MH-12 XY 9999;x')).toEqual(['KA01AB1234', 'MH12XY9999']);
    expect(parsePlates('ab12\nAB-12;ABCDEFGHIJKLM;  ')).toEqual(['AB12']);
  });

  it('adds only plates the list lacks and keeps at most 500', () => {
    expect(addPlateText(['AB12'], 'ab12, cd34')).toEqual({ plates: ['AB12', 'CD34'], added: 1 });
    expect(addPlateText(['AB12'], 'a; ab-12')).toEqual({ plates: ['AB12'], added: 0 });
    const full = Array.from({ length: 499 }, (_, i) => `P${i}`);
    const { plates, added } = addPlateText(full, 'N1,N2,N3,N4,N5');
    expect([plates.length, added, plates.at(-1)]).toEqual([500, 1, 'N1']);
  });

  it.each([
    ['AUTHORIZED', [], "There's already a list with that name."],
    ['  blocked   vehicles ', [{ name: 'Blocked vehicles' }], "There's already a list with that name."],
    ['Visitors', Array.from({ length: 10 }, (_, i) => ({ name: `L${i}` })), 'Up to 10 extra lists.'],
    ['Visitors', Array.from({ length: 9 }, (_, i) => ({ name: `L${i}` })), null],
  ])('a new list named %j beside %j lists is refused with %j', (name, lists, refusal) => {
    const full = (lists as Array<{ name: string }>).map((l) => ({ ...l, alert: true, plates: [] }) as PlateList);
    expect(plateListRefusal(name, full)).toBe(refusal);
  });

  it('cleans list names: one blank between words, trimmed, at most 40 characters', () => {
    expect(cleanListName('  Night \t  deliveries ')).toBe('Night deliveries');
    expect(cleanListName('x'.repeat(50))).toHaveLength(40);
  });

  it('reads only JPEG and PNG photos up to 8 MB, the first 20', () => {
    const MB = 1024 * 1024;
    const files = [
      { type: 'image/gif', size: 10 },
      { type: 'image/png', size: 8 * MB + 1 },
      { type: 'image/jpeg', size: 8 * MB },
      ...Array.from({ length: 25 }, () => ({ type: 'image/png', size: 1 })),
    ];
    const taken = platePhotos(files);
    expect(taken).toHaveLength(20);
    expect(taken[0]).toBe(files[2]);
  });

  it.each([
    [{ read: 3, added: 2, list: 'Authorized', failed: 0, sent: 2 }, 'Read 3 plates, added 2 new to Authorized. Check them below.'],
    [{ read: 1, added: 1, list: 'Blocked', failed: 1, sent: 2 }, "Read 1 plate, added 1 new to Blocked. Check them below. 1 photo couldn't be read."],
    [{ read: 0, added: 0, list: 'Authorized', failed: 1, sent: 1 }, 'No readable plates in that photo. Use a closer, straight-on photo, or type the plate.'],
    [{ read: 0, added: 0, list: 'Authorized', failed: 3, sent: 3 }, 'No readable plates in those photos. Use a closer, straight-on photo, or type the plate.'],
  ])('reports reading plates %j as %j', (outcome, text) => {
    expect(platesReadMessage(outcome)).toBe(text);
  });
});

describe('people lists', () => {
  it.each([
    ['staff', 'staff', 'Staff'],
    ['watchlist', 'watchlist', 'Watchlist'],
    ['  allow: Night crew ', 'allow:Night crew', 'Night crew'],
    ['alert:Banned', 'alert:Banned', 'Banned'],
    ['alert:a:b', null, 'Staff'],
    ['allow:' + 'x'.repeat(41), null, 'Staff'],
    ['block:Someone', null, 'Staff'],
    [42, null, 'Staff'],
  ])('normalises %j to %j, shown as %j', (value, tag, label) => {
    expect(normalizePersonList(value)).toBe(tag);
    expect(personListLabel(tag ?? (typeof value === 'string' ? value : ''))).toBe(label);
  });

  it('offers staff, the watchlist, the people\'s lists and new ones, once each, dropping malformed tags', () => {
    const people = [{ list: 'alert:Banned' }, { list: 'staff' }, { list: 'bogus' }, { list: 'alert:Banned' }];
    expect(offeredPersonLists(people, ['allow:Cleaners'])).toEqual(['staff', 'watchlist', 'alert:Banned', 'allow:Cleaners']);
  });

  it.each([
    ['Contractors', false, { tag: 'allow:Contractors' }],
    ['  Trespassers  ', true, { tag: 'alert:Trespassers' }],
    ['a:b', false, { error: 'Give the list a name (up to 40 characters).' }],
    ['   ', true, { error: 'Give the list a name (up to 40 characters).' }],
    ['WATCHLIST', true, { error: "There's already a list with that name." }],
    ['banned', false, { error: "There's already a list with that name." }],
  ])('a new list %j (alert %s) gives %j', (name, alert, result) => {
    expect(newPersonList(name, alert, ['staff', 'watchlist', 'alert:Banned'])).toEqual(result);
  });

  it.each([
    ['john_smith-2.jpg', 'John Smith'],
    ['ANNA.lee.PNG', 'ANNA Lee'],
    ['maria--de__la.cruz 007.jpeg', 'Maria De La Cruz'],
    ['12345.jpg', ''],
  ])('proposes the name of %j as %j', (file, name) => {
    expect(nameFromFileName(file)).toBe(name);
  });

  it('takes at most 30 photos a pick and reports the rest, naming the limit when there was no room', () => {
    const png = { type: 'image/png', size: 1 };
    const picked35 = pickPeoplePhotos(Array.from({ length: 35 }, () => png), 100);
    expect([picked35.taken.length, picked35.message]).toEqual([30, '5 photos were skipped (JPEG or PNG up to 8 MB).']);
    const tight = pickPeoplePhotos([png, png, png, { type: 'image/gif', size: 1 }], 2);
    expect([tight.taken.length, tight.message]).toEqual([2, '2 photos were skipped (JPEG or PNG up to 8 MB, 100 people max).']);
    const one = pickPeoplePhotos([png, { type: 'text/plain', size: 1 }], 10);
    expect(one.message).toBe('1 photo was skipped (JPEG or PNG up to 8 MB).');
    expect(pickPeoplePhotos([png], 0).taken).toEqual([]);
  });
});

describe('editor changes', () => {
  it('never leaves a checkbox set empty', () => {
    const classes = ['person'];
    expect(toggleInList(classes, 'person', false)).toBe(classes);
    expect(toggleInList(classes, 'vehicle', true)).toEqual(['person', 'vehicle']);
    expect(toggleInList(['person', 'vehicle'], 'person', false)).toEqual(['vehicle']);
    expect(toggleInList(classes, 'person', true)).toBe(classes);
  });

  it.each([
    ['15', 1, 1440, 15],
    ['5000', 1, 1440, 1440],
    ['-3', 0, 1440, 0],
    ['2.5', 1, 500, 2.5],
    ['', 1, 500, null],
    ['1e999', 1, 500, null],
    ['abc', 1, 500, null],
  ])('commits %j within %i..%i as %j', (text, min, max, value) => {
    expect(commitNumber(text, min, max)).toBe(value);
  });

  it('sets hours from 20:00 to 08:00 in the given zone', () => {
    expect(hoursSchedule('Asia/Kolkata')).toEqual({ mode: 'hours', from: '20:00', to: '08:00', tz: 'Asia/Kolkata' });
  });

  it.each([
    [{ x: 0.6, y: 0.7 }, { x: 0.1, y: 0.2 }, { x: 0.1, y: 0.2, w: 0.5, h: 0.5 }],
    [{ x: 0.1, y: 0.1 }, { x: 0.14, y: 0.9 }, null],
    [{ x: 0.1, y: 0.1 }, { x: 0.15, y: 0.15 }, { x: 0.1, y: 0.1, w: 0.05, h: 0.05 }],
  ])('a drag from %j to %j gives the zone %j', (a, b, zone) => {
    const got = zoneFromCorners(a, b);
    if (zone === null) expect(got).toBeNull();
    else for (const k of ['x', 'y', 'w', 'h'] as const) expect(got?.[k]).toBeCloseTo(zone[k]);
  });
});
