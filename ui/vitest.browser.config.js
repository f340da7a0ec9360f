// Page tests in real chromium (playwright-core) against the bridge double.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.js'],
    globalSetup: ['tests/browser/support/global-setup.js', 'tests/browser/support/runs-harness-setup.js'],
    testTimeout: 180000,
    hookTimeout: 120000,
    maxWorkers: 3,
    // Limits are hang guards above what a loaded machine takes (actions wait
    // up to 120 s, see support/harness.js). A page under a loaded machine may
    // take seconds to show what a test waits for; a wait that fails still
    // fails, only later.
    expect: { poll: { timeout: 15000 } },
  },
});
