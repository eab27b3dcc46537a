// The stand-in shell built for the browser: one script the screenshot runs put
// into each page before it loads.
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
