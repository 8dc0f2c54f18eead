import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installMockNative, type MockNative } from '../test/mockNative';
import { resetDiagLimiter, setWebsiteOrigin } from '../bridge/nativeBridge';
import { chatHref, getLocation, navigate, resetLocation, router, startLocation, subscribeLocation } from './router';

let native: MockNative;
let wakes: number;
let unsubscribe: () => void;

beforeEach(() => {
  native = installMockNative();
  resetDiagLimiter();
  resetLocation();
  setWebsiteOrigin('https://site.test');
  wakes = 0;
  unsubscribe = subscribeLocation(() => wakes++);
});
afterEach(() => unsubscribe());

const navLines = () => native.callsOf('diag_log').filter((c) => (c.args as { tag: string }).tag === 'nav');
const opened = () => native.callsOf('open_external').map((c) => (c.args as { url: string }).url);

describe('navigate', () => {
  it('opens website paths in the browser and keeps the screen', () => {
    navigate('/dashboard/billing?tab=card#top');
    expect(opened()).toEqual(['https://site.test/dashboard/billing?tab=card']);
    expect([getLocation(), wakes]).toEqual(['/dashboard', 0]);
  });

  it('writes one nav line per new location and none for the same one', () => {
    navigate(chatHref('chat 1/ü'));
    navigate('/dashboard?c=chat%201%2F%C3%BC');
    expect(getLocation()).toBe('/dashboard?c=chat%201%2F%C3%BC');
    expect([navLines().length, wakes]).toEqual([1, 1]);
  });

  it.each(['dashboard/cameras', 'https://site.test/dashboard/cameras', '//evil.test/dashboard', '/\\evil.test/x', ''])(
    'ignores %j, which is not a path',
    (address) => {
      navigate(address);
      expect([getLocation(), wakes, opened().length]).toEqual(['/dashboard', 0, 0]);
    },
  );

  it('goes home on back, whatever came before', () => {
    navigate('/dashboard/cameras');
    navigate('/dashboard/alerts');
    router.back();
    expect(getLocation()).toBe('/dashboard');
  });
});

describe('startLocation', () => {
  beforeEach(() => sessionStorage.clear());

  // A page load: the module's memory starts over at "/dashboard", the window's session storage stays.
  const load = (unasked: boolean) => {
    resetLocation();
    startLocation(unasked);
    return getLocation();
  };

  it('goes back to the last location after a load nobody asked for, and only then', () => {
    expect(load(true)).toBe('/dashboard'); // the window's first load
    navigate(chatHref('c1'));
    expect(load(true)).toBe('/dashboard?c=c1');
    navigate('/dashboard/alerts');
    expect(load(false)).toBe('/dashboard'); // asked for: a fresh start, and kept as such
    expect(load(true)).toBe('/dashboard');
  });

  it.each(['/dashboard/billing', '//evil.test/dashboard', 'dashboard?c=x', '/x\u0000'])('starts at /dashboard from a kept %j', (kept) => {
    sessionStorage.setItem('velmora-location', kept);
    expect(load(true)).toBe('/dashboard');
    expect(opened()).toEqual([]);
  });
});
