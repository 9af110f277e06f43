// The keyboard: the reading keys, the command keys, Escape and Enter in the dialogs, visible focus, and the
// tooltips that name the keys.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, VOICES, book, dismissSplash, exportCall, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const SENTENCES = Array.from({ length: 600 }, (_, i) => `Sentence ${i} of a book long enough to scroll through. `);

async function withBook(body, { sentences = SENTENCES } = {}) {
  await usePage(browser, {}, async (p) => {
    await dismissSplash(p.page);
    await p.page.evaluate(([s, voices, b]) => { applyAllSettings(s); updateVoiceList(voices); renderBook(b); },
      [DEFAULT_SETTINGS, VOICES, book(sentences)]);
    await p.page.waitForTimeout(600); // the stored voice's delayed selection
    await p.clearCalls();
    await body(p);
  });
}

const shown = (page, id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).display !== 'none', id);

describe('reading and command keys', () => {
  // [key, calls it makes with a book open]
  const keys = [
    ['Space', [['toggle_play', [null]]]],
    ['ArrowLeft', [['skip', [-1]]]],
    ['ArrowRight', [['skip', [1]]]],
    ['Control+ArrowLeft', [['skip_chapter', [-1]]]],
    ['Control+ArrowRight', [['skip_chapter', [1]]]],
    ['Control+o', [['open_file_dialog', []]]],
    ['Control+e', [['prepare_export_dialog', []]]],
    ['Control+Comma', [['on_settings_open', []]]],
    ['F1', [['open_manual', []]]],
  ];
  for (const [key, expected] of keys) {
    test(`${key} with a book open`, async () => {
      await withBook(async ({ page, calls }) => {
        await page.keyboard.press(key);
        assert.deepEqual(await calls(), expected);
        assert.equal(await shown(page, 'settings-modal'), key === 'Control+Comma');
      });
    });
  }

  test('without a book only Open, Settings and Help answer', async () => {
    await usePage(browser, {}, async ({ page, calls }) => {
      await dismissSplash(page);
      for (const key of ['Space', 'ArrowLeft', 'ArrowRight', 'Control+ArrowLeft', 'Control+ArrowRight', 't', 'Control+e']) {
        await page.keyboard.press(key);
      }
      assert.equal(await shown(page, 'sleep-modal'), false);
      assert.deepEqual(await calls(), [['init_app', []]]);
      for (const key of ['Control+o', 'F1']) await page.keyboard.press(key);
      assert.deepEqual((await calls()).slice(1), [['open_file_dialog', []], ['open_manual', []]]);
    });
  });

  test('Page Down and Up, End and Home scroll the book', async () => {
    await withBook(async ({ page }) => {
      const viewer = () => page.evaluate(() => {
        const v = document.getElementById('viewer');
        return { top: v.scrollTop, height: v.clientHeight, max: v.scrollHeight - v.clientHeight };
      });
      const start = await viewer();
      await page.keyboard.press('PageDown');
      const down = await viewer();
      assert.ok(down.top > start.height * 0.6 && down.top <= start.height, `Page Down went to ${down.top}`);
      await page.keyboard.press('PageUp');
      assert.equal((await viewer()).top, 0);
      await page.keyboard.press('End');
      const end = await viewer();
      assert.ok(end.top > 0 && Math.abs(end.top - end.max) <= 1, `End went to ${end.top} of ${end.max}`);
      assert.ok(await page.evaluate(() => !!document.getElementById('s-599')), 'the last sentence is built');
      await page.keyboard.press('Home');
      assert.equal((await viewer()).top, 0);
    });
  });

  test('a slider, a text field or a focused button keeps its own keys', async () => {
    await withBook(async ({ page, calls, clearCalls }) => {
      await page.keyboard.press('Control+Comma');
      await page.focus('#rate-slider');
      await clearCalls();
      await page.keyboard.press('ArrowRight');
      await page.keyboard.press('Space');
      const seen = (await calls()).map((c) => c[0]);
      assert.ok(!seen.includes('skip') && !seen.includes('toggle_play'), `the slider's keys reached the book: ${seen}`);
      assert.equal(await page.evaluate(() => document.getElementById('rate-slider').value), '1.1');
      await page.keyboard.press('Escape');
      // Tab to the first control bar button and press Space: the button acts, playback does not toggle.
      await page.evaluate(() => document.activeElement && document.activeElement.blur());
      let focused = '';
      for (let i = 0; i < 5 && !focused; i++) {
        await page.keyboard.press('Tab');
        focused = await page.evaluate(() => (document.activeElement.tagName === 'BUTTON' ? document.activeElement.title : ''));
      }
      await clearCalls();
      await page.keyboard.press('Space');
      assert.equal(focused, 'Settings (Ctrl+,)');
      assert.deepEqual((await calls())[0], ['on_settings_open', []]);
    });
  });
});

describe('the wheel', () => {
  test('scrolls the book with the pointer over the margin and over the control bar', async () => {
    await withBook(async ({ page }) => {
      const top = () => page.evaluate(() => document.getElementById('viewer').scrollTop);
      const at = [[20, 350], [500, 638]]; // the left margin; the control bar's Play button
      let last = await top();
      for (const [x, y] of at) {
        await page.mouse.move(x, y);
        await page.mouse.wheel(0, 200);
        await page.waitForTimeout(300);
        const now = await top();
        assert.ok(now > last, `no scroll with the pointer at ${x},${y}`);
        last = now;
      }
    });
  });
});

describe('dialogs', () => {
  test('Escape cancels the settings dialog: look restored, nothing saved', async () => {
    await withBook(async ({ page, calls }) => {
      await page.keyboard.press('Control+Comma');
      await page.click('.tab-btn:nth-child(2)');
      await page.click('.theme-btn[title="Dark"]');
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, 'settings-modal'), false);
      assert.equal(await page.evaluate(() => document.body.className), 'theme-light');
      assert.deepEqual((await calls()).map((c) => c[0]), ['on_settings_open', 'on_settings_close']);
      assert.deepEqual((await calls())[1][1], [false]);
    });
  });

  test('Enter saves the settings dialog', async () => {
    await withBook(async ({ page, calls }) => {
      await page.keyboard.press('Control+Comma');
      await page.click('.tab-btn:nth-child(2)');
      await page.click('.theme-btn[title="Sepia"]');
      await page.keyboard.press('Enter');
      assert.equal(await shown(page, 'settings-modal'), false);
      const made = await calls();
      assert.deepEqual(made.map((c) => c[0]), ['on_settings_open', 'save_settings_dict', 'on_settings_close']);
      assert.equal(made[1][1][0].theme, 'sepia');
      assert.deepEqual(made[2][1], [true]);
    });
  });

  test('Escape hides the export dialog and tells nobody; Enter in a field exports its committed edit', async () => {
    await withBook(async ({ page, calls, clearCalls }) => {
      const open = () => page.evaluate(() => openExportDialog({ title: 'T', author: 'A', cover_src: '', has_images: false, image_count: 0, image_idx: 0 }));
      await open();
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, 'export-setup-modal'), false);
      assert.deepEqual(await calls(), []);
      await open();
      await page.fill('#exp-title', 'New Title');
      await clearCalls();
      await page.keyboard.press('Enter');
      assert.equal(await shown(page, 'export-setup-modal'), false);
      assert.deepEqual(await calls(), [['regenerate_cover_preview', ['New Title', 'A']], exportCall('New Title', 'A', 'm4b', false)]);
    });
  });

  test('the export dialog and the progress overlay hold back every reading and command key', async () => {
    await withBook(async ({ page, calls }) => {
      for (const setUp of ['openExportDialog({ title: "T", author: "A", cover_src: "", has_images: false })', 'showExportProgress(true)']) {
        await page.evaluate(setUp);
        for (const key of ['Space', 'ArrowRight', 'Control+o', 'Control+Comma', 'F1']) await page.keyboard.press(key);
        assert.deepEqual(await calls(), [], setUp);
      }
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, 'progress-modal'), true, 'the progress overlay stays until the native side hides it');
    });
  });
});

describe('focus and tooltips', () => {
  test('keyboard focus shows a ring in the accent colour', async () => {
    await withBook(async ({ page }) => {
      await page.keyboard.press('Tab');
      const ring = await page.evaluate(() => {
        const s = getComputedStyle(document.activeElement);
        return [s.outlineStyle, s.outlineColor, s.outlineWidth];
      });
      assert.deepEqual(ring, ['solid', 'rgb(212, 163, 115)', '2px']);
      await screenshot(page, 'keyboard-focus');
    });
  });

  test('the control bar tooltips name the keys', async () => {
    await withBook(async ({ page }) => {
      const titles = await page.evaluate(() => [...document.querySelectorAll('#controls button')].map((b) => b.title));
      assert.deepEqual(titles, ['Settings (Ctrl+,)', 'User Manual (F1)', 'Chapters',
        'Previous (Left), previous chapter (Ctrl+Left)', 'Play (Space)', 'Next (Right), next chapter (Ctrl+Right)',
        'Sleep Timer (T)', 'Export M4B (Ctrl+E)', 'Open Book (Ctrl+O)']);
    });
  });
});
