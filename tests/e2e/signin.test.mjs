// Signing in through the browser flow against the stand-in, and the signed-in layout.
import { mkdirSync } from 'node:fs';
import { assert, freshHome, run, startApp, startStandin, useStandinBrowser, waitFor } from './lib/harness.mjs';

const shots = process.env.VELMORA_SCREENSHOTS || '/tmp/velmora-screenshots';

await run([
  ['a signed-out start signs in and shows the account\'s chats', async () => {
    const standin = await startStandin();
    const home = freshHome();
    useStandinBrowser(home, standin);
    let app;
    try {
      const token = await standin.token();
      for (const title of ['Warehouse walkthrough', 'Parking lot review'])
        assert((await standin.call('POST', '/api/dashboard-chats', { title }, token)).status === 200, 'seed chat');
      app = await startApp({ home });
      await waitFor('the sign-in screen', async () => (await app.bodyText()).includes('Sign in with Velmora'));
      mkdirSync(shots, { recursive: true });
      await app.screenshot(`${shots}/signed-out.png`);
      await app.clickButton('Sign in with Velmora');
      await waitFor('the signed-in layout', async () => {
        const text = await app.bodyText();
        return text.includes('Warehouse walkthrough') && text.includes('Parking lot review');
      }, 30000);
      await new Promise((r) => setTimeout(r, 1500));
      await app.screenshot(`${shots}/signed-in.png`);
      const status = await app.invoke('status');
      assert(status.ok && status.value.signed_in === true, JSON.stringify(status));
      const exchange = (await standin.requests()).filter((r) => r.path === '/api/desktop/token');
      assert(exchange.length === 1, `token exchanges: ${exchange.length}`);
    } finally {
      await app?.close();
      standin.stop();
      home.cleanup();
    }
  }],
]);
