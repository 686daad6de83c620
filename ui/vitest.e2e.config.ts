import { defineConfig } from 'vitest/config';

// End-to-end tests: every e2e/**/*.e2e.ts file drives the real application (build-e2e/velora)
// through WebKitWebDriver. One application at a time, so files run one after another.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 90_000,
  },
});
