// Draws the app's first screen at build time and puts its markup into
// dist/index.html's root element, where the page's script takes it over
// (hydration) once it has run. Run after `vite build` (npm run build does).
import { build } from 'vite';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const web = join(dirname(fileURLToPath(import.meta.url)), '..');
// Inside node_modules, so that the drawing code finds the page's packages.
const out = join(web, 'node_modules', '.first-screen');

await build({
  root: web,
  logLevel: 'warn',
  build: { ssr: 'src/firstScreen.tsx', outDir: out, emptyOutDir: true, copyPublicDir: false },
});
const { firstScreen } = await import(pathToFileURL(join(out, 'firstScreen.js')).href);
// The head already names the first screen's pictures; the copies that
// server rendering puts in front of the markup are not part of the app's tree.
const markup = firstScreen().replace(/^(<link [^>]*\/>)+/, '');
rmSync(out, { recursive: true, force: true });

const page = join(web, 'dist', 'index.html');
const html = readFileSync(page, 'utf8');
const empty = '<div id="root"></div>';
if (!html.includes(empty)) throw new Error('dist/index.html has no empty root element');
writeFileSync(page, html.replace(empty, `<div id="root">${markup}</div>`));
