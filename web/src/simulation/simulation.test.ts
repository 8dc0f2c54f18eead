import { describe, expect, it } from 'vitest';
import { clock, simAnswer, simReport, simSearch, simSummary, simTranscript } from './simulation';

const video = { id: 'sim-abc12345', name: 'dock.mp4', durationSec: 100 };

describe('simulated content', () => {
  it('places five search moments through the video', () => {
    const hits = simSearch('truck', video);
    expect(hits.map((h) => [h.startSec, h.endSec, h.score])).toEqual([
      [11, 19, 0.93],
      [29, 37, 0.86],
      [48, 56, 0.79],
      [66, 74, 0.72],
      [85, 93, 0.65],
    ]);
    expect(hits[0].caption).toBe('The scene is quiet with no movement. Matches “truck”.');
  });

  it.each([
    [{ minScore: 0.8 }, [11, 29]],
    [{ fromSec: 60 }, [66, 85]],
    [{ toSec: 29 }, [11, 29]],
    [{ videoId: 'other' }, []],
  ])('filters moments by %j', (filters, starts) => {
    expect(simSearch('truck', video, filters).map((h) => h.startSec)).toEqual(starts);
  });

  it('drops moments of a very short video that have no length', () => {
    expect(simSearch('q', { ...video, durationSec: 0 })).toEqual([]);
  });

  it.each([
    [5, 8, 1],
    [61, 15, 5],
    [240, 15, 16],
    [241, 30, 9],
  ])('a %i s transcript has %i s segments, %i of them', (length, step, count) => {
    const segs = simTranscript(length);
    expect(segs).toHaveLength(count);
    expect(segs[1]?.startSec ?? step).toBe(step);
    expect(segs.at(-1)!.endSec).toBe(length);
  });

  it('writes clock texts and the report table', () => {
    expect([clock(0), clock(59.9), clock(125.9), clock(3600)]).toEqual(['0:00', '0:59', '2:05', '60:00']);
    const md = simReport('Safety report: dock', 'forklifts', video).split('\n');
    expect(md.slice(0, 4)).toEqual([
      '# Safety report: dock',
      '',
      '## Overview',
      'dock.mp4 (1:40). Focus: forklifts. The scene stays mostly calm with a few short bursts of activity.',
    ]);
    expect(md).toContain('| 0:34 | A vehicle moves slowly across the scene | Two people |');
    expect(md.at(-1)).toBe('_Simulated report: no video analysis ran._');
  });

  it('answers with two clips capped at the video length', () => {
    const a = simAnswer('Who opened the door?', { ...video, durationSec: 10 });
    expect(a.clips.map((c) => [c.startSec, c.endSec])).toEqual([
      [2, 10],
      [5, 10],
    ]);
    expect(a.text).toContain('Around 0:02 a worker in a high-visibility vest passes the camera, and again near 0:05');
  });

  it.each([
    ['a', 'Two people talk near the entrance. Matches “a”.'],
    ['abcdefgh', 'A person walks into frame carrying a box. Matches “abcdefgh”.'],
  ])('captions a search for %j by the length of the query', (query, caption) => {
    expect(simSearch(query, video)[0].caption).toBe(caption);
  });

  it('cuts long queries and questions in the texts it quotes', () => {
    const long = 'q'.repeat(200);
    expect(simSearch(long, video)[0].caption).toContain(`“${'q'.repeat(60)}”`);
    expect(simAnswer(long, video).text).toContain(`“${'q'.repeat(120)}” in dock.mp4`);
  });

  it('summarises with lines 1, 3, 5 and 6 and says it is simulated', () => {
    expect(simSummary(video).split('\n\n')).toEqual([
      'dock.mp4 runs 1:40. It opens with a person walks into frame carrying a box, then a vehicle moves slowly ' +
        'across the scene. In the middle, a worker in a high-visibility vest passes the camera, and the footage ' +
        'closes with the scene is quiet with no movement.',
      'Overall the scene is calm with a few short bursts of activity.',
      'This is a simulated summary; no video analysis ran.',
    ]);
  });

  it('writes a general report without a focus and numbers the transcript segments', () => {
    expect(simReport('Video report', '', video)).toContain('dock.mp4 (1:40). General review of the footage.');
    expect(simTranscript(20).map((s) => [s.id, s.text])).toEqual([
      ['sim-seg-0', 'A person walks into frame carrying a box.'],
      ['sim-seg-1', 'Two people talk near the entrance.'],
      ['sim-seg-2', 'A vehicle moves slowly across the scene.'],
    ]);
  });
});
