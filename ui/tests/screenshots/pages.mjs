// Screenshots of the main window's pages (Activity, Dictionary, Appearance, Settings, the first-run
// flow) in a dark and a light theme, in Debian's Chromium with the stand-in shell answering from
// seeded data. Kept to look at, not compared; the checks are facts only a real browser shows.
import { mkdir, readFile } from 'node:fs/promises';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { buildStandIn, checks, settled } from './standin.mjs';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const dist = join(ui, 'dist');
const out = resolve(process.env.OSTREL_SCREENSHOT_DIR ?? join(ui, '..', 'build', 'ui-screenshots'), 'pages');
const origin = 'http://ostrel.test';

const { check, finish } = checks();

await mkdir(out, { recursive: true });
const standIn = await buildStandIn(ui, out);

// --- seeded data ---
const dictionary = [
  ['post gress', 'Postgres', 'product'],
  ['kube cuddle', 'kubectl', 'code'],
  ['jason', 'JSON', 'acronym'],
  ['ostrel voice', 'Ostrel Voice', 'product'],
  ['type script', 'TypeScript', 'code'],
  ['anne marie', 'Anne-Marie', 'name'],
  ['idempotent see', 'idempotency', 'term'],
  ['sequel light', 'SQLite', 'product'],
  ['שלום', 'עולם', 'name'],
].map(([original, replacement, category], i) => ({ id: `dict-${1765000000000000000 + i}`, original, replacement, category }));

const apps = ['Notes', 'Mail', 'Slack', 'TextEdit', null, 'Safari'];
const phrases = [
  'Let us move the stand-up to ten tomorrow so the design review can run long.',
  'Ship the fix for the download resume before the weekend.',
  'Thanks, that works for me.',
  'Please add the quarterly numbers to the shared sheet and tag Anne-Marie when it is done, she needs them for the board deck on Friday.',
  'Remind me to call the dentist.',
];
function seededHistory(count) {
  const now = Date.now();
  const entries = [];
  let t = now - 4 * 60_000;
  for (let i = 0; i < count; i++) {
    const failedOne = i % 17 === 5;
    const text = failedOne ? '' : phrases[i % phrases.length];
    const cloud = i % 3 !== 0;
    entries.push({
      ts_ms: t,
      text,
      duration_ms: 1500 + (i % 7) * 1300,
      provider: cloud ? 'openai' : 'local',
      model: cloud ? 'gpt-transcribe' : 'base-q5_1',
      cost_usd: failedOne || !cloud ? 0 : 0.0004 + (i % 5) * 0.0007,
      app: apps[i % apps.length],
      ok: !failedOne,
      error: failedOne ? (i % 2 ? 'Invalid API key' : null) : null,
    });
    // Busier during the day: gaps of 7 to 90 minutes, longer at night.
    const hour = new Date(t).getHours();
    t -= (hour < 8 ? 180 : 7 + ((i * 37) % 83)) * 60_000;
  }
  return entries;
}
const history = seededHistory(400);

const models = [
  { id: 'base-q5_1', engine: 'whisper', tier: 'Fast', ram_hint: '~300 MB RAM', size_bytes: 59707625, state: 'downloaded', received_bytes: 59707625 },
  { id: 'small-q5_1', engine: 'whisper', tier: 'Balanced', ram_hint: '~600 MB RAM', size_bytes: 190085487, state: 'not_downloaded', received_bytes: 0 },
  { id: 'large-v3-turbo-q5_0', engine: 'whisper', tier: 'Best', ram_hint: '~1.2 GB RAM', size_bytes: 574041195, state: 'downloading', received_bytes: 201000000 },
  { id: 'parakeet-tdt-0.6b-v3', engine: 'parakeet', tier: 'Parakeet v3', ram_hint: '~1.5 GB RAM', size_bytes: 670478772, state: 'downloaded', received_bytes: 670478772 },
];
const formatter = { id: 's1-mini', engine: 's1-mini', tier: 'Auto formatter', ram_hint: '~1.2 GB RAM', size_bytes: 495642462, state: 'downloaded', received_bytes: 495642462 };

const commands = {
  get_dictionary: dictionary,
  upsert_dictionary_entry: dictionary,
  delete_dictionary_entry: dictionary,
  get_history: history,
  get_permissions: { accessibility: true, input_monitoring: false, microphone: true },
  list_mic_devices: ['MacBook Pro Microphone', 'Studio Display Microphone', 'USB Audio CODEC'],
  list_models: models,
  formatter_model: formatter,
  has_api_key: true,
  get_update_status: { current_version: '1.0.3', auto_update: true, status: { state: 'ready', version: '1.1.0', notes: 'Faster local transcription and a calmer pill.' } },
  copy_last_shortcut_registered: true,
  download_model: null,
  cancel_download: null,
  choose_model: null,
  copy_text: null,
};
const settings = {
  onboarding_completed: true,
  active_provider: 'local',
  local_model: 'base-q5_1',
  mic_device: 'USB Audio CODEC',
  formatter_enabled: true,
  language_hint: 'en',
};

const browser = await chromium.launch({
  executablePath: process.env.OSTREL_CHROMIUM ?? '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.woff2': 'font/woff2' };

async function open({ width = 920, height = 720, look, extraSettings = {}, extraCommands = {}, platform = 'macos' }) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: look.mode === 'light' ? 'light' : 'dark', reducedMotion: 'reduce' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.route(`${origin}/**`, async (route) => {
    const path = new URL(route.request().url()).pathname;
    try {
      await route.fulfill({ status: 200, contentType: types[extname(path)], body: await readFile(join(dist, path)) });
    } catch {
      await route.fulfill({ status: 404, body: '' });
    }
  });
  const appearance = { mode: 'dark', dark_theme_id: 'new-moon', light_theme_id: 'full-moon', pill_size: 'normal', icon: 'appearance', ...look };
  const options = { settings: { ...settings, appearance, ...extraSettings }, commands: { ...commands, ...extraCommands } };
  await page.addInitScript(`window.__ostrelStandInOptions = ${JSON.stringify(options)};\n${standIn}`);
  // The facts the program puts in the address it opens the window with.
  await page.goto(`${origin}/index.html?window=main&platform=${platform}&support_email=support%40ostrel-voice.app&web_domain=ostrel-voice.app`);
  await page.evaluate(() => document.fonts.ready);
  return { page, context, errors };
}
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__ostrelStandIn.emit(e, p), [event, payload]);
const nav = (page, name) => page.locator('.mw-sidebar').getByRole('button', { name, exact: true }).click();

const looks = [
  ['dark', { mode: 'dark', dark_theme_id: 'new-moon' }],
  ['light', { mode: 'light', light_theme_id: 'full-moon' }],
];

for (const [tone, look] of looks) {
  // Activity: today, then 30 days with the tooltip on a point.
  {
    const { page, context, errors } = await open({ look });
    await page.waitForSelector('.mw-act-row');
    await page.screenshot({ path: join(out, `activity-${tone}-today.png`) });
    await page.getByRole('button', { name: 'All', exact: true }).click();
    check(`activity ${tone}: lists 200 rows of 400`, (await page.locator('.mw-act-row').count()) === 200);
    check(`activity ${tone}: says how many more matched`, await page.getByText('Showing the newest 200 of 400.', { exact: false }).isVisible());
    await page.getByRole('button', { name: '30d', exact: true }).click();
    await settled(page);
    const chart = page.locator('.mw-chart svg');
    const box = await chart.boundingBox();
    check(`activity ${tone}: the chart fills the pane`, box !== null && box.width > 600, JSON.stringify(box));
    await chart.hover({ position: { x: box.width * 0.7, y: 80 } });
    const tip = await page.locator('.mw-chart-tip').waitFor({ state: 'visible', timeout: 15000 }).then(() => true, () => false);
    check(`activity ${tone}: hovering shows the tooltip`, tip);
    await page.screenshot({ path: join(out, `activity-${tone}-30d.png`) });
    await page.getByRole('button', { name: 'Spend', exact: true }).click();
    await page.getByRole('button', { name: 'All', exact: true }).click();
    await settled(page);
    await page.screenshot({ path: join(out, `activity-${tone}-all-spend.png`) });
    check(`activity ${tone}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
  // Dictionary, with one row in editing.
  {
    const { page, context, errors } = await open({ look });
    await nav(page, 'Dictionary');
    await page.waitForSelector('.mw-dict-row');
    await page.getByRole('button', { name: 'Edit' }).nth(2).click();
    await page.screenshot({ path: join(out, `dictionary-${tone}.png`) });
    const cut = await page.locator('.mw-dict-pair').first().evaluate((e) => getComputedStyle(e).textOverflow);
    check(`dictionary ${tone}: pairs are cut with an ellipsis`, cut === 'ellipsis', cut);
    // A pair of right-to-left texts still reads misheard text first, on the left of the arrow.
    const sides = await page.evaluate(() => {
      const pair = [...document.querySelectorAll('.mw-dict-pair')].find((p) => p.textContent.startsWith('שלום'));
      const left = (word) => {
        const walker = document.createTreeWalker(pair, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const at = n.data.indexOf(word);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(n, at);
          range.setEnd(n, at + word.length);
          return range.getBoundingClientRect().left;
        }
        return NaN;
      };
      return { original: left('שלום'), arrow: pair.querySelector('.mw-hint').getBoundingClientRect().left, replacement: left('עולם') };
    });
    check(`dictionary ${tone}: a right-to-left pair reads original, arrow, replacement from the left`, sides.original < sides.arrow && sides.arrow < sides.replacement, JSON.stringify(sides));
    check(`dictionary ${tone}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
  // Appearance.
  {
    const { page, context, errors } = await open({ look });
    await nav(page, 'Appearance');
    await page.waitForSelector('.mw-theme-chip');
    const grid = await page.locator('.mw-theme-grid').boundingBox();
    check(`appearance ${tone}: the chip grid is at least 330 px wide`, grid !== null && Math.round(grid.width) >= 330, JSON.stringify(grid));
    const cutNames = await page.locator('.mw-theme-chip-name').evaluateAll((names) =>
      names.filter((n) => n.scrollWidth > n.clientWidth).map((n) => n.textContent),
    );
    check(`appearance ${tone}: every theme's name shows whole`, cutNames.length === 0, cutNames.join(', '));
    const type = await page.locator('.mw-theme-chip-type').first().evaluate((e) => e.getBoundingClientRect().width > 0 && getComputedStyle(e).textTransform);
    check(`appearance ${tone}: the chip type is set in capitals`, type === 'uppercase', String(type));
    await page.screenshot({ path: join(out, `appearance-${tone}.png`) });
    check(`appearance ${tone}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
  // Settings: the whole page in a tall window, then the dropdown open with a download running.
  {
    const { page, context, errors } = await open({ look, height: 1900 });
    await nav(page, 'Settings');
    await page.waitForSelector('[data-settings-section="general"] .mw-dl-row');
    await settled(page);
    await page.screenshot({ path: join(out, `settings-${tone}-all.png`) });
    await emit(page, 'model-download-progress', { id: 'large-v3-turbo-q5_0', received: 401000000, total: 574041195 });
    await page.locator('.mw-model-dd-control').click();
    await page.waitForSelector('.mw-model-dd-menu');
    const menu = await page.locator('.mw-model-dd-menu').boundingBox();
    check(`settings ${tone}: the model menu is 300 px wide`, menu !== null && Math.round(menu.width) === 300, JSON.stringify(menu));
    await page.setViewportSize({ width: 920, height: 720 });
    await page.screenshot({ path: join(out, `settings-${tone}-models.png`) });
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: /^OpenAI/ }).click();
    await page.screenshot({ path: join(out, `settings-${tone}-openai.png`) });
    check(`settings ${tone}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
  // The first-run flow: step 1 with a download running, then step 2 part way through.
  {
    const { page, context, errors } = await open({
      look,
      extraSettings: { onboarding_completed: false, local_model: 'small-q5_1' },
      extraCommands: { get_permissions: { accessibility: false, input_monitoring: true, microphone: null } },
    });
    await page.waitForSelector('.ob-card');
    await emit(page, 'model-download-progress', { id: 'large-v3-turbo-q5_0', received: 301000000, total: 574041195 });
    await settled(page);
    await page.screenshot({ path: join(out, `first-run-${tone}-step1.png`) });
    await page.getByText(/^Fast: Base$/).click();
    await settled(page);
    await page.screenshot({ path: join(out, `first-run-${tone}-step1-ready.png`) });
    await page.getByRole('button', { name: 'Continue', exact: true }).click();
    await page.waitForSelector('.ob-practice');
    await emit(page, 'state-changed', { state: 'recording' });
    await emit(page, 'audio-level', { rms: 0.03 });
    await settled(page);
    await page.screenshot({ path: join(out, `first-run-${tone}-step2.png`) });
    check(`first run ${tone}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
}

// On Linux, at the smallest window and the usual one: the first-run flow after "Fast: Base" failed to
// download with no network, and Settings with a cloud key stored.
const macWords = /\bMac\b|macOS|System Settings|Keychain|\bDock\b|Applications folder|[⌘⌥⌃]/;
const readable = (page) =>
  page.evaluate(() =>
    [document.body.innerText, ...[...document.querySelectorAll('[title],[aria-label],[placeholder]')].flatMap((e) => ['title', 'aria-label', 'placeholder'].map((a) => e.getAttribute(a) ?? ''))].join('\n'),
  );
for (const [width, height] of [
  [640, 480],
  [920, 720],
]) {
  const size = `${width}x${height}`;
  {
    const offline = models.map((m) => (m.id === 'base-q5_1' ? { ...m, state: 'not_downloaded', received_bytes: 0 } : m.state === 'downloading' ? { ...m, state: 'partial' } : m));
    const { page, context, errors } = await open({
      look: looks[0][1],
      width,
      height,
      platform: 'linux',
      extraSettings: { onboarding_completed: false, local_model: 'base-q5_1' },
      extraCommands: { list_models: offline, get_permissions: { accessibility: true, input_monitoring: true, microphone: true } },
    });
    await page.waitForSelector('.ob-card');
    await page.getByText(/^Fast: Base$/).click();
    await emit(page, 'model-download-done', { id: 'base-q5_1', ok: false, error: 'download failed: Could not resolve host: huggingface.co' });
    await page.waitForSelector('.mw-dl-progress--stopped');
    await page.screenshot({ path: join(out, `first-run-linux-failed-download-${size}.png`) });
    const facts = await page.evaluate(() => {
      const row = document.querySelector('.ob-model-row--progress');
      const col = document.querySelector('.ob-col--left');
      const name = row.querySelector('.ob-model-name').getBoundingClientRect();
      const button = row.querySelector('.mw-btn').getBoundingClientRect();
      const box = col.getBoundingClientRect();
      return {
        nameWidth: name.width,
        nameWhole: row.querySelector('.ob-model-name').scrollWidth <= Math.ceil(name.width),
        buttonInside: button.left >= box.left && button.right <= box.right + 0.5,
        noSideScroll: col.scrollWidth <= col.clientWidth,
      };
    });
    check(`first run ${size}: the failed row keeps its name whole`, facts.nameWidth > 0 && facts.nameWhole, JSON.stringify(facts));
    check(`first run ${size}: Resume is whole inside the column, which does not scroll sideways`, facts.buttonInside && facts.noSideScroll, JSON.stringify(facts));
    const text = await readable(page);
    check(`first run ${size}: the failed row says why`, text.includes('Could not resolve host: huggingface.co'));
    check(`first run ${size} on Linux: no words of a Mac`, !macWords.test(text), text.match(macWords)?.[0]);
    check(`first run ${size}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
  {
    // A cloud key stored: the key row's clear button stands at the scrolling column's edge, which clips.
    const { page, context } = await open({
      look: looks[0][1],
      width,
      height,
      platform: 'linux',
      extraSettings: { onboarding_completed: false, active_provider: 'groq' },
    });
    await page.waitForSelector('.ob-col--left .mw-badge--ok');
    const tight = await page.evaluate(() => {
      const col = document.querySelector('.ob-col--left');
      const box = col.getBoundingClientRect();
      // The clip box is the column's padding box; a focus ring needs about 3 px around its control.
      const [left, right] = [box.left + col.clientLeft, box.left + col.clientLeft + col.clientWidth];
      return [...col.querySelectorAll('button, input, select')]
        .map((el) => ({ name: el.getAttribute('aria-label') ?? el.textContent, r: el.getBoundingClientRect() }))
        .filter(({ r }) => r.width > 0 && (r.left - left < 3 || right - r.right < 3))
        .map(({ name, r }) => `${name} ${Math.round(r.left - left)}/${Math.round(right - r.right)}`);
    });
    check(`first run ${size}: the controls at the column's edges keep room for their focus ring`, tight.length === 0, tight.join(', '));
    await context.close();
  }
  {
    const { page, context, errors } = await open({
      look: looks[0][1],
      width,
      height,
      platform: 'linux',
      extraSettings: { active_provider: 'groq', language_hint: null },
      extraCommands: {
        list_mic_devices: ['USB Audio CODEC', 'Built-in Audio Analog Stereo'],
        // A German layout: the dictation key is also the AltGr.
        describe_key: { label: 'Right Alt', altgr: true },
      },
    });
    await nav(page, 'Settings');
    await page.waitForSelector('.mw-dl-row--key .mw-badge--ok');
    await page.screenshot({ path: join(out, `settings-linux-key-stored-${size}.png`) });
    const fields = await page.evaluate(() => {
      const key = document.querySelector('.mw-dl-row--key .mw-input').getBoundingClientRect().width;
      const language = document.querySelector('input[aria-label="Language"]');
      // The placeholder reads whole when the field is as wide as its text (measured in the field's font).
      const probe = document.createElement('span');
      probe.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font:${getComputedStyle(language).font}`;
      probe.textContent = language.placeholder;
      document.body.append(probe);
      const needed = probe.getBoundingClientRect().width + parseFloat(getComputedStyle(language).paddingLeft) + parseFloat(getComputedStyle(language).paddingRight);
      probe.remove();
      return { key, language: language.getBoundingClientRect().width, needed };
    });
    check(`settings ${size}: the key field stays wide with a key stored`, fields.key >= 160, JSON.stringify(fields));
    check(`settings ${size}: the Language placeholder reads whole`, fields.language >= fields.needed, JSON.stringify(fields));
    const text = await readable(page);
    check(`settings ${size} on Linux: no words of a Mac`, !macWords.test(text), text.match(macWords)?.[0]);
    await page.evaluate(() => document.querySelector('[data-settings-section="dictation"]').scrollIntoView());
    await page.screenshot({ path: join(out, `settings-linux-altgr-hotkey-${size}.png`) });
    check(`settings ${size} on Linux: the hotkey row says the key is also the AltGr`, text.includes('also your AltGr'));
    check(`settings ${size}: no page errors`, errors.length === 0, errors.join('; '));
    await context.close();
  }
}

await browser.close();
console.log(`page screenshots in ${out}`);
finish();
