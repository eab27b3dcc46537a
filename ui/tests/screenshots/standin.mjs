// What the screenshot runs share: the stand-in shell built for the browser (one
// script they put into each page before it loads) and the tally of checks.
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { build } from 'vite';

export async function buildStandIn(ui, out) {
  const standInDir = join(out, '.standin');
  await build({
    configFile: false,
    logLevel: 'warn',
    root: ui,
    build: {
      outDir: standInDir,
      emptyOutDir: true,
      lib: { entry: join(ui, 'src/standin/browserEntry.ts'), formats: ['iife'], name: 'OstrelStandIn', fileName: () => 'standin.js' },
    },
  });
  return readFile(join(standInDir, 'standin.js'), 'utf8');
}

// Counts checks and reports failures as they happen; `finish` prints the tally
// and ends the run with its status.
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    check(what, ok, detail = '') {
      if (ok) passed++;
      else {
        failed++;
        console.error(`FAIL ${what}${detail ? `: ${detail}` : ''}`);
      }
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}
