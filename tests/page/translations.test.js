// The page in the user's language: the native side's table of texts (core/ui/page_text.h) replaces every text
// of the controls, the page takes the language's direction, and the book keeps its own.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, VOICES, book, dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withPage = (options, body) => usePage(browser, options, body);

// Every text of the controls as the page shows it: the text of each element outside the book and the logo,
// and its title, label and alternative text, with every dialog and overlay open.
function controlTexts() {
  for (const id of ['settings-modal', 'export-setup-modal', 'chapters-modal', 'sleep-modal', 'progress-modal']) {
    document.getElementById(id).style.display = 'flex';
  }
  document.getElementById('exp-subtitles-row').hidden = false;
  const skip = (el) => el.closest('#viewer, #logo-container, script, #voice-select');
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!skip(node.parentElement) && node.nodeValue.trim()) texts.push(node.nodeValue.trim());
  }
  for (const el of document.body.querySelectorAll('[title], [aria-label], [alt]')) {
    if (skip(el)) continue;
    for (const name of ['title', 'aria-label', 'alt']) if (el.hasAttribute(name)) texts.push(el.getAttribute(name));
  }
  return texts;
}

// Words that stay as they are in every language: names, formats and the keys printed on keyboards.
const KEPT = /OwLore|EPUB|WebVTT|M4B|Ctrl|Space|Esc|Enter|px/g;

describe('the page in the user\'s language', () => {
  test('in Japanese no English is left in the controls, dialogs and overlays', async () => {
    await withPage({ language: 'ja' }, async ({ page }) => {
      const texts = await page.evaluate(controlTexts);
      assert.ok(texts.length > 60, `only ${texts.length} texts found`);
      const english = texts.filter((t) => /[A-Za-z]{2,}/.test(t.replace(KEPT, '')));
      assert.deepEqual(english, [], 'texts of the page that no catalogue entry translates');
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'ja');
      assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
    });
  });

  test('the texts the modules write as they go are translated too', async () => {
    await withPage({ language: 'de' }, async ({ page }) => {
      await dismissSplash(page);
      const seen = await page.evaluate((voices) => {
        updateVoiceList(voices);
        openExportDialog({ title: 'T', author: 'A', cover_src: '', has_images: false, image_count: 0, image_idx: 0 });
        document.getElementById('exp-format').value = 'epub';
        showExportFormat();
        const kind = document.getElementById('exp-kind').textContent;
        setSleepTimer({ kind: 'chapter_end', seconds_left: 0, counting: false });
        showExportProgress(true);
        updateExportProgress(42, 'Noch etwa 12 min');
        return {
          kind,
          sleep: document.getElementById('sleep-left').textContent,
          percent: document.getElementById('prog-text').textContent,
          minutes: document.querySelector('.sleep-item[data-choice="15"]').textContent,
          openTitle: document.querySelector('[onclick="callApi(\'open_file_dialog\')"]').title,
        };
      }, VOICES);
      assert.deepEqual(seen, {
        kind: 'Mitlese-Buch', sleep: 'Ende des Kapitels', percent: '42\u00a0%', minutes: '15 Minuten',
        openTitle: 'Buch öffnen (Strg+O)',
      });
    });
  });

  test('in Arabic the controls are mirrored, the book keeps its direction, numbers are Arabic', async () => {
    await withPage({ language: 'ar' }, async ({ page }) => {
      await dismissSplash(page);
      await page.evaluate(([settings, b]) => {
        applyAllSettings(settings);
        renderBook({ ...b, dir: 'ltr', lang: 'en' });
      }, [DEFAULT_SETTINGS, book(['Call me Ishmael.', 'Some years ago, never mind how long precisely.'], 0, 'Moby-Dick')]);
      const seen = await page.evaluate(() => {
        const x = (selector) => document.querySelector(selector).getBoundingClientRect().x;
        return {
          dir: document.documentElement.dir,
          lang: document.documentElement.lang,
          viewerDir: getComputedStyle(document.getElementById('viewer')).direction,
          settingsRightOfOpen: x('#settings-btn') > x('[onclick="callApi(\'open_file_dialog\')"]'),
          previousLeftOfNext: x('#prev-btn') < x('#next-btn'),
          percent: document.getElementById('status-percent').textContent,
          arabicPercent: new Intl.NumberFormat('ar', { style: 'percent' }).format(0),
          title: document.getElementById('settings-btn').title,
        };
      });
      // The percentage as the language writes it, whatever digits and signs the browser's Arabic has.
      assert.notEqual(seen.percent, '0%');
      assert.equal(seen.percent, seen.arabicPercent);
      delete seen.arabicPercent;
      delete seen.percent;
      assert.deepEqual(seen, {
        dir: 'rtl', lang: 'ar', viewerDir: 'ltr', settingsRightOfOpen: true, previousLeftOfNext: true,
        title: 'الإعدادات (Ctrl+,)',
      });
      await screenshot(page, 'arabic-reading');
      await page.evaluate(() => openSettings());
      await screenshot(page, 'arabic-settings');
    });
  });

  test('in English the page says what its sources say', async () => {
    await withPage({}, async ({ page }) => {
      const text = await page.evaluate(() => JSON.parse(document.getElementById('page-text').textContent));
      assert.deepEqual(text, { lang: 'en', dir: 'ltr', text: {} });
    });
  });
});
