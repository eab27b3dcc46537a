// Typing in the Activity page's search field over a history of 10,000 entries, the range "All" chosen, in
// Chromium. Each keystroke's work is timed in the page: from the field's input event through the page's
// render to a finished style and layout of what it then shows, with the frame painted before the next key.
// The keystrokes narrow a query letter by letter and widen it again to nothing, for a common word, a rare
// one, an error text and one that matches nothing. Every keystroke is timed over several fresh pages and
// its fastest time kept (the machine is shared); the figure is the slowest keystroke. Before each key the
// page has drawn all it lists; the main-thread time of the whole run, divided by the keystrokes, is printed
// beside it: what a keystroke costs in all, the rows the page draws after the frame included.
// With OSTREL_BENCH_DRY=1 it only checks that it finds what it needs, and measures nothing.
import { history, launch, openMain, prerequisites, standInScript } from './pages.mjs';

const count = 10000;
const rounds = Number(process.env.OSTREL_BENCH_ROUNDS ?? 5);
const queries = ['meeting', 'sakura', 'timed out', 'zzz'];

const missing = await prerequisites();
if (missing.length > 0) {
  console.error(`activity_search: missing ${missing.join(', ')}`);
  process.exit(1);
}
if (process.env.OSTREL_BENCH_DRY === '1') {
  console.log('activity_search: dry run, every part found');
  process.exit(0);
}

// Every value the field takes, in order: each query typed letter by letter, then erased the same way.
const steps = [];
for (const q of queries) {
  for (let i = 1; i <= q.length; i++) steps.push(q.slice(0, i));
  for (let i = q.length - 1; i >= 0; i--) steps.push(q.slice(0, i));
}

// Timed with the real clock, to the microsecond; the history ends now.
const entries = history(count, Date.now());
// A rare word, in one entry of a hundred.
for (let i = 50; i < entries.length; i += 100) if (entries[i].ok) entries[i].text += ' sakura';

const standIn = await standInScript();
const browser = await launch();
const options = {
  settings: { onboarding_completed: true },
  commands: { get_permissions: { accessibility: true, input_monitoring: true, microphone: true }, get_history: entries },
};

async function round() {
  const { context, page } = await openMain(browser, `window.__ostrelStandInOptions = ${JSON.stringify(options)};\n${standIn}`, { realClock: true });
  await page.locator('.mw-act-row').first().waitFor({ timeout: 120000 });
  await page.getByRole('button', { name: 'All', exact: true }).click();
  await page.waitForFunction(
    (n) => document.querySelector('.mw-search-count')?.textContent === String(n) && document.querySelectorAll('.mw-act-row').length === 200,
    count,
    { timeout: 120000 },
  );
  // Whatever the page does while it is idle after loading is not a keystroke's.
  await page.evaluate(() => new Promise((done) => setTimeout(() => requestIdleCallback(() => done(), { timeout: 5000 }), 500)));
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const before = await taskTime();
  const times = await page.evaluate(async (values) => {
    const field = document.querySelector('input[aria-label="Search history"]');
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    const painted = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
    // Every row the count promises is drawn, however the page spreads its work: the next key finds the
    // whole list of the last one on show, as after a pause in typing.
    const complete = async () => {
      for (;;) {
        const count = document.querySelector('.mw-search-count')?.textContent ?? '';
        const matched = Number(count.split(' of ')[0]);
        if (document.querySelectorAll('.mw-act-row').length === Math.min(200, matched)) return painted();
        await painted();
      }
    };
    // Focused first, as a user clicks or tabs into the field a moment before the first key.
    field.focus();
    await new Promise((done) => setTimeout(done, 200));
    const out = [];
    for (const value of values) {
      await complete();
      const start = performance.now();
      setValue.call(field, value);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      await null; // the page's render, if it comes in a microtask
      void document.querySelector('.mw-content').scrollHeight; // style and layout of the result
      out.push(performance.now() - start);
      if (field.value !== value) throw new Error(`the field reads ${field.value}, not ${value}`);
    }
    await complete();
    return out;
  }, steps);
  const perKey = ((await taskTime()) - before) * 1000 / steps.length;
  const shown = await page.locator('.mw-act-row').count();
  await context.close();
  if (shown !== 200) throw new Error(`after erasing the last query the page lists ${shown} rows, not 200`);
  return { times, perKey };
}

const fastest = steps.map(() => Infinity);
let perKey = Infinity;
for (let r = 0; r < rounds; r++) {
  const m = await round();
  m.times.forEach((t, i) => (fastest[i] = Math.min(fastest[i], t)));
  perKey = Math.min(perKey, m.perKey);
}
await browser.close();

const sorted = [...fastest].sort((a, b) => a - b);
const slowest = fastest
  .map((t, i) => [t, i])
  .sort((a, b) => b[0] - a[0])
  .slice(0, 3)
  .map(([t, i]) => `${JSON.stringify(steps[i - 1] ?? '')} to ${JSON.stringify(steps[i])} ${t.toFixed(1)} ms`);
console.log(`${steps.length} keystrokes over ${count} entries, range All; median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms`);
console.log(`slowest keystrokes: ${slowest.join(', ')}`);
console.log(`main-thread time per keystroke in all, painting and later rows included: ${perKey.toFixed(1)} ms`);
console.log(`activity_search: ${sorted[sorted.length - 1].toFixed(1)} ms per keystroke, the slowest (target <= 16)`);
