// Accessibility: axe-core on every state of the page in every theme, what a screen reader is told (the
// document's name, headings, dialogs, labels, the current sentence, the live region), the book's language,
// the keyboard alone through the dialogs, the focus ring, the desktop's contrast and motion preferences, and
// furigana.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, VOICES, dismissSplash, exportCall, launchBrowser, screenshot, usePage } = require('./harness');

const AXE_SOURCE = require.resolve('axe-core/axe.min.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const SENTENCES = Array.from({ length: 40 }, (_, i) => `Sentence ${i} of the book. `);
SENTENCES[12] = '\u3053\u3093\u306b\u3061\u306f\u3001\u5c71\u8def\u3092\u767b\u308b\u3002';
const CHAPTERS = [
  { title: 'Book One', start: 0 },
  { title: 'Book One \u2014 The Storm', start: 10, parents: ['Book One'], label: 'The Storm' },
  { title: 'Part Two \u2014 Calm', start: 20, parents: ['Part Two'], label: 'Calm' },
  { title: 'Epilogue', start: 30 },
];
const BOOK = {
  title: 'The Sea Book', sentences: SENTENCES, start_idx: 0, dir: 'ltr', lang: 'en-gb',
  langs: [[12, 'ja'], [13, '']], chapters: CHAPTERS, ruby: [[12, 6, 2, '\u3084\u307e\u307f\u3061']],
};

async function withBook(body, { settings = DEFAULT_SETTINGS, options = {}, data = BOOK } = {}) {
  await usePage(browser, options, async (p) => {
    await dismissSplash(p.page);
    await p.page.evaluate(([s, voices, b]) => { applyAllSettings(s); updateVoiceList(voices); renderBook(b); },
      [settings, VOICES, data]);
    await p.page.waitForTimeout(600); // the stored voice's delayed selection, and the theme's fade
    await p.clearCalls();
    await body(p);
  });
}

// The serious and critical violations axe-core finds in the page as it stands, one line each.
async function axeViolations(page, { enhancedContrast = false } = {}) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE_SOURCE });
  const result = await page.evaluate((enhanced) => window.axe.run(document, {
    resultTypes: ['violations'],
    rules: enhanced ? { 'color-contrast-enhanced': { enabled: true } } : {},
  }), enhancedContrast);
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical' || (enhancedContrast && v.id === 'color-contrast-enhanced'))
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Every state the page can be in, each entered from the one before and left as it was found.
const STATES = [
  ['empty', async () => {}],
  ['a book shown', async (page) => { await page.evaluate(() => highlightSentence(3)); }],
  ['the chapters panel', async (page) => { await page.evaluate(() => openChapters()); }, (page) => page.keyboard.press('Escape')],
  ['settings, Audio tab', async (page) => { await page.evaluate(() => openSettings()); }],
  ['settings, Display tab', async (page) => { await page.click('#tab-btn-display'); },
    async (page) => { await page.click('#tab-btn-audio'); await page.keyboard.press('Escape'); }],
  ['the export dialog', async (page) => {
    await page.evaluate(() => openExportDialog({
      title: 'The Sea Book', author: 'A. Writer', cover_src: '', has_images: true, image_count: 3, image_idx: 0,
    }));
  }, (page) => page.keyboard.press('Escape')],
  ['the sleep timer menu', async (page) => { await page.evaluate(() => openSleepMenu()); }, (page) => page.keyboard.press('Escape')],
  ['export progress', async (page) => {
    await page.evaluate(() => { showExportProgress(true); updateExportProgress(42, 'About 3 min left'); });
  }, (page) => page.evaluate(() => showExportProgress(false))],
  ['furigana shown', async (page, theme) => {
    await page.evaluate((s) => applyAllSettings(s), { ...DEFAULT_SETTINGS, theme, furigana: true });
  }],
];

// Goes through every state with the theme's settings, the book arriving after the empty page is checked.
async function violationsInEveryState(page, theme, axeOptions) {
  const found = [];
  await page.evaluate((s) => applyAllSettings(s), { ...DEFAULT_SETTINGS, theme });
  await page.waitForTimeout(400); // the theme's 0.3 s fade
  for (const [name, enter, leave] of STATES) {
    if (name === 'a book shown') await page.evaluate((b) => renderBook(b), BOOK);
    await enter(page, theme);
    await page.waitForTimeout(50);
    for (const v of await axeViolations(page, axeOptions)) found.push(`${theme}, ${name}: ${v}`);
    if (leave) await leave(page);
  }
  return found;
}

describe('axe-core', () => {
  for (const theme of ['light', 'sepia', 'dark', 'black']) {
    test(`finds no serious or critical violation in any state, ${theme} theme`, async () => {
      await usePage(browser, {}, async ({ page }) => {
        await dismissSplash(page);
        assert.deepEqual(await violationsInEveryState(page, theme), []);
      });
    });
  }

  test('finds no violation of the enhanced (AAA) contrast in any state when the desktop asks for more contrast', async () => {
    await usePage(browser, {}, async ({ page }) => {
      await page.emulateMedia({ contrast: 'more' });
      await dismissSplash(page);
      const found = [];
      for (const theme of ['light', 'black']) found.push(...await violationsInEveryState(page, theme, { enhancedContrast: true }));
      assert.deepEqual(found, []);
    });
  });
});

describe('what a screen reader is told', () => {
  test('the document is named after the book, its title is the level-one heading and chapters are headings by depth', async () => {
    // Long enough that most of the book is not built: the headings of chapters far away must be there all the same.
    const sentences = Array.from({ length: 3000 }, (_, i) => `Line ${i} of a long book.\n`);
    const chapters = [
      { title: 'One', start: 0 },
      { title: 'Part A \u2014 Two', start: 1500, parents: ['Part A'], label: 'Two' },
      { title: 'Part A \u2014 Three', start: 2900, parents: ['Part A'], label: 'Three' },
    ];
    await withBook(async ({ page }) => {
      const seen = await page.evaluate(() => ({
        title: document.title,
        lastBuilt: document.getElementById('s-2950') !== null,
        headings: [...document.querySelectorAll('h1, [role="heading"]')]
          .filter((h) => !h.closest('[hidden], #empty-msg'))
          .map((h) => [h.tagName === 'H1' ? 1 : Number(h.getAttribute('aria-level')), h.textContent]),
      }));
      assert.equal(seen.title, 'War at Sea');
      assert.equal(seen.lastBuilt, false, 'the end of the book is not built yet');
      assert.deepEqual(seen.headings, [[1, 'War at Sea'], [2, 'One'], [2, 'Part A'], [3, 'Two'], [3, 'Three']]);
      // Built, a chapter's heading stands right before its first sentence.
      await page.evaluate(() => highlightSentence(2900));
      assert.equal(await page.evaluate(() => document.getElementById('s-2900').previousElementSibling.textContent), 'Three');
      assert.equal(await page.getByRole('region', { name: 'War at Sea' }).count(), 1);
    }, { data: { title: 'War at Sea', sentences, start_idx: 0, chapters } });
  });

  test('the page is in English, the book in its language and direction, a sentence in another language in its own', async () => {
    await withBook(async ({ page }) => {
      const seen = await page.evaluate(() => ({
        page: document.documentElement.lang,
        viewer: [document.getElementById('viewer').lang, document.getElementById('viewer').dir],
        spans: [11, 12, 13].map((i) => document.getElementById('s-' + i).lang),
      }));
      assert.deepEqual(seen, { page: 'en', viewer: ['en-gb', 'ltr'], spans: ['', 'ja', ''] });
      // A book of unknown language says so rather than passing for English; a right-to-left one says that too.
      await page.evaluate(() => renderBook({ title: 'x', sentences: ['\u05e9\u05dc\u05d5\u05dd. '], start_idx: 0, dir: 'rtl' }));
      assert.deepEqual(await page.evaluate(() => [document.getElementById('viewer').lang, document.getElementById('viewer').dir]), ['', 'rtl']);
    });
  });

  test('every dialog is a modal dialog with a name, and every field has a label', async () => {
    await withBook(async ({ page }) => {
      const dialogs = [
        ['Settings', () => openSettings(), () => cancelSettings()],
        ['Chapters', () => openChapters(), () => closeChapters()],
        ['Sleep Timer', () => openSleepMenu(), () => closeSleepMenu()],
        ['Export M4B', () => openExportDialog({ title: 't', author: 'a', cover_src: '', has_images: true, image_count: 2, image_idx: 0 }),
          () => closeExportSetup()],
        ['Generating M4B...', () => showExportProgress(true), () => showExportProgress(false)],
      ];
      for (const [name, open, close] of dialogs) {
        await page.evaluate(open);
        const dialog = page.getByRole('dialog', { name });
        assert.equal(await dialog.count(), 1, name);
        assert.equal(await dialog.getAttribute('aria-modal'), 'true', name);
        await page.evaluate(close);
        assert.equal(await page.getByRole('dialog', { name }).count(), 0, `${name} is gone when closed`);
      }
      await page.evaluate(() => openExportDialog({ title: 't', author: 'a', cover_src: '', has_images: true, image_count: 2, image_idx: 0 }));
      for (const [role, name] of [['textbox', 'Title'], ['textbox', 'Author'], ['combobox', 'Format'],
        ['button', 'Previous cover'], ['button', 'Next cover'], ['img', 'Cover preview']]) {
        assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} ${name}`);
      }
      await page.keyboard.press('Escape');
      await page.evaluate(() => openSettings());
      for (const [role, name] of [['tab', 'Audio'], ['combobox', 'Voice'], ['slider', 'Speed: 1.0x']]) {
        assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} ${name}`);
      }
      await page.click('#tab-btn-display');
      for (const [role, name] of [['combobox', 'Font Family'], ['slider', 'Size: 24 px'], ['button', 'Dark'],
        ['checkbox', "Furigana: the book's readings above its words"]]) {
        assert.equal(await page.getByRole(role, { name, exact: true }).count(), 1, `${role} ${name}`);
      }
      assert.equal(await page.getByRole('button', { name: 'Light', pressed: true }).count(), 1);
      assert.equal(await page.getByRole('tab', { name: 'Display', selected: true }).count(), 1);
    });
  });

  // [opener, how the dialog comes (the native side's answer where it has one), its name, the element it focuses]
  const OPENED = [
    ['#settings-btn', null, 'Settings', '#tab-btn-audio'],
    ['#chapters-btn', null, 'Chapters', '.chapter-item.current'],
    ['#sleep-btn', null, 'Sleep Timer', '.sleep-item.current'],
    ['#export-btn', () => openExportDialog({ title: 't', author: 'a', cover_src: '', has_images: false, image_count: 0, image_idx: 0 }),
      'Export M4B', '#export-setup-panel'],
  ];
  for (const [opener, answer, name, focused] of OPENED) {
    test(`${name}: the focus moves in, stays in on Tab and Shift+Tab, and returns to its button on Escape`, async () => {
      await withBook(async ({ page }) => {
        await page.focus(opener);
        await page.keyboard.press('Enter');
        if (answer) await page.evaluate(answer);
        const dialog = page.getByRole('dialog', { name });
        assert.equal(await dialog.count(), 1);
        assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), focused),
          `the focus is on ${focused}`);
        for (const key of ['Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
          await page.keyboard.press(key);
          assert.ok(await dialog.evaluate((d) => d.contains(document.activeElement)), `${key} left the dialog`);
        }
        await page.keyboard.press('Escape');
        assert.equal(await dialog.count(), 0);
        assert.ok(await page.evaluate((sel) => document.activeElement === document.querySelector(sel), opener),
          `the focus is back on ${opener}`);
      });
    });
  }

  test('the export progress takes the focus, keeps it on its Cancel button and gives it back when it ends', async () => {
    await withBook(async ({ page }) => {
      await page.focus('#export-btn');
      await page.evaluate(() => showExportProgress(true));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'progress-modal');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'prog-cancel');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'prog-cancel');
      await page.evaluate(() => { updateExportProgress(57); });
      assert.equal(await page.getByRole('progressbar', { name: 'Generating M4B...' }).getAttribute('aria-valuenow'), '57');
      await page.evaluate(() => showExportProgress(false));
      assert.equal(await page.evaluate(() => document.activeElement.id), 'export-btn');
    });
  });

  test('the sentence being read is the current one; a move by key while paused is read out, playback is not', async () => {
    await withBook(async ({ page, calls, clearCalls }) => {
      const current = () => page.evaluate(() => [...document.querySelectorAll('[aria-current="location"]')].map((el) => el.id));
      const announced = () => page.evaluate(() => document.getElementById('announcer').textContent);
      const region = await page.evaluate(() => {
        const r = document.getElementById('announcer');
        return [r.getAttribute('role'), r.getAttribute('aria-live')];
      });
      assert.deepEqual(region, ['status', 'polite']);
      assert.deepEqual(await current(), ['s-0'], 'the place the book opens at');

      // Playback marks the sentence; nothing is read out, as the voice reads it.
      await page.evaluate(() => { setPlayState(true); highlightSentence(2); });
      assert.deepEqual(await current(), ['s-2']);
      await page.focus('#viewer');
      await page.keyboard.press('ArrowRight');
      await page.evaluate(() => highlightSentence(3));
      assert.deepEqual(await current(), ['s-3']);
      assert.equal(await announced(), '');

      // Paused, Right moves the mark and the sentence it lands on is read out.
      await page.evaluate(() => setPlayState(false));
      await clearCalls();
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await calls(), [['skip', [1]]]);
      await page.evaluate(() => highlightSentence(4));
      assert.deepEqual(await current(), ['s-4']);
      assert.equal(await announced(), 'Sentence 4 of the book.');
      // A highlight nobody asked for by key (the start of playback elsewhere) is not read out.
      await page.evaluate(() => highlightSentence(9));
      assert.equal(await announced(), 'Sentence 4 of the book.');
      await page.keyboard.press('Control+ArrowRight');
      await page.evaluate(() => highlightSentence(10));
      assert.equal(await announced(), 'Sentence 10 of the book.');
    });
  });
});

describe('keyboard alone', () => {
  test('walks the export dialog with Tab, the arrows, Enter and Escape', async () => {
    await withBook(async ({ page, calls, clearCalls }) => {
      const focusedName = () => page.evaluate(() => {
        const el = document.activeElement;
        return el.id || el.getAttribute('aria-label') || el.textContent.trim();
      });
      await page.focus('#export-btn');
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(), [['prepare_export_dialog', []]]);
      await page.evaluate(() => openExportDialog({
        title: 'The Sea Book', author: 'A. Writer', cover_src: '', has_images: true, image_count: 3, image_idx: 0,
      }));
      await clearCalls();
      const order = [];
      for (let i = 0; i < 11; i++) {
        order.push(await focusedName());
        await page.keyboard.press('Tab');
      }
      assert.deepEqual(order, ['export-setup-panel', 'Previous cover', 'Next cover', '📁 Select Image', 'Reset (Text)',
        'exp-title', 'exp-author', 'exp-format', 'exp-subtitles', 'Cancel', 'Export']);
      // Round to the cover arrows: Enter and Space press them.
      await page.keyboard.press('Tab');
      assert.equal(await focusedName(), 'Next cover');
      await page.keyboard.press('Enter');
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Space');
      assert.deepEqual(await calls(), [['change_export_cover', [1]], ['change_export_cover', [-1]]]);
      // The format list takes the arrows; the subtitles box goes with the audiobook only.
      await page.focus('#exp-format');
      await page.keyboard.press('ArrowDown');
      assert.equal(await page.evaluate(() => document.getElementById('exp-format').value), 'epub');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Space');
      assert.equal(await page.evaluate(() => document.getElementById('exp-subtitles').checked), true);
      // A new title typed, Enter exports it.
      await page.focus('#exp-title');
      await page.keyboard.press('Control+a');
      await page.keyboard.type('Sea');
      await clearCalls();
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(), [
        ['regenerate_cover_preview', ['Sea', 'A. Writer']],
        exportCall('Sea', 'A. Writer', 'm4b', true),
      ]);
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'export-btn');
    });
  });

  test('walks the chapters panel with the arrows, Home, End, Enter and Escape', async () => {
    await withBook(async ({ page, calls, clearCalls }) => {
      await page.evaluate(() => highlightSentence(15));
      const focused = () => page.evaluate(() => document.activeElement.textContent);
      await page.focus('#chapters-btn');
      await page.keyboard.press('Enter');
      assert.equal(await focused(), 'The Storm', 'the current chapter has the focus');
      for (const [key, expected] of [['ArrowDown', 'Calm'], ['ArrowDown', 'Epilogue'], ['ArrowDown', 'Book One'],
        ['ArrowUp', 'Epilogue'], ['Home', 'Book One'], ['End', 'Epilogue'], ['ArrowUp', 'Calm']]) {
        await page.keyboard.press(key);
        assert.equal(await focused(), expected, key);
      }
      await clearCalls();
      await page.keyboard.press('Enter');
      assert.deepEqual(await calls(), [['go_to_sentence', [20]]]);
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'chapters-btn');
      await page.keyboard.press('Enter');
      assert.equal(await page.getByRole('dialog', { name: 'Chapters' }).count(), 1);
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'chapters-btn');
    });
  });

  test('a list opened with a click gives its button the focus back as a click gave it: Space still plays', async () => {
    await withBook(async ({ page, calls, clearCalls }) => {
      await page.click('#chapters-btn');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'chapters-btn');
      await clearCalls();
      await page.keyboard.press('Space');
      assert.deepEqual(await calls(), [['toggle_play', [null]]]);
      assert.equal(await page.getByRole('dialog').count(), 0);
      // Reached with the keyboard, the same button takes Space itself.
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Space');
      assert.equal(await page.getByRole('dialog', { name: 'Chapters' }).count(), 1);
    });
  });

  test('the settings tabs follow the arrows, and Space presses a theme', async () => {
    await withBook(async ({ page, calls }) => {
      await page.focus('#settings-btn');
      await page.keyboard.press('Enter');
      await page.keyboard.press('ArrowRight');
      const tab = () => page.evaluate(() => [document.activeElement.id, document.querySelector('.tab-content.active').id]);
      assert.deepEqual(await tab(), ['tab-btn-display', 'tab-display']);
      await page.keyboard.press('ArrowRight');
      assert.deepEqual(await tab(), ['tab-btn-audio', 'tab-audio']);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.title), 'Light');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Space');
      assert.equal(await page.evaluate(() => document.body.className), 'theme-sepia');
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => document.body.className), 'theme-light');
      assert.deepEqual(await calls(), [['on_settings_open', []], ['on_settings_close', [false]]]);
    });
  });

  test('the focus ring shows in every theme and in high contrast', async () => {
    for (const contrast of ['no-preference', 'more']) {
      for (const theme of ['light', 'sepia', 'dark', 'black']) {
        await withBook(async ({ page }) => {
          await page.emulateMedia({ contrast });
          await page.focus('#viewer');
          await page.keyboard.press('Tab'); // the first control of the bar, by keyboard: a visible focus
          await page.waitForTimeout(300); // the control bar's buttons ease every change over 0.2 s
          const ring = await page.evaluate(() => {
            const s = getComputedStyle(document.activeElement);
            return [document.activeElement.id, s.outlineStyle, s.outlineWidth, s.boxShadow !== 'none'];
          });
          assert.deepEqual(ring, ['settings-btn', 'solid', '2px', true], `${theme}, ${contrast}`);
          if (theme === 'light' || theme === 'dark') await screenshot(page, `focus-ring-${theme}-${contrast}`);
          await page.keyboard.press('Control+Comma');
          await page.keyboard.press('Tab');
          await page.keyboard.press('Shift+Tab');
          const inDialog = await page.evaluate(() => [document.activeElement.id, getComputedStyle(document.activeElement).outlineStyle]);
          assert.deepEqual(inDialog, ['tab-btn-audio', 'solid'], `${theme}, ${contrast}`);
          if (theme === 'sepia' || theme === 'black') await screenshot(page, `focus-ring-settings-${theme}-${contrast}`);
        }, { settings: { ...DEFAULT_SETTINGS, theme } });
      }
    }
  });
});

describe('the desktop\'s preferences', () => {
  test('more contrast: black on white or white on black, the highlight black on yellow', async () => {
    for (const theme of ['sepia', 'dark']) {
      await withBook(async ({ page }) => {
        await page.emulateMedia({ contrast: 'more' });
        await page.evaluate(() => highlightSentence(3));
        await page.waitForTimeout(400);
        const look = await page.evaluate(() => {
          const style = (el) => getComputedStyle(el);
          return {
            body: [style(document.body).backgroundColor, style(document.body).color],
            bar: style(document.getElementById('controls')).backgroundColor,
            highlight: [style(document.getElementById('s-3')).backgroundColor, style(document.getElementById('s-3')).color],
          };
        });
        const light = theme === 'sepia';
        assert.deepEqual(look, {
          body: light ? ['rgb(255, 255, 255)', 'rgb(0, 0, 0)'] : ['rgb(0, 0, 0)', 'rgb(255, 255, 255)'],
          bar: 'rgb(0, 0, 0)',
          highlight: ['rgb(255, 210, 77)', 'rgb(0, 0, 0)'],
        });
        await screenshot(page, `high-contrast-${theme}`);
        await page.evaluate(() => openSettings());
        await screenshot(page, `high-contrast-${theme}-settings`);
      }, { settings: { ...DEFAULT_SETTINGS, theme } });
    }
  });

  test('reduced motion: the splash stands still and the highlight jumps instead of gliding', async () => {
    await usePage(browser, {}, async ({ page }) => {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const splash = await page.evaluate(() => ['logo-owl', 'logo-lore', 'logo-fade-l', 'tagline']
        .map((id) => getComputedStyle(document.getElementById(id)).animationDuration));
      assert.deepEqual(splash, ['0s', '0s', '0s', '0s']);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).transitionDuration), '0s');
      await dismissSplash(page);
      const sentences = Array.from({ length: 200 }, (_, i) => `Sentence ${i} of a book long enough to scroll. `);
      const moved = await page.evaluate((b) => {
        renderBook(b);
        const viewer = document.getElementById('viewer');
        const before = viewer.scrollTop;
        highlightSentence(30);
        return [before, viewer.scrollTop];
      }, { title: 'x', sentences, start_idx: 0 });
      assert.ok(moved[1] > moved[0], `the view moved to the sentence at once (${moved})`);
    });
  });
});

describe('furigana', () => {
  const rubies = (page) => page.evaluate(() => {
    const span = document.getElementById('s-12');
    const withoutReadings = span.cloneNode(true);
    withoutReadings.querySelectorAll('rt').forEach((rt) => rt.remove());
    return {
      ruby: [...span.querySelectorAll('ruby')].map((r) => [r.firstChild.textContent, r.querySelector('rt').textContent]),
      text: withoutReadings.textContent,
    };
  });

  test('are off by default, shown above their words from the Display tab, and saved with the settings', async () => {
    await withBook(async ({ page, calls }) => {
      assert.deepEqual(await rubies(page), { ruby: [], text: SENTENCES[12] });
      await page.evaluate(() => openSettings());
      await page.click('#tab-btn-display');
      assert.equal(await page.isChecked('#furigana-check'), false);
      await page.check('#furigana-check');
      assert.deepEqual(await rubies(page), { ruby: [['\u5c71\u8def', '\u3084\u307e\u307f\u3061']], text: SENTENCES[12] });
      await page.click('.btn-save');
      await page.evaluate(() => highlightSentence(12));
      await screenshot(page, 'furigana');
      const saved = (await calls()).find((c) => c[0] === 'save_settings_dict');
      assert.equal(saved[1][0].furigana, true);
      // Off again with Cancel after unticking, and never in a record that did not have it.
      await page.evaluate(() => openSettings());
      await page.uncheck('#furigana-check');
      assert.deepEqual((await rubies(page)).ruby, []);
      await page.click('.btn-cancel');
      assert.equal((await rubies(page)).ruby.length, 1);
    });
  });

  test('a saved setting shows them at once; a record without it, or a book without readings, shows none', async () => {
    await withBook(async ({ page, calls }) => {
      assert.equal((await rubies(page)).ruby.length, 1);
      await page.evaluate((b) => renderBook({ ...b, ruby: [[12, 50, 2, 'x'], [12, 'a', 1, 'y'], 'bad', [99, 0, 1, 'z']] }), BOOK);
      assert.deepEqual(await rubies(page), { ruby: [], text: SENTENCES[12] });
    }, { settings: { ...DEFAULT_SETTINGS, furigana: true } });
    await withBook(async ({ page, calls }) => {
      await page.evaluate(() => { openSettings(); });
      await page.click('.btn-save');
      const saved = (await calls()).find((c) => c[0] === 'save_settings_dict');
      assert.deepEqual(Object.keys(saved[1][0]), Object.keys(DEFAULT_SETTINGS));
    });
  });
});
