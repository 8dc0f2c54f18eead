// The page arrives with its first screen already in it, drawn at build time
// from the same components (scripts/first-screen.mjs). The app's script is
// read only once that screen has been painted: reading and running it first
// would hold the first frame back for as long.

import './index.css';
import { START_FAILED } from './app/startTexts';

let started = false;

function start() {
  if (started) return;
  started = true;
  loadStylesheet()
    .then(() => import('./main'))
    .catch(showStartFailure);
}

// The built page's first screen brings only the styles it uses (see
// scripts/first-screen.mjs); the whole stylesheet is in place before the app
// draws anything else, so no screen shows without its styles.
function loadStylesheet(): Promise<void> {
  const first = document.querySelector<HTMLStyleElement>('style[data-stylesheet]');
  const href = first?.dataset.stylesheet;
  if (!first || !href) return Promise.resolve();
  return new Promise((resolve, reject) => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.crossOrigin = '';
    link.href = href;
    link.onload = () => {
      first.remove();
      resolve();
    };
    link.onerror = () => reject(new Error(`the stylesheet ${href} did not load`));
    document.head.append(link);
  });
}

// Without its script the page can do nothing; say so where "Starting…" stood.
function showStartFailure() {
  const alert = document.createElement('p');
  alert.setAttribute('role', 'alert');
  alert.className = 'text-sm text-ink';
  alert.textContent = START_FAILED;
  const status = document.querySelector('#root [role="status"]');
  if (status) status.replaceWith(alert);
  else document.getElementById('root')?.append(alert);
}

// In a task of its own once a frame is on its way or painted: whichever of the
// two the browser tells first (the first frame's paint entry comes even where
// page time is held still, as in the page's tests).
function startAfterThisTask() {
  const channel = new MessageChannel();
  channel.port1.onmessage = start;
  channel.port2.postMessage(null);
}
requestAnimationFrame(startAfterThisTask);
try {
  new PerformanceObserver(startAfterThisTask).observe({ type: 'paint', buffered: true });
} catch {
  // No paint entries here; the frame callback or the timer below starts the app.
}
// A window that is not shown paints no frames; the app starts anyway.
setTimeout(start, 250);
