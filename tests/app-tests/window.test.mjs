// The window and its page.
import { assert, assertEqual, freePort, run, startApp, waitFor } from './lib/harness.mjs';

await run([
  ['window opens titled Velmora at 1280x840 on the embedded page', async () => {
    const app = await startApp();
    try {
      assertEqual(await app.title(), 'Velmora', 'title');
      const rect = await app.rect();
      assertEqual([rect.width, rect.height], [1280, 840], 'size');
      assertEqual(await app.url(), 'velmora://localhost/index.html', 'address');
      await waitFor('the page to render', () => app.exec('return document.getElementById("root")?.childElementCount > 0 || document.getElementById("root")?.textContent.length > 0'));
    } finally {
      await app.close();
    }
  }],
  ['window cannot be made smaller than 900x620', async () => {
    const app = await startApp();
    try {
      await app.setRect({ width: 500, height: 400 });
      const rect = await waitFor('the resize', async () => {
        const r = await app.rect();
        return r.width !== 1280 || r.height !== 840 ? r : null;
      }, 5000).catch(() => app.rect());
      assert(rect.width >= 900 && rect.height >= 620, `got ${rect.width}x${rect.height}`);
    } finally {
      await app.close();
    }
  }],
  ['the page may not navigate away from its own origin', async () => {
    const app = await startApp();
    try {
      await app.exec('location.href = "https://example.com/"; return true');
      await new Promise((r) => setTimeout(r, 500));
      assertEqual(await app.url(), 'velmora://localhost/index.html', 'address');
      const opened = await app.exec('return window.open("velmora://localhost/index.html") === null');
      assert(opened, 'a new window was created');
    } finally {
      await app.close();
    }
  }],
  ['the page connects to the loopback media endpoint and to nothing outside', async () => {
    const app = await startApp();
    try {
      const elsewhere = [`http://127.0.0.1:${await freePort()}/`, `${process.env.VELMORA_TEST_ORIGIN}/api/desktop/account`];
      const seen = await app.execAsync(`const done = arguments[arguments.length - 1];
        const blocked = [];
        document.addEventListener('securitypolicyviolation', (e) => blocked.push(e.violatedDirective + ' ' + e.blockedURI));
        const attempt = (url) => fetch(url, { mode: 'no-cors' }).then(() => 'answered', () => 'refused');
        const loopback = window.__VELMORA__.convertFileSrc('/api/videos/none/stream', 'velmora-media');
        Promise.all([loopback, arguments[0], arguments[1]].map(attempt))
          .then((outcomes) => setTimeout(() => done({ loopback, outcomes, blocked }), 200));`, ...elsewhere);
      assert(seen.loopback.startsWith('http://127.0.0.1:'), `media address ${seen.loopback}`);
      assertEqual(seen.outcomes, ['answered', 'refused', 'refused'], 'outcomes');
      for (const url of elsewhere) {
        assert(seen.blocked.some((b) => b.startsWith('connect-src') && url.startsWith(b.split(' ')[1].replace(/\/$/, ''))),
          `${url} not refused by the policy: ${JSON.stringify(seen.blocked)}`);
      }
      assert(!seen.blocked.some((b) => b.includes(new URL(seen.loopback).origin)), `loopback refused: ${JSON.stringify(seen.blocked)}`);
    } finally {
      await app.close();
    }
  }],
  // The web view's permission requests do not say which frame asks, so the camera granted to the
  // page would be granted to a frame of it too. The page makes no frames, and none put into it
  // can ask: the window lets no frame navigate anywhere but to the page's own origin (a srcdoc
  // frame stays empty), the page's policy refuses every frame load (frame-src 'none') and every
  // inline script, and an empty frame has no script of its own.
  ['a frame put into the page runs no script and gets no camera', async () => {
    const app = await startApp();
    try {
      const seen = await app.execAsync(`const done = arguments[arguments.length - 1];
        const events = [];
        document.addEventListener('securitypolicyviolation', (e) => events.push('refused ' + e.violatedDirective));
        window.addEventListener('message', (e) => events.push('message ' + e.data));
        const asks = "<script>parent.postMessage('script ran', '*');"
          + "navigator.mediaDevices.getUserMedia({ video: true }).then(() => parent.postMessage('camera granted', '*'),"
          + " (e) => parent.postMessage('camera refused ' + e.name, '*'));<\\/script>"
          + "<img src=x onerror=\\"parent.postMessage('handler ran', '*')\\">";
        const frame = (attributes) => {
          const f = document.createElement('iframe');
          for (const [name, value] of Object.entries(attributes)) f.setAttribute(name, value);
          document.body.appendChild(f);
          return f;
        };
        frame({ sandbox: 'allow-scripts', allow: 'camera *', srcdoc: asks });
        frame({ sandbox: 'allow-scripts allow-same-origin', allow: 'camera *', srcdoc: asks });
        const open = frame({ allow: 'camera *', srcdoc: asks });
        frame({ sandbox: 'allow-scripts', allow: 'camera *', src: 'data:text/html,' + encodeURIComponent(asks) });
        frame({ allow: 'camera *', src: 'velmora://localhost/index.html' });
        setTimeout(() => done({ events, frames: window.length, open: open.contentWindow.location.href }), 2500);`);
      assertEqual(seen.frames, 5, 'frames in the page');
      assertEqual(seen.open, 'about:blank', 'where the srcdoc frame went');
      assertEqual(seen.events.filter((e) => e.startsWith('message')), [], 'what the frames did');
      assertEqual(seen.events.filter((e) => e.startsWith('refused frame-src')).length, 2, `loads refused: ${JSON.stringify(seen.events)}`);
    } finally {
      await app.close();
    }
  }],
]);
