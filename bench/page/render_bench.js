// How long renderBook takes for a large book, against the browser loading a static page that already holds
// the same spans, and how much of the document one move of the highlight touches.
//
// Run by hand from the repository root, after building (the filled page comes from get_html through the
// owlore_render_page program) and installing the browser tests' driver (scripts/install-deps.sh):
//   cmake --build build --target owlore_render_page
//   node bench/page/render_bench.js [sentences=100000] [runs=5]
// It drives Debian's chromium headless through playwright-core, exactly as the browser tests do, and prints
// the median times and their ratio (target: renderBook at most 1.5 times the static page).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { launchBrowser, pageHtml } = require('../../tests/page/harness');

const SENTENCES = Number(process.argv[2] || 100000);
const RUNS = Number(process.argv[3] || 5);

function sentences(n) {
  // Varied lengths and a line break now and then, as in a real book.
  return Array.from({ length: n }, (_, i) => {
    const text = `Sentence ${i} tells a little more of the story${', and goes on a while'.repeat(i % 4)}.`;
    return i % 25 === 24 ? `${text}\n\n` : `${text} `;
  });
}

// The script the native side evaluates: the payload as JSON in pure ASCII.
function renderScript(list) {
  const json = JSON.stringify({ title: 'Bench', sentences: list, start_idx: 0 })
    .replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return `renderBook(${json})`;
}

function escapeHtml(text) {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// The filled page with the spans already in the viewer; it reports when its content is laid out.
function staticPage(list) {
  const spans = list.map((t, i) => `<span class="sent" id="s-${i}">${escapeHtml(t)}</span>`).join('');
  const probe = `<script>addEventListener('load', () => {
    document.getElementById('viewer').offsetHeight;
    window.__laidOut = performance.now();
    requestAnimationFrame(() => setTimeout(() => { window.__painted = performance.now(); }, 0));
  });</script>`;
  return pageHtml()
    .replace('<div id="viewer"></div>', `<div id="viewer">${spans}</div>`)
    .replace('<div id="empty-msg">', '<div id="empty-msg" style="display: none">')
    .replace('</body>', `${probe}</body>`);
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function timeStatic(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: 'commit', timeout: 0 });
  await page.waitForFunction(() => window.__painted !== undefined, null, { timeout: 0, polling: 100 });
  const t = await page.evaluate(() => [window.__laidOut, window.__painted, document.querySelectorAll('.sent').length]);
  await context.close();
  return t;
}

async function timeRender(browser, script) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  await page.goto(pageHtmlUrl);
  // The script text is handed over first, so only its evaluation is timed, as when the host runs it.
  await page.evaluate((s) => { window.__script = s; }, script);
  page.setDefaultTimeout(0);
  const t = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    (0, eval)(window.__script);
    document.getElementById('viewer').offsetHeight;
    const laidOut = performance.now() - t0;
    // The page builds the spans near the view and the rest as they come into it: every sentence must be in
    // the book it shows.
    requestAnimationFrame(() => setTimeout(() => {
      resolve([laidOut, performance.now() - t0, book.sentences.length]);
    }, 0));
  }));
  await context.close();
  return t;
}

async function highlightTouches(browser, script) {
  const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
  const page = await context.newPage();
  await page.goto(pageHtmlUrl);
  await page.evaluate((s) => { (0, eval)(s); }, script);
  const result = await page.evaluate(async (n) => {
    highlightSentence(Math.floor(n / 2));
    const records = [];
    const observer = new MutationObserver((list) => records.push(...list));
    observer.observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
    const t0 = performance.now();
    highlightSentence(Math.floor(n / 2) + 1);
    const took = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 0));
    observer.disconnect();
    return { records: records.map((r) => `${r.type} ${r.target.id} ${r.attributeName}`), took };
  }, SENTENCES);
  await context.close();
  return result;
}

let pageHtmlUrl;

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'owlore-bench-'));
  const list = sentences(SENTENCES);
  const staticFile = path.join(dir, 'static.html');
  fs.writeFileSync(staticFile, staticPage(list));
  const plainFile = path.join(dir, 'page.html');
  fs.writeFileSync(plainFile, pageHtml());
  pageHtmlUrl = pathToFileURL(plainFile).href;
  const script = renderScript(list);
  console.log(`${SENTENCES} sentences, ${(script.length / 1e6).toFixed(1)} MB of script, ` +
    `${(fs.statSync(staticFile).size / 1e6).toFixed(1)} MB of static page, ${RUNS} runs each`);

  const emptyFile = path.join(dir, 'empty.html');
  fs.writeFileSync(emptyFile, staticPage([]));

  const browser = await launchBrowser();
  try {
    const staticRuns = [];
    const emptyRuns = [];
    const renderRuns = [];
    for (let i = 0; i < RUNS; i++) {
      // Interleaved, so a busy machine slows all three alike.
      staticRuns.push(await timeStatic(browser, pathToFileURL(staticFile).href));
      emptyRuns.push(await timeStatic(browser, pathToFileURL(emptyFile).href));
      renderRuns.push(await timeRender(browser, script));
    }
    for (const [name, runs] of [['static page', staticRuns], ['renderBook', renderRuns]]) {
      if (runs.some((r) => r[2] !== SENTENCES)) throw new Error(`${name} did not show every span`);
    }
    const med = (runs, k) => median(runs.map((r) => r[k]));
    const s = [med(staticRuns, 0), med(staticRuns, 1)];
    const e = [med(emptyRuns, 0), med(emptyRuns, 1)];
    const r = [med(renderRuns, 0), med(renderRuns, 1)];
    const ms = (v) => `${v.toFixed(0)} ms`;
    console.log(`static page, navigation to laid out:   ${ms(s[0])} (to the next frame ${ms(s[1])})`);
    console.log(`the same page without spans:           ${ms(e[0])} (to the next frame ${ms(e[1])})`);
    console.log(`renderBook, script to laid out:        ${ms(r[0])} (to the next frame ${ms(r[1])})`);
    console.log(`ratio renderBook / static page:        ${(r[0] / s[0]).toFixed(2)} laid out, ` +
      `${(r[1] / s[1]).toFixed(2)} to the next frame (target <= 1.5)`);
    // The static page's time includes the navigation itself; against the spans' share alone:
    console.log(`ratio renderBook / the spans' share:   ${(r[0] / (s[0] - e[0])).toFixed(2)} laid out, ` +
      `${(r[1] / (s[1] - e[1])).toFixed(2)} to the next frame`);

    const touch = await highlightTouches(browser, script);
    console.log(`moving the highlight: ${touch.records.length} mutations (${touch.records.join('; ')}), ` +
      `${touch.took.toFixed(2)} ms`);
    // The two spans change class, and the reading status beneath the book shows the new place; nothing else.
    const local = touch.records.every((m) => /^attributes s-\d+ class$|reading-status|status-percent/.test(m));
    process.exitCode = local && touch.records.length <= 4 && r[0] / s[0] <= 1.5 ? 0 : 1;
  } finally {
    await browser.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
})();
