// The command channel from the real page.
import { assert, assertEqual, run, startApp } from './lib/harness.mjs';

await run([
  ['a command round trip and its failure texts', async () => {
    const app = await startApp();
    try {
      const status = await app.invoke('status');
      assert(status.ok, JSON.stringify(status));
      // Key order as the page sees it (WebDriver's own transport does not keep it).
      const keys = await app.execAsync(`const done = arguments[arguments.length - 1];
        window.__VELMORA__.invoke('status').then(v => done(Object.keys(v).join(',')));`);
      assertEqual(keys, 'signed_in,user_id,origin,version,platform', 'keys');
      assertEqual(status.value.version, '0.1.12', 'version');
      assertEqual(await app.invoke('STATUS'), { ok: false, error: 'Command STATUS not allowed by ACL' });
      assertEqual(await app.invoke('notification_permission', {}), {
        ok: false,
        error: 'invalid args `request` for command `notification_permission`: command notification_permission missing required key request',
      });
    } finally {
      await app.close();
    }
  }],
  ['requests without this run\'s key are refused', async () => {
    const app = await startApp();
    try {
      const result = await app.execAsync(`const done = arguments[arguments.length - 1];
        const attempt = (headers) => fetch('ipc://localhost/status', { method: 'POST', headers, body: '{}' })
          .then(r => r.status, e => 'network error');
        Promise.all([
          attempt({ 'content-type': 'application/json' }),
          attempt({ 'content-type': 'application/json', 'x-velmora-key': '00'.repeat(32) }),
        ]).then(done);`);
      for (const outcome of result) assert(outcome === 'network error' || outcome === 403, `got ${outcome}`);
      // The same through the message handler that carries argument objects.
      const messages = await app.execAsync(`const done = arguments[arguments.length - 1];
        const post = (text) => window.webkit.messageHandlers.ipc.postMessage(text).then(r => 'answered ' + r, e => 'refused');
        Promise.all([post('status'), post('\\nstatus\\n{}'), post('00'.repeat(32) + '\\nstatus\\n{}'), post({ cmd: 'status' })]).then(done);`);
      assertEqual(messages, ['refused', 'refused', 'refused', 'refused'], 'messages without the key');
      const key = await app.exec('return Object.keys(window).filter(k => /key/i.test(k)).length + JSON.stringify(window.__VELMORA__)');
      assert(!/[0-9a-f]{64}/.test(key), 'the key is readable from the page');
    } finally {
      await app.close();
    }
  }],
  ['progress-free task commands answer from worker threads', async () => {
    const app = await startApp();
    try {
      const many = await app.execAsync(`const done = arguments[arguments.length - 1];
        Promise.all(Array.from({ length: 50 }, () => window.__VELMORA__.invoke('status'))).then(v => done(v.length), e => done(String(e)));`);
      assertEqual(many, 50, 'answers');
    } finally {
      await app.close();
    }
  }],
]);
