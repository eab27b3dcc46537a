// What the page benchmarks share: a history of dictations as the program writes it, the stand-in shell built
// for the browser, Debian's Chromium, and a page of dist/ opened in it at the main window's size.
import { access, readFile } from 'node:fs/promises';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
export const dist = join(ui, 'dist');
export const origin = 'http://ostrel.test';
export const chromiumPath = process.env.OSTREL_CHROMIUM ?? '/usr/bin/chromium';

// A fixed afternoon, so that "Today" holds enough entries to list 200 at any hour of the run.
export const now = new Date(2026, 5, 17, 15, 30).getTime();
const words = ['the', 'quarterly', 'report', 'naïve', 'café', 'meeting', 'tomorrow', 'at', 'ten', 'please', 'send', 'Jürgen', 'draft', 'and', 'ping', 'me', 'when', "it's", 'done', 'thanks', '東京'];

/** `count` entries, newest first, the first just before `end`: a busy day, then one every ten minutes. */
export function history(count, end = now) {
  const entries = [];
  let t = end - 30_000;
  for (let i = 0; i < count; i++) {
    const n = 8 + ((i * 7) % 40);
    let text = '';
    for (let w = 0; w < n; w++) text += (w ? ' ' : '') + words[(i + w * 5) % words.length];
    const ok = i % 17 !== 0;
    entries.push({
      ts_ms: t,
      text: ok ? text : '',
      duration_ms: 1200 + (i % 9000),
      provider: i % 3 === 0 ? 'local' : 'openai',
      model: i % 3 === 0 ? 'large-v3-turbo-q5_0' : 'gpt-transcribe',
      cost_usd: i % 3 === 0 ? 0 : 0.0001 * (i % 97),
      app: i % 5 ? 'Text Editor' : null,
      ok,
      error: ok ? null : 'request timed out',
    });
    t -= i < 600 ? 60_000 : 600_000;
  }
  return entries;
}

/** What a benchmark needs before it measures: dist/ built, Chromium and playwright-core found. */
export async function prerequisites() {
  const missing = [];
  for (const [what, path] of [
    ['the built pages', join(dist, 'index.html')],
    ['Chromium', chromiumPath],
    ['playwright-core', join(ui, 'node_modules', 'playwright-core', 'package.json')],
    ['the stand-in shell', join(ui, 'src', 'standin', 'browserEntry.ts')],
  ]) {
    try {
      await access(path);
    } catch {
      missing.push(`${what} (${path})`);
    }
  }
  return missing;
}

/** The stand-in shell as one script to put into a page before it loads. */
export async function standInScript() {
  const { build } = await import('vite');
  const out = join(ui, 'node_modules', '.bench-standin');
  await build({
    configFile: false,
    logLevel: 'warn',
    root: ui,
    build: { outDir: out, emptyOutDir: true, lib: { entry: join(ui, 'src/standin/browserEntry.ts'), formats: ['iife'], name: 'OstrelStandIn', fileName: () => 'standin.js' } },
  });
  return readFile(join(out, 'standin.js'), 'utf8');
}

export async function launch() {
  const { chromium } = await import('playwright-core');
  return chromium.launch({
    executablePath: chromiumPath,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

/**
 * A fresh context at the main window's size serving dist/ and running `initScript` first; its clock stands
 * at `now` unless `realClock` (a fixed clock gives performance.now() in whole milliseconds only).
 */
export async function openMain(browser, initScript, { realClock = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 920, height: 720 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  if (!realClock) await page.clock.setFixedTime(now);
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    await route.fulfill({ status: 200, contentType: types[extname(path)], body: await readFile(join(dist, path)) });
  });
  await page.addInitScript(initScript);
  await page.goto(`${origin}/index.html?window=main`);
  return { context, page };
}
