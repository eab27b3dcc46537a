// The Activity page's first complete paint (figures, chart and the listed rows) in Chromium, from a
// 100,000-entry history against a 200-entry one, side by side in one run. The reply to get_history is
// handed to the page as the JSON text the shell would send, so the page's own parse is measured.
// Prints one line per history size, then `ratio RATIO` and the heap sizes.
import { join } from 'node:path';
import { endDryRun } from './dry_run.mjs';
import { chromiumPath, dist, history, launch, openMain, standInScript, ui } from './pages.mjs';

const rounds = Number(process.env.OSTREL_BENCH_ROUNDS ?? 5);
endDryRun('activity_page', [
  [join(dist, 'index.html'), 'the built pages'],
  [join(ui, 'src/standin/browserEntry.ts'), "the pages' stand-in for the shell"],
  [chromiumPath, 'Chromium'],
]);
const standIn = await standInScript();
const browser = await launch();

async function measure(count, replyText) {
  const options = { settings: { onboarding_completed: true }, commands: { get_permissions: { accessibility: true, input_monitoring: true, microphone: true } } };
  const listed = Math.min(200, count);
  // After the stand-in: get_history is answered with the prepared reply text; the clock starts when it is asked.
  const { context, page } = await openMain(browser, `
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
