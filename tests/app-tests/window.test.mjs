// The window and its page.
import { assert, assertEqual, run, startApp, waitFor } from './lib/harness.mjs';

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
]);
