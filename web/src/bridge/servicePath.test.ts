import { describe, expect, it } from 'vitest';
import { encodePathValue, encodeQuery, servicePath } from './servicePath';

// What the API relay admits in a path.
const RELAY_CHARS = /^[A-Za-z0-9%&\-./=?_]*$/;

describe('service path encoding', () => {
  it.each([
    ['abc-DEF_123', 'abc-DEF_123'],
    ['v1.mp4', 'v1.mp4'],
    ['a b', 'a%20b'],
    ["!'()*", '%21%27%28%29%2A'],
    ['~+', '%7E%2B'],
    ['a/b?c=d&e', 'a%2Fb%3Fc%3Dd%26e'],
    ['100%', '100%25'],
    ['é😀', '%C3%A9%F0%9F%98%80'],
    ['..', '%2E%2E'],
    ['.', '%2E'],
    ['a..b', 'a%2E%2Eb'],
  ])('encodes %j as %s', (value, encoded) => {
    expect(encodePathValue(value)).toBe(encoded);
    expect(decodeURIComponent(encoded)).toBe(value);
  });

  it('builds paths and queries the relay accepts', () => {
    const path = servicePath`/api/dashboard-chats/${"o'neil (1)"}/videos/${'x y'}` + encodeQuery({ q: 'a b+c', skip: undefined, n: 5 });
    expect(path).toBe('/api/dashboard-chats/o%27neil%20%281%29/videos/x%20y?q=a%20b%2Bc&n=5');
    expect(path).toMatch(RELAY_CHARS);
    expect(path).not.toContain('..');
    expect(path).not.toContain('//');
  });
});
