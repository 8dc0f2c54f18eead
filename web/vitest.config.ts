import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts'],
    reporters: ['default', './scripts/summary-reporter.mjs'],
    setupFiles: ['src/test/setup.ts'],
  },
});
