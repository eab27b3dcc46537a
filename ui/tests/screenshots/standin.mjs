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

// Resolves once the page has come to rest: its fonts loaded, every animation
// that ends has ended (the endless ones, a shimmer, are left running), and a
// frame drawn since. A loaded machine takes longer; a fixed pause would not.
export async function settled(page) {
  await page.evaluate(async () => {
    await document.fonts.ready;
    const ending = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity);
    await Promise.all(ending.map((a) => a.finished.catch(() => {})));
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  });
}

// Whether `condition` (run in the page) comes to hold within a generous time.
export async function comesTrue(page, condition, arg) {
  return page.waitForFunction(condition, arg, { timeout: 15000, polling: 'raf' }).then(
    () => true,
    () => false,
  );
}
