// The settings dialog: settings and voices from the native side, opening, live preview of every control,
// Cancel and Save with the calls they make and their order, the voice preview button and dragging the panel.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, VOICES, book, dismissSplash, launchBrowser, openPage, screenshot } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const STORED = { voice: 'de', rate_val: 1.5, font_family: 'sans-serif', font_size: 20, line_height: 1.5, text_width: 700, theme: 'sepia' };

// A page as after start-up: the stored settings and the voice list applied, a book shown, calls cleared.
async function withStartedPage(stored, body, options = {}) {
  const p = await openPage(browser, options);
  try {
    await dismissSplash(p.page);
    await p.page.evaluate(([s, voices, b]) => {
      applyAllSettings(s);
      updateVoiceList(voices);
      renderBook(b);
    }, [stored, VOICES, book(Array.from({ length: 60 }, (_, i) => `Sentence ${i} of the book on display. `))]);
    // applyAllSettings selects the stored voice again 500 ms later; start-up is
    // over only then, or that late selection could undo a choice the test makes.
    await p.page.waitForTimeout(600);
    await p.clearCalls();
    await body(p);
    assert.deepEqual(p.errors.map(String), [], 'the page raised script errors');
  } finally {
    await p.close();
  }
}

function look(page) {
  return page.evaluate(() => {
    const root = document.documentElement.style;
    return [document.body.className,
      ...['--font-fam', '--font-size', '--line-height', '--text-width'].map((p) => root.getPropertyValue(p))];
  });
}

function controls(page) {
  return page.evaluate(() => ({
    voice: document.getElementById('voice-select').value,
    voiceIndex: document.getElementById('voice-select').selectedIndex,
    rate: document.getElementById('rate-slider').value,
    rateDisp: document.getElementById('rate-disp').textContent,
    font: document.getElementById('font-select').value,
    size: document.getElementById('size-slider').value,
    lh: document.getElementById('lh-slider').value,
    width: document.getElementById('width-slider').value,
    swatch: [...document.querySelectorAll('.theme-btn')].map((el) => el.classList.contains('selected')),
    open: getComputedStyle(document.getElementById('settings-modal')).display,
    previewTitle: document.getElementById('preview-btn').title,
  }));
}

describe('settings and voices from the native side', () => {
  test('the stored voice is selected 500 ms after applyAllSettings', async () => {
    const p = await openPage(browser, { clock: true });
    try {
      const { page } = p;
      await page.evaluate((s) => applyAllSettings(s), STORED);
      await page.clock.runFor(100);
      await page.evaluate((v) => updateVoiceList(v), VOICES);
      const voice = () => page.evaluate(() => document.getElementById('voice-select').value);
      assert.equal(await voice(), 'en-us', 'a new list shows its first voice');
      await page.clock.runFor(399);
      assert.equal(await voice(), 'en-us');
      await page.clock.runFor(1);
      assert.equal(await voice(), 'de');
      assert.deepEqual(await look(page), ['theme-sepia', 'sans-serif', '20px', '1.5', '700px']);
    } finally {
      await p.close();
    }
  });

  test('a list that comes later is selected by the native side\'s own statement, even for awkward ids', async () => {
    const p = await openPage(browser, { clock: true });
    try {
      const { page } = p;
      const stored = { ...STORED, voice: VOICES[1].id };
      await page.evaluate((s) => applyAllSettings(s), stored);
      await page.clock.runFor(600);
      assert.equal(await page.evaluate(() => document.getElementById('voice-select').options.length), 0);
      await page.evaluate((v) => updateVoiceList(v), VOICES);
      await page.evaluate(`document.getElementById('voice-select').value = ${JSON.stringify(stored.voice)}`);
      const seen = await page.evaluate(() => [...document.getElementById('voice-select').options]
        .map((o) => [o.value, o.textContent, o.childElementCount, o.selected]));
      assert.deepEqual(seen, [
        ['en-us', 'English (America)', 0, false], [VOICES[1].id, '<b>French</b> & co', 0, true], ['de', 'German', 0, false],
      ]);
    } finally {
      await p.close();
    }
  });

  test('an empty stored voice leaves the list as it is, and a new list replaces the old', async () => {
    const p = await openPage(browser, { clock: true });
    try {
      const { page } = p;
      await page.evaluate(([s, v]) => { applyAllSettings(s); updateVoiceList(v); }, [DEFAULT_SETTINGS, VOICES]);
      await page.evaluate(() => { document.getElementById('voice-select').value = 'de'; });
      await page.clock.runFor(600);
      assert.equal(await page.evaluate(() => document.getElementById('voice-select').value), 'de');
      await page.evaluate(() => updateVoiceList([{ id: 'x', name: 'Only', type: 't' }]));
      assert.deepEqual(await page.evaluate(() => [...document.getElementById('voice-select').options].map((o) => o.value)), ['x']);
    } finally {
      await p.close();
    }
  });
});

describe('opening', () => {
  // [name, stored record, what the controls show]
  const cases = [
    ['stored values', STORED,
      { voice: 'de', voiceIndex: 2, rate: '1.5', rateDisp: '1.5', font: 'sans-serif', size: '20', lh: '1.5', width: '700',
        swatch: [false, true, false, false] }],
    ['a speed of 1.0 reads 1.0', { ...STORED, rate_val: 1.0, theme: 'black' },
      { voice: 'de', voiceIndex: 2, rate: '1', rateDisp: '1.0', font: 'sans-serif', size: '20', lh: '1.5', width: '700',
        swatch: [false, false, false, true] }],
    ['values the controls cannot show', { voice: 'nobody', rate_val: 1.23, font_family: 'cursive', font_size: 100,
      line_height: 0.5, text_width: 1234, theme: 'neon' },
      { voice: '', voiceIndex: -1, rate: '1.2', rateDisp: '1.2', font: '', size: '48', lh: '1', width: '1250',
        swatch: [true, false, false, false] }],
    ['an empty voice', { ...STORED, voice: '' },
      { voice: '', voiceIndex: -1, rate: '1.5', rateDisp: '1.5', font: 'sans-serif', size: '20', lh: '1.5', width: '700',
        swatch: [false, true, false, false] }],
  ];
  for (const [name, stored, shown] of cases) {
    test(`sets the controls from the stored settings: ${name}`, async () => {
      await withStartedPage(stored, async ({ page, calls }) => {
        const before = await look(page);
        await page.click('#controls button[title^="Settings"]');
        assert.deepEqual(await calls(), [['on_settings_open', []]]);
        assert.deepEqual(await controls(page), { ...shown, open: 'flex', previewTitle: 'Preview' });
        assert.deepEqual(await look(page), before, 'opening does not change the look');
      });
    });
  }

  test('an empty stored voice shows the automatic voice when the list offers one', async () => {
    const p = await openPage(browser, { clock: true });
    try {
      const { page } = p;
      const voices = [{ id: '', name: "Automatic (the book's language)", type: 'local' }, ...VOICES];
      await dismissSplash(page);
      await page.evaluate(([s, v]) => { applyAllSettings(s); updateVoiceList(v); }, [{ ...STORED, voice: '' }, voices]);
      await page.clock.runFor(600);
      // Another voice shown meanwhile, as after a cancelled change.
      await page.evaluate(() => { document.getElementById('voice-select').value = 'de'; });
      await page.click('#controls button[title^="Settings"]');
      assert.deepEqual(await page.evaluate(() => {
        const select = document.getElementById('voice-select');
        return [select.selectedIndex, select.value, select.options[select.selectedIndex].textContent];
      }), [0, '', "Automatic (the book's language)"]);
    } finally {
      await p.close();
    }
  });

  test('the first change of a control takes over what all six controls show', async () => {
    await withStartedPage(cases[2][1], async ({ page }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('.tab-btn:has-text("Display")');
      await page.focus('#size-slider');
      await page.keyboard.press('ArrowLeft');
      const editing = await page.evaluate(() => editingSettings);
      assert.deepEqual(editing, { voice: '', rate_val: 1.2, font_family: '', font_size: 47, line_height: 1, text_width: 1250, theme: 'neon' });
    });
  });
});

describe('live preview', () => {
  // [control, its tab, how to change it, look afterwards, calls made]
  const cases = [
    ['size slider', 'Display', async (page) => { await page.focus('#size-slider'); await page.keyboard.press('ArrowRight'); },
      ['theme-sepia', 'sans-serif', '21px', '1.5', '700px'], []],
    ['line height slider', 'Display', async (page) => { await page.focus('#lh-slider'); await page.keyboard.press('ArrowRight'); },
      ['theme-sepia', 'sans-serif', '20px', '1.6', '700px'], []],
    ['width slider', 'Display', async (page) => { await page.focus('#width-slider'); await page.keyboard.press('ArrowLeft'); },
      ['theme-sepia', 'sans-serif', '20px', '1.5', '650px'], []],
    ['font drop-down', 'Display', (page) => page.selectOption('#font-select', 'monospace'),
      ['theme-sepia', 'monospace', '20px', '1.5', '700px'], []],
    ['theme swatch', 'Display', (page) => page.click('.theme-btn[title="Dark"]'),
      ['theme-dark', 'sans-serif', '20px', '1.5', '700px'], []],
    ['voice drop-down', 'Audio', (page) => page.selectOption('#voice-select', 'en-us'),
      ['theme-sepia', 'sans-serif', '20px', '1.5', '700px'], [['stop_preview', []], ['preview_voice', ['en-us', 1.5]]]],
    ['speed slider, moved and released', 'Audio', async (page) => { await page.focus('#rate-slider'); await page.keyboard.press('ArrowRight'); },
      ['theme-sepia', 'sans-serif', '20px', '1.5', '700px'], [['stop_preview', []], ['preview_voice', ['de', 1.6]]]],
  ];
  for (const [name, tab, change, expectedLook, expectedCalls] of cases) {
    test(`${name}: shows at once, and Cancel takes it back`, async () => {
      await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
        await page.click('#controls button[title^="Settings"]');
        await page.click(`.tab-btn:has-text("${tab}")`);
        await clearCalls();
        await change(page);
        assert.deepEqual(await look(page), expectedLook);
        assert.deepEqual(await calls(), expectedCalls);
        await screenshot(page, `settings-preview-${name.replace(/[ ,]+/g, '-')}`);
        await clearCalls();
        await page.click('.panel-footer .btn-cancel');
        assert.deepEqual(await look(page), ['theme-sepia', 'sans-serif', '20px', '1.5', '700px']);
        const closing = expectedCalls.length ? [['stop_preview', []]] : [];
        assert.deepEqual(await calls(), [...closing, ['on_settings_close', [false]]]);
        assert.equal((await controls(page)).open, 'none');
      });
    });
  }

  test('the speed read-out follows the slider to its right end', async () => {
    await withStartedPage(STORED, async ({ page, calls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.focus('#rate-slider');
      await page.keyboard.press('End');
      assert.equal((await controls(page)).rateDisp, '3.0');
      assert.deepEqual((await calls()).at(-1), ['preview_voice', ['de', 3]]);
    });
  });
});

describe('closing', () => {
  test('Save sends the whole edited record before the close notification, and keeps the look', async () => {
    await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('#preview-btn');
      await page.click('.tab-btn:has-text("Display")');
      await page.click('.theme-btn[title="Black"]');
      await page.selectOption('#font-select', 'serif');
      await clearCalls();
      await page.click('.btn-save');
      const record = { voice: 'de', rate_val: 1.5, font_family: 'serif', font_size: 20, line_height: 1.5, text_width: 700, theme: 'black' };
      const sent = await calls();
      assert.deepEqual(sent, [['stop_preview', []], ['save_settings_dict', [record]], ['on_settings_close', [true]]]);
      assert.deepEqual(Object.keys(sent[1][1][0]), Object.keys(DEFAULT_SETTINGS));
      assert.deepEqual(await look(page), ['theme-black', 'serif', '20px', '1.5', '700px']);
      await screenshot(page, 'settings-saved-black');
      // The next Cancel goes back to what was saved, not to the start-up record.
      await page.click('#controls button[title^="Settings"]');
      await page.click('.theme-btn[title="Light"]');
      await page.click('.close-x');
      assert.deepEqual(await look(page), ['theme-black', 'serif', '20px', '1.5', '700px']);
    });
  });

  test('Save without a change still sends the whole record', async () => {
    await withStartedPage(STORED, async ({ page, calls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('.btn-save');
      assert.deepEqual(await calls(), [['on_settings_open', []], ['save_settings_dict', [STORED]], ['on_settings_close', [true]]]);
    });
  });

  test('the close mark cancels, and the controls keep their edits until the next opening', async () => {
    await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('.tab-btn:has-text("Display")');
      await page.focus('#size-slider');
      await page.keyboard.press('ArrowRight');
      await clearCalls();
      await page.click('.close-x');
      assert.deepEqual(await calls(), [['on_settings_close', [false]]]);
      assert.equal((await controls(page)).size, '21');
      await page.click('#controls button[title^="Settings"]');
      assert.equal((await controls(page)).size, '20');
    });
  });

  test('pressing Settings while open starts over from the stored settings but keeps the previewed look', async () => {
    await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('.tab-btn:has-text("Display")');
      await page.click('.theme-btn[title="Dark"]');
      await clearCalls();
      await page.click('#controls button[title^="Settings"]');
      assert.deepEqual(await calls(), [['on_settings_open', []]]);
      assert.deepEqual((await controls(page)).swatch, [false, true, false, false]);
      assert.equal(await page.evaluate(() => editingSettings.theme), 'sepia');
      assert.equal((await look(page))[0], 'theme-dark');
      await page.click('.panel-footer .btn-cancel');
      assert.equal((await look(page))[0], 'theme-sepia');
    });
  });
});

describe('voice preview button', () => {
  test('starts and stops a preview with the voice and speed the controls show', async () => {
    await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.selectOption('#voice-select', 'en-us');
      await clearCalls();
      const button = () => page.evaluate(() => {
        const b = document.getElementById('preview-btn');
        return [b.title, b.querySelector('rect') ? 'stop' : 'speaker', isPreviewing];
      });
      await page.click('#preview-btn'); // the voice change left a preview playing
      assert.deepEqual(await calls(), [['stop_preview', []]]);
      assert.deepEqual(await button(), ['Preview', 'speaker', false]);
      await page.click('#preview-btn');
      assert.deepEqual((await calls()).at(-1), ['preview_voice', ['en-us', 1.5]]);
      assert.deepEqual(await button(), ['Stop Preview', 'stop', true]);
      await screenshot(page, 'settings-previewing');
      await page.evaluate(() => setPreviewState(false)); // the native side: the preview has ended
      assert.deepEqual(await button(), ['Preview', 'speaker', false]);
      await clearCalls();
      await page.click('.btn-save');
      assert.deepEqual((await calls()).map((c) => c[0]), ['save_settings_dict', 'on_settings_close'],
        'no stop_preview for a preview that has ended');
    });
  });
});

describe('tabs and dragging', () => {
  test('switchTab shows one tab content, tinted, under a selected tab in the panel\'s colour', async () => {
    await withStartedPage(STORED, async ({ page }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('.tab-btn:has-text("Display")');
      const tabs = await page.evaluate(() => ({
        buttons: [...document.querySelectorAll('.tab-btn')].map((b) => [b.className, getComputedStyle(b).backgroundColor]),
        contents: ['tab-audio', 'tab-display'].map((id) => [getComputedStyle(document.getElementById(id)).display,
          getComputedStyle(document.getElementById(id)).backgroundColor]),
      }));
      // The stored theme is sepia, whose dialogs are a warm off-white.
      assert.deepEqual(tabs.buttons, [['tab-btn', 'rgba(0, 0, 0, 0)'], ['tab-btn active', 'rgb(246, 236, 221)']]);
      assert.deepEqual(tabs.contents, [['none', 'rgba(0, 0, 0, 0)'], ['block', 'rgba(212, 163, 115, 0.4)']]);
      await screenshot(page, 'settings-display-tab');
    });
  });

  test('dragging the header moves the panel; it stays there, on its last tab, when reopened', async () => {
    await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
      await page.click('#controls button[title^="Settings"]');
      await page.click('.tab-btn:has-text("Display")');
      const box = () => page.evaluate(() => {
        const r = document.getElementById('settings-panel').getBoundingClientRect();
        return [r.left, r.top];
      });
      const [left, top] = await box();
      assert.deepEqual([left, top], [250, 100]);
      await page.mouse.move(300, 115);
      await page.mouse.down();
      assert.equal(await page.evaluate(() => isDragging), true);
      await page.mouse.move(350, 150, { steps: 5 });
      await page.mouse.move(180, 215, { steps: 5 });
      await page.mouse.up();
      assert.deepEqual(await box(), [left - 120, top + 100]);
      assert.equal(await page.evaluate(() => isDragging), false);
      await page.mouse.move(600, 400, { steps: 3 });
      assert.deepEqual(await box(), [left - 120, top + 100], 'the panel no longer follows the pointer');
      await screenshot(page, 'settings-dragged');
      await clearCalls();
      await page.click('.btn-save');
      await page.click('#controls button[title^="Settings"]');
      assert.deepEqual(await box(), [left - 120, top + 100]);
      assert.equal(await page.evaluate(() => document.querySelector('.tab-btn.active').textContent), 'Display');
      assert.deepEqual((await calls()).map((c) => c[0]), ['save_settings_dict', 'on_settings_close', 'on_settings_open']);
    });
  });

  test('a press on the close mark starts a drag too, and the click still cancels', async () => {
    await withStartedPage(STORED, async ({ page, calls, clearCalls }) => {
      await page.click('#controls button[title^="Settings"]');
      await clearCalls();
      const r = await page.evaluate(() => document.querySelector('.close-x').getBoundingClientRect().toJSON());
      await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      await page.mouse.down();
      assert.equal(await page.evaluate(() => isDragging), true);
      await page.mouse.up();
      assert.deepEqual(await calls(), [['on_settings_close', [false]]]);
    });
  });
});
