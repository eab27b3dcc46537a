// Screenshots of the built pages (ui/dist) in Debian's Chromium, driven by playwright-core,
// with the stand-in shell answering the page. The pictures are kept to look at, not compared;
// the few checks below are facts of the pages that only a real browser can show.
import { mkdir, readFile, readdir, writeFile } from 'node:fs/promises';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildStandIn, checks, comesTrue, settled } from './standin.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const dist = join(ui, 'dist');
const out = resolve(process.env.OSTREL_SCREENSHOT_DIR ?? join(ui, '..', 'build', 'ui-screenshots'));
const origin = 'http://ostrel.test';

const { check, finish } = checks();

// --- the asset rules: exactly four files, hashed names, no inline script ---
const assets = (await readdir(join(dist, 'assets'))).sort();
const top = (await readdir(dist)).sort();
check('dist holds index.html and assets/ only', JSON.stringify(top) === '["assets","index.html"]', top.join(' '));
const patterns = [
  /^SourceSerif4Variable-Roman-[A-Za-z0-9_-]{8}\.woff2$/,
  /^index-[A-Za-z0-9_-]{8}\.css$/,
  /^index-[A-Za-z0-9_-]{8}\.js$/,
];
check(
  'assets are one font, one style sheet, one module script with 8-character hashes',
  assets.length === 3 && patterns.every((p) => assets.some((a) => p.test(a))),
  assets.join(' '),
);
const html = await readFile(join(dist, 'index.html'), 'utf8');
const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
check(
  'index.html loads one module script and holds no inline script',
  scripts.length === 1 && /type="module"/.test(scripts[0][1]) && /\bsrc="\/assets\/index-/.test(scripts[0][1]) && scripts[0][2].trim() === '',
);
check('index.html loads the style sheet with an anonymous cross-origin request', /<link rel="stylesheet" crossorigin href="\/assets\/index-[^"]+\.css">/.test(html));
check('index.html is in English with the title and the mount point', /<html lang="en">/.test(html) && /<title>Ostrel Voice<\/title>/.test(html) && /<div id="root"><\/div>/.test(html));

// --- the stand-in shell, built for the browser ---
const standIn = await buildStandIn(ui, out);

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };
const browser = await chromium.launch({
  executablePath: process.env.OSTREL_CHROMIUM ?? '/usr/bin/chromium',
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
});

async function open({ window: name, width, height, settings = {}, commands = {}, reducedMotion = 'no-preference', colorScheme = 'dark' }) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion, colorScheme });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    try {
      const body = await readFile(join(dist, path));
      await route.fulfill({ status: 200, contentType: types[extname(path)], body });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  await page.addInitScript(`window.__ostrelStandInOptions = ${JSON.stringify({ settings, commands })};\n${standIn}`);
  await page.goto(`${origin}/index.html?window=${name}`);
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__ostrelStandIn.emit(e, p), [event, payload]);
const shot = async (page, file, options = {}) => {
  await page.screenshot({ path: join(out, file), ...options });
};

await mkdir(out, { recursive: true });

// --- the HUD pill: every state, both sizes ---
const hudStates = [
  ['recording', [{ state: 'recording' }]],
  ['recording-latched', [{ state: 'recording' }, { state: 'recording', latched: true }]],
  ['transcribing', [{ state: 'recording' }, { state: 'transcribing' }]],
  ['injecting', [{ state: 'recording' }, { state: 'injecting' }]],
  ['done', [{ state: 'recording' }, { state: 'done', words: 42, costUsd: 0.0012 }]],
  ['error', [{ state: 'error', message: 'Invalid API key', hint: 'check it in Settings' }]],
  ['error-fallback', [{ state: 'error' }]],
  ['error-long', [{ state: 'error', message: 'The transcription service answered with an error that is far too long to fit', hint: 'a hint that is also much longer than the pill can ever show at once' }]],
  ['error-stream', [{ state: 'error', message: 'failed to build input stream: Input/output error', hint: 'press Right Alt to try again' }]],
  ['error-model', [{ state: 'error', message: 'local model missing, download it in Settings', hint: 'press Right Alt to try again' }]],
  ['error-overlong', [{ state: 'error', message: 'openai: 429 Too Many Requests: You exceeded your current quota, please check your plan and billing details. For more information on this error, read the docs on error codes and rate limits.', hint: 'press Right Alt to try again' }]],
  ['notice', [{ state: 'notice', message: 'The microphone heard nothing.' }]],
];
for (const themeName of ['dark', 'light']) {
  for (const size of ['normal', 'compact']) {
    const appearance = { mode: themeName, dark_theme_id: 'new-moon', light_theme_id: 'full-moon', pill_size: size, icon: 'appearance' };
    const { page, context, errors } = await open({ window: 'hud', width: 412, height: 116, settings: { appearance } });
    for (const [label, payloads] of hudStates) {
      if (themeName === 'light' && !['recording', 'transcribing', 'done', 'error', 'notice'].includes(label)) continue;
      // A reload starts the page and the stand-in shell afresh, as the shell's reload does.
      await page.reload();
      await page.evaluate(() => document.fonts.ready);
      check(`hud ${label}: the body is transparent`, (await page.evaluate(() => getComputedStyle(document.body).backgroundColor)) === 'rgba(0, 0, 0, 0)');
      for (const p of payloads) {
        await emit(page, 'state-changed', p);
        if (p.state === 'recording') {
          // A spoken phrase: levels rising and falling, one every 15 ms for a third of a second.
          await page.evaluate(async () => {
            for (let i = 0; i < 24; i++) {
              window.__ostrelStandIn.emit('audio-level', { rms: 0.002 + 0.12 * Math.abs(Math.sin(i / 3)) * (i % 9 < 6 ? 1 : 0.15) });
              await new Promise((r) => setTimeout(r, 15));
            }
          });
        }
      }
      await settled(page);
      const box = await page.locator('.hud-pill').boundingBox();
      check(`hud ${label} ${size}: the pill is drawn and at most 348 px wide`, box !== null && box.width <= 348.5, JSON.stringify(box));
      if (label.startsWith('error')) {
        // Every line shows whole words only: all of its text, or a start of it that ends after a whole
        // word with "…"; nothing runs past its edge, and the pill stays inside its window.
        const [last] = payloads.slice(-1);
        const wanted = [last.message ?? 'Something went wrong', last.hint ?? 'press your hotkey to try again'];
        const shown = await page.locator('.hud-lines > span').evaluateAll((spans) =>
          spans.map((s) => ({ text: s.textContent, clipped: s.scrollWidth > s.clientWidth + 0.5 })));
        const whole = shown.length === 2 && shown.every((s, i) => {
          if (s.clipped) return false;
          if (s.text === wanted[i] || (i === 1 && last.hint === undefined && !s.text.endsWith('…'))) return true;
          const start = s.text.endsWith('…') ? s.text.slice(0, -1) : null;
          return start !== null && wanted[i].startsWith(start) && /\s/.test(wanted[i][start.length]);
        });
        check(`hud ${label} ${size}: message and hint show whole words`, whole, JSON.stringify(shown));
        check(`hud ${label} ${size}: the pill fits in its window`, box !== null && box.y >= 0 && box.y + box.height <= 116, JSON.stringify(box));
        if (label === 'error' || label === 'error-model') {
          const heights = await page.locator('.hud-lines > span').evaluateAll((spans) =>
            spans.map((e) => e.offsetHeight <= parseFloat(getComputedStyle(e).lineHeight) + 0.5));
          check(`hud ${label} ${size}: texts that fit on a line take one`, heights.every(Boolean), JSON.stringify(heights));
        }
        if (label === 'error-stream' || label === 'error-model') {
          check(`hud ${label} ${size}: the texts show in full`, shown.every((s, i) => s.text === wanted[i]), JSON.stringify(shown));
        }
      }
      if (label === 'recording' && size === 'normal' && themeName === 'dark') {
        await comesTrue(page, () => Math.max(...[...document.querySelectorAll('.hud-bar')].map((b) => b.getBoundingClientRect().height)) > 10);
        const tallest = await page.locator('.hud-bar').evaluateAll((bars) => Math.max(...bars.map((b) => b.getBoundingClientRect().height)));
        check('hud: speech raises the meter', tallest > 10, String(tallest));
      }
      await shot(page, `hud-${themeName}-${size}-${label}.png`, { omitBackground: true });
    }
    check(`hud ${themeName} ${size}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
}

// --- reduced motion: the shimmer is hidden, the pill does not animate in ---
{
  const { page, context } = await open({ window: 'hud', width: 412, height: 116, reducedMotion: 'reduce' });
  await emit(page, 'state-changed', { state: 'transcribing' });
  const shimmer = await page.locator('.hud-pill').evaluate((e) => getComputedStyle(e, '::after').opacity);
  const entry = await page.locator('.hud-pill').evaluate((e) => getComputedStyle(e).animationName);
  check('hud with reduced motion: no shimmer and no entry animation', shimmer === '0' && entry === 'none', `${shimmer} ${entry}`);
  await context.close();
}

// --- the main window: frame in a dark and a light theme ---
const mainShots = [
  ['dark-activity', { mode: 'dark', dark_theme_id: 'new-moon' }, true, null],
  ['dark-settings', { mode: 'dark', dark_theme_id: 'new-moon' }, true, 'Settings'],
  ['dark-help', { mode: 'dark', dark_theme_id: 'ostrel-dark' }, true, 'Help'],
  ['light-settings', { mode: 'light', light_theme_id: 'full-moon' }, true, 'Settings'],
  ['light-help', { mode: 'light', light_theme_id: 'velmar-light' }, true, 'Help'],
  ['dark-first-run', { mode: 'dark', dark_theme_id: 'new-moon' }, false, null],
  ['dark-help-smallest', { mode: 'dark', dark_theme_id: 'catppuccin-mocha' }, true, 'Help', 640, 480],
];
for (const [label, look, completed, click, width = 920, height = 720] of mainShots) {
  const appearance = { mode: 'dark', dark_theme_id: 'new-moon', light_theme_id: 'full-moon', pill_size: 'normal', icon: 'appearance', ...look };
  const { page, context, errors } = await open({ window: 'main', width, height, settings: { appearance, onboarding_completed: completed } });
  if (click) await page.getByRole('button', { name: click, exact: true }).click();
  await settled(page);
  const canvas = await page.evaluate(() => [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.documentElement).getPropertyValue('--w-canvas')]);
  check(`main ${label}: the body is painted with the canvas`, canvas[0] !== 'rgba(0, 0, 0, 0)', canvas.join(' '));
  const titleFont = await page.locator('.mw-title').evaluate((e) => document.fonts.check(`600 13px "Source Serif 4"`) && getComputedStyle(e).fontFamily);
  check(`main ${label}: the title is set in the serif face`, typeof titleFont === 'string' && titleFont.startsWith('"Source Serif 4"'), String(titleFont));
  check(`main ${label}: no page errors`, errors.length === 0, errors.join('; '));
  await shot(page, `main-${label}.png`);
  if (label === 'dark-settings') {
    await page.getByRole('button', { name: 'General' }).click();
    await comesTrue(page, () => document.querySelector('.mw-nav-subitem--active')?.textContent === 'General');
    const current = await page.locator('.mw-nav-subitem--active').textContent();
    check('main: a click on a sub-item highlights it', current === 'General', String(current));
  }
  await context.close();
}

await browser.close();
await writeFile(join(out, 'README.txt'), 'Screenshots of the built pages with the stand-in shell; made by scripts/test-ui.\n');
console.log(`screenshots in ${out}`);
finish();
