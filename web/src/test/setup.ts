// Node has no window: give the page modules a small one.

class MemoryStorage {
  private map = new Map<string, string>();
  getItem(k: string) {
    return this.map.has(k) ? this.map.get(k)! : null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, String(v));
  }
  removeItem(k: string) {
    this.map.delete(k);
  }
  clear() {
    this.map.clear();
  }
}

// The stand-ins fill in only what the page modules touch, so they are set
// through an untyped view of the global object.
const win = globalThis as unknown as Record<string, unknown>;
if (typeof win.window === 'undefined') {
  const target = new EventTarget();
  win.addEventListener = target.addEventListener.bind(target);
  win.removeEventListener = target.removeEventListener.bind(target);
  win.dispatchEvent = target.dispatchEvent.bind(target);
  win.window = win;
  win.localStorage = new MemoryStorage();
  win.sessionStorage = new MemoryStorage();
  win.location = { reload: () => undefined };
  win.matchMedia = () => ({ matches: false, addEventListener() {}, removeEventListener() {} });
}
