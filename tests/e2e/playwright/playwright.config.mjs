// Browser tests of the launcher page through halvo-webshell, in Debian's Chromium.
import { defineConfig } from "@playwright/test";

export default defineConfig({
  testDir: ".",
  testMatch: /.*\.test\.mjs/,
  timeout: 30_000,
  workers: 1,
  reporter: [["list"]],
  outputDir: process.env.HALVO_ARTIFACTS ? `${process.env.HALVO_ARTIFACTS}/playwright` : "test-results",
  use: {
    viewport: { width: 1024, height: 700 },
    screenshot: "only-on-failure",
    // The dev web site's certificate comes from the build's own CA.
    ignoreHTTPSErrors: true,
    launchOptions: {
      executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
      args: [
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
      ],
    },
  },
});
