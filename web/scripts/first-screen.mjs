// Draws the app's first screen at build time and puts its markup into
// dist/index.html's root element, where the page's script takes it over
// (hydration) once it has run. Run after `vite build` (npm run build does).
import { compile, optimize } from '@tailwindcss/node';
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

// The whole stylesheet is large, and the browser reads and matches every rule
// of it before the first frame. The first screen gets a sheet of its own
// instead, made from the same source with only the classes its markup uses,
// inline; boot.ts loads the whole one once the first frame is painted.
const sheetLink = /<link rel="stylesheet" crossorigin href="([^"]+)">/;
const sheet = sheetLink.exec(html);
if (!sheet) throw new Error('dist/index.html links no stylesheet');
const fullCss = readFileSync(join(web, 'dist', sheet[1]), 'utf8');
// The fonts as the page's build resolved them, so both sheets load the same files.
const fontFaces = (fullCss.match(/@font-face\{[^}]*\}/g) ?? []).filter((rule) => rule.includes('Instrument Sans'));
// The first screen's text is all in the page's own sans font (the check below
// keeps it so). While that font loads, the view looks up every further family
// of the stack among the system's fonts before its first frame, one lookup
// each; the first screen's sheet therefore names only the page's font and the
// generic family, and the whole sheet brings the full stack back.
const sansStack = /(--font-sans-stack:\s*)"Instrument Sans",[^;]*;/;
const pageCss = readFileSync(join(web, 'src', 'index.css'), 'utf8');
if (!sansStack.test(pageCss)) throw new Error('index.css names no sans stack starting with "Instrument Sans"');
const source = pageCss.replace(/^@import "@fontsource\/.*$/gm, '').replace(sansStack, '$1"Instrument Sans", sans-serif;');
// The font's Latin file: Basic Latin, Latin-1 and general punctuation (…).
const text = markup.replace(/<[^>]*>/g, '').replace(/&[#\w]+;/g, ' ');
const outside = [...text].filter((c) => !/[\u0020-\u00ff\u2000-\u206f]/u.test(c));
if (outside.length) throw new Error(`the first screen shows characters outside its font: ${outside.join('')}`);
const compiler = await compile(source, { base: join(web, 'src'), onDependency: () => {} });
const classes = new Set([...markup.matchAll(/class="([^"]*)"/g)].flatMap((m) => m[1].split(/\s+/)).filter(Boolean));
const firstCss = optimize(fontFaces.join('') + compiler.build([...classes]), { minify: true }).code.trim();
if (firstCss.includes('</')) throw new Error('the first screen\'s stylesheet cannot go inline');
const withStyle = html.replace(sheetLink, () => `<style data-stylesheet="${sheet[1]}">${firstCss}</style>`);
writeFileSync(page, withStyle.replace(empty, () => `<div id="root">${markup}</div>`));
