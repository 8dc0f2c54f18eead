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
]);
