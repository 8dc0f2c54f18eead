import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';

// The sign-in screen's fonts and pictures are otherwise asked for only once the
// script has drawn it; named in the page's head they arrive while the script
// is still being read, and the first frame is drawn once, with them.
const FIRST_SCREEN_FONTS = [
  /^assets\/instrument-sans-latin-400-normal-[\w-]+\.woff2$/,
  /^assets\/instrument-sans-latin-600-normal-[\w-]+\.woff2$/,
];
const FIRST_SCREEN_IMAGES = ['/hero.png', '/velmora-mark-256.png'];

function preloadFirstScreen(): Plugin {
  return {
    name: 'velmora-preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(_html, ctx) {
        const files = Object.keys(ctx.bundle ?? {});
        const fonts = FIRST_SCREEN_FONTS.map((pattern) => {
          const file = files.find((name) => pattern.test(name));
          if (!file) throw new Error(`no font file matches ${pattern}`);
          return file;
        });
        return [
          ...fonts.map((file) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', href: `/${file}`, crossorigin: '' },
            injectTo: 'head' as const,
          })),
          ...FIRST_SCREEN_IMAGES.map((href) => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'image', href },
            injectTo: 'head' as const,
          })),
        ];
      },
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), preloadFirstScreen()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The shell's content policy admits no inline script, so no preload shim.
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    // The largest file is hls.js (about 580 kB), one library that loads only when a network
    // camera's playlist first plays; it cannot be split further, and every file comes out of
    // the program's own embedded table, never over a network, so size costs no download.
    chunkSizeWarningLimit: 600,
  },
  server: { host: '127.0.0.1', port: 1430, strictPort: true },
});
