// The Activity page's first complete paint (figures, chart and the listed rows) in Chromium, from a
// 100,000-entry history against a 200-entry one, side by side in one run. The reply to get_history is
// handed to the page as the JSON text the shell would send, so the page's own parse is measured.
// Prints one line per history size, then `ratio RATIO` and the heap sizes.
import { readFile } from 'node:fs/promises';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { endDryRun } from './dry_run.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const dist = join(ui, 'dist');
const origin = 'http://ostrel.test';
const rounds = Number(process.env.OSTREL_BENCH_ROUNDS ?? 5);
const standInEntry = join(ui, 'src/standin/browserEntry.ts');
const chromiumPath = process.env.OSTREL_CHROMIUM ?? '/usr/bin/chromium';
endDryRun('activity_page', [
  [join(dist, 'index.html'), 'the built pages'],
  [standInEntry, "the pages' stand-in for the shell"],
  [chromiumPath, 'Chromium'],
]);

// A fixed afternoon, so that "Today" holds enough entries to list 200 at any hour of the run.
const now = new Date(2026, 5, 17, 15, 30).getTime();
const words = ['the', 'quarterly', 'report', 'naïve', 'café', 'meeting', 'tomorrow', 'at', 'ten', 'please', 'send', 'Jürgen', 'draft', 'and', 'ping', 'me', 'when', "it's", 'done', 'thanks', '東京'];
function history(count) {
  const entries = [];
  let t = now - 30_000;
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
    t -= i < 600 ? 60_000 : 600_000; // a busy day, then one every ten minutes for two years
  }
  return entries;
}

const standInDir = join(ui, 'node_modules', '.bench-standin');
await build({
  configFile: false,
  logLevel: 'warn',
  root: ui,
  build: { outDir: standInDir, emptyOutDir: true, lib: { entry: standInEntry, formats: ['iife'], name: 'OstrelStandIn', fileName: () => 'standin.js' } },
});
const standIn = await readFile(join(standInDir, 'standin.js'), 'utf8');
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

const browser = await chromium.launch({
  executablePath: chromiumPath,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});

async function measure(count, replyText) {
  const context = await browser.newContext({ viewport: { width: 920, height: 720 }, reducedMotion: 'reduce' });
  const page = await context.newPage();
  await page.clock.setFixedTime(now);
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    await route.fulfill({ status: 200, contentType: types[extname(path)], body: await readFile(join(dist, path)) });
  });
  const options = { settings: { onboarding_completed: true }, commands: { get_permissions: { accessibility: true, input_monitoring: true, microphone: true } } };
  const listed = Math.min(200, count);
  // After the stand-in: get_history is answered with the prepared reply text; the clock starts when it is asked.
  await page.addInitScript(`
    window.__ostrelStandInOptions = ${JSON.stringify(options)};
    ${standIn}
    (() => {
      const reply = ${JSON.stringify(replyText)};
      const handler = window.webkit.messageHandlers.ostrel;
      const post = handler.postMessage.bind(handler);
      handler.postMessage = (text) => {
        const m = JSON.parse(text);
        if (m.kind === 'command' && m.name === 'get_history') {
          window.__asked = performance.now();
          return Promise.resolve(reply);
        }
        return post(text);
      };
      const done = () =>
        document.querySelectorAll('.mw-act-row').length === ${listed} &&
        document.querySelector('.mw-chart-line') !== null &&
        !document.querySelector('.mw-act-stats')?.textContent.includes('—');
      const poll = () => {
        if (window.__asked !== undefined && done()) {
          // The frame after the one that drew it: the paint has happened.
          requestAnimationFrame(() => setTimeout(() => (window.__painted = performance.now()), 0));
        } else requestAnimationFrame(poll);
      };
      requestAnimationFrame(poll);
    })();
  `);
  await page.goto(`${origin}/index.html?window=main`);
  await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 120000 });
  const ms = await page.evaluate(() => window.__painted - window.__asked);
  const cdp = await context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('Performance.enable');
  const { metrics } = await cdp.send('Performance.getMetrics');
  const heap = metrics.find((m) => m.name === 'JSHeapUsedSize').value;
  await context.close();
  return { ms, heap };
}

const big = history(100000);
const small = big.slice(0, 200);
const replies = { 100000: JSON.stringify({ ok: big }), 200: JSON.stringify({ ok: small }) };
const best = { 100000: { ms: Infinity, heap: 0 }, 200: { ms: Infinity, heap: 0 } };
for (let r = 0; r < rounds; r++) {
  for (const count of [200, 100000]) {
    const m = await measure(count, replies[count]);
    if (m.ms < best[count].ms) best[count] = m;
  }
}
await browser.close();
const mb = (b) => (b / 1e6).toFixed(1);
console.log(`100000 entries: ${best[100000].ms.toFixed(1)} ms to the complete paint, JS heap ${mb(best[100000].heap)} MB`);
console.log(`200 entries: ${best[200].ms.toFixed(1)} ms to the complete paint, JS heap ${mb(best[200].heap)} MB`);
console.log(`ratio ${(best[100000].ms / best[200].ms).toFixed(2)}`);
