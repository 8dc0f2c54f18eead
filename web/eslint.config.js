// Lint of the page's sources (`npm run lint` runs it after `tsc --noEmit`).
// @ts-check
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import { createNodeResolver, importX } from 'eslint-plugin-import-x';
import { readdirSync } from 'node:fs';

// The folders of src/, highest first. A folder may import the folders below it and never one
// above it: the entry (the root, the sign-in screen and the router's screens) on top, then the
// signed-in frame and the screens it mounts, the features, then what the features share (the
// shared components, the session, the store, telemetry and the native bridge). `test/` holds the
// unit tests' stand-ins, which only tests use. A feature that needs one above it is handed it by
// the frame (see `slots/`).
const FOLDERS = [
  'test',
  'app',
  'layout',
  'chat',
  'slots',
  'account',
  'files',
  'live',
  'alerts',
  'cameras',
  'agents',
  'updates',
  'crash',
  'reports',
  'uploads',
  'asking',
  'videos',
  'simulation',
  'billing',
  'chats',
  'components',
  'session',
  'stores',
  'telemetry',
  'bridge',
];

// A folder missing from the list would be outside the order, so the lint refuses to start.
const unlisted = readdirSync(new URL('./src', import.meta.url), { withFileTypes: true })
  .filter((entry) => entry.isDirectory() && !FOLDERS.includes(entry.name))
  .map((entry) => entry.name);
if (unlisted.length > 0) throw new Error(`Folders of src/ missing from FOLDERS in eslint.config.js: ${unlisted.join(', ')}`);

/** One zone per folder: it may not import any folder above it in FOLDERS. */
const folderOrder = FOLDERS.slice(1).map((folder, i) => ({
  target: `./src/${folder}`,
  from: FOLDERS.slice(0, i + 1).map((above) => `./src/${above}`),
  message: `${folder}/ sits below these folders in eslint.config.js; hand the piece down or move it lower.`,
}));

export default defineConfig(
  {
    files: ['src/**/*.{ts,tsx}'],
    extends: [js.configs.recommended, tseslint.configs.recommended, reactHooks.configs.flat.recommended],
    plugins: { 'import-x': importX },
    settings: {
      'import-x/extensions': ['.ts', '.tsx', '.js'],
      'import-x/parsers': { '@typescript-eslint/parser': ['.ts', '.tsx'] },
      'import-x/resolver-next': [createNodeResolver({ extensions: ['.ts', '.tsx', '.d.ts', '.js'] })],
    },
    rules: {
      // Stand-ins keep the parameters of the signature they fill, named with a leading "_".
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
      // A module that reaches itself again through its imports is half-initialised for one of
      // them; features stay layered instead (bridge, then stores, then features, then the frame).
      'import-x/no-cycle': ['error', { ignoreExternal: true }],
      // Imports between folders point down the list above.
      'import-x/no-restricted-paths': ['error', { zones: folderOrder }],
    },
  },
  {
    // A test may put together pieces of any folder, as the frame does; the order holds for the
    // rest.
    files: ['src/**/*.test.{ts,tsx}'],
    rules: { 'import-x/no-restricted-paths': 'off' },
  },
);
