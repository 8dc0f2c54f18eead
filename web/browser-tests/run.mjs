// Runs the browser tests of the built page, one area file (*.test.mjs) after
// another. Prints one line per test and a closing "e2e: N passed, N failed";
// exits non-zero when any test fails. `node run.mjs <text>` runs only the
// tests whose name contains the text.

import { execSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { launch, shot, startServer, tests, webRoot } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv[2];

/** A failure's message whole (an assertion's diff included, up to 40 lines) and where it was thrown. */
function whatFailed(err) {
  const lines = String(err?.stack ?? err).split('\n');
  const firstFrame = lines.findIndex((l) => /^\s+at /.test(l));
  const message = firstFrame < 0 ? lines : lines.slice(0, firstFrame);
  const frames = firstFrame < 0 ? [] : lines.slice(firstFrame, firstFrame + 4);
  return [...message.slice(0, 40), ...(message.length > 40 ? ['…'] : []), ...frames];
}

async function main() {
  const started = Date.now();
  // Every area file beside this one registers its tests when imported.
  const areas = readdirSync(here).filter((f) => f.endsWith('.test.mjs')).sort();
  for (const file of areas) {
    const before = tests.length;
    await import(pathToFileURL(join(here, file)).href);
    for (const t of tests.slice(before)) t.area = file;
  }
  if (tests.length === 0) throw new Error('no browser tests were registered');
  if (!process.env.E2E_NO_BUILD) {
    execSync('npm run build', { cwd: webRoot, stdio: ['ignore', 'ignore', 'inherit'] });
    execSync('npx vite build --config browser-tests/fixture/vite.config.mjs', {
      cwd: webRoot,
      stdio: ['ignore', 'ignore', 'inherit'],
    });
  }
  const { server, origin } = await startServer();
  const browser = await launch();
  const env = { browser, origin };
  let passed = 0;
  let failed = 0;
  let area = null;
  for (const t of tests) {
    if (only && !t.name.includes(only)) continue;
    if (t.area !== area) {
      area = t.area;
      console.log(area);
    }
    const t0 = Date.now();
    let context;
    const timer = new Promise((_, reject) =>
      setTimeout(() => reject(new Error(`test timed out after ${t.timeoutMs / 1000} s`)), t.timeoutMs),
    );
    try {
      await Promise.race([
        (async () => {
          const origNewContext = browser.newContext.bind(browser);
          browser.newContext = async (...args) => (context = await origNewContext(...args));
          try {
            await t.fn(env);
          } finally {
            browser.newContext = origNewContext;
          }
        })(),
        timer,
      ]);
      const pageErrors = context?.pageErrors ?? [];
      if (pageErrors.length) throw new Error(`the page reported errors:\n${pageErrors.join('\n')}`);
      passed += 1;
      console.log(`  ✓ ${t.name} (${Date.now() - t0} ms)`);
    } catch (err) {
      failed += 1;
      const page = context?.pages()[0];
      if (page) await shot(page, `FAILED-${t.name.replace(/[^a-z0-9]+/gi, '-').slice(0, 60)}`).catch(() => undefined);
      console.log(`  ✗ ${t.name}\n      ${whatFailed(err).join('\n      ')}`);
    } finally {
      await context?.close().catch(() => undefined);
    }
  }
  await browser.close();
  server.close();
  console.log(`\nbrowser tests took ${((Date.now() - started) / 1000).toFixed(1)} s`);
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((err) => {
  console.error(err);
  console.log('\ne2e: 0 passed, 1 failed');
  process.exit(1);
});
