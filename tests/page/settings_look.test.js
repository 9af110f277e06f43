// The settings dialog as it shows itself: the voice in use, the values of the sliders with their units, the
// theme's own colours, the app's accent on sliders and focus, and a panel that fits the smallest window.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, VOICES, book, dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const WITH_AUTOMATIC = [{ id: '', name: 'Automatic', type: 'auto' }, ...VOICES];

async function withSettings(stored, body, { voices = WITH_AUTOMATIC, viewport } = {}) {
  await usePage(browser, { viewport }, async (p) => {
    await dismissSplash(p.page);
    await p.page.evaluate(([s, v, b]) => { applyAllSettings(s); updateVoiceList(v); renderBook(b); },
      [stored, voices, book(Array.from({ length: 200 }, (_, i) => `Sentence ${i} on display behind the dialog. `))]);
    await p.page.waitForTimeout(600);
    await body(p);
  });
}

const readOuts = (page) => page.evaluate(() => [...document.querySelectorAll('#settings-panel .setting-label')]
  .map((l) => l.textContent.replace(/\s+/g, ' ').trim()));

describe('values', () => {
  test('an empty saved voice shows the automatic entry', async () => {
    await withSettings(DEFAULT_SETTINGS, async ({ page }) => {
      await page.keyboard.press('Control+Comma');
      const voice = await page.evaluate(() => {
        const s = document.getElementById('voice-select');
        return [s.value, s.selectedIndex, s.options[s.selectedIndex].textContent];
      });
      assert.deepEqual(voice, ['', 0, 'Automatic']);
    });
  });

  test('every slider shows its value with its unit, at opening and while moved', async () => {
    const stored = { ...DEFAULT_SETTINGS, voice: 'de', rate_val: 1, font_size: 30, line_height: 2, text_width: 1000 };
    await withSettings(stored, async ({ page }) => {
      await page.keyboard.press('Control+Comma');
      await page.click('.tab-btn:nth-child(2)');
      assert.deepEqual((await readOuts(page)).filter((t) => /:/.test(t)),
        ['Speed: 1.0x', 'Size: 30 px', 'Line Height: 2.0x', 'Text Width: 1000 px']);
      for (const [id, value] of [['#rate-slider', '2.5'], ['#size-slider', '41'], ['#lh-slider', '1.3'], ['#width-slider', '650']]) {
        await page.evaluate(([sel, v]) => {
          const el = document.querySelector(sel);
          el.value = v;
          el.dispatchEvent(new Event('input'));
        }, [id, value]);
      }
      assert.deepEqual((await readOuts(page)).filter((t) => /:/.test(t)),
        ['Speed: 2.5x', 'Size: 41 px', 'Line Height: 1.3x', 'Text Width: 650 px']);
    });
  });
});

describe('colours', () => {
  // [theme, panel background, panel text, footer]
  const themes = [
    ['light', 'rgb(255, 253, 247)', 'rgb(51, 51, 51)', 'rgb(243, 237, 224)'],
    ['sepia', 'rgb(246, 236, 221)', 'rgb(74, 58, 46)', 'rgb(234, 221, 203)'],
    ['dark', 'rgb(43, 43, 43)', 'rgb(221, 221, 221)', 'rgb(34, 34, 34)'],
    ['black', 'rgb(17, 17, 17)', 'rgb(238, 238, 238)', 'rgb(0, 0, 0)'],
  ];
  for (const [theme, background, text, footer] of themes) {
    test(`the ${theme} theme dresses the dialog in its own colours, with the app's accent`, async () => {
      await withSettings({ ...DEFAULT_SETTINGS, theme }, async ({ page }) => {
        await page.keyboard.press('Control+Comma');
        await page.click('.tab-btn:nth-child(2)');
        const seen = await page.evaluate(() => {
          const style = (sel) => getComputedStyle(document.querySelector(sel));
          return {
            background: style('#settings-panel').backgroundColor,
            text: style('#settings-panel').color,
            footer: style('.panel-footer').backgroundColor,
            select: [style('#font-select').backgroundColor, style('#font-select').color],
            accent: style('#size-slider').accentColor,
          };
        });
        assert.equal(seen.background, background);
        assert.equal(seen.text, text);
        assert.equal(seen.footer, footer);
        assert.notEqual(seen.select[0], seen.select[1], 'fields keep readable text');
        assert.equal(seen.accent, 'rgb(212, 163, 115)');
        await page.focus('#size-slider');
        await page.keyboard.press('ArrowRight');
        await screenshot(page, `settings-${theme}`);
      });
    });
  }
});

describe('size', () => {
  // [window, tab]
  const cases = [[{ width: 600, height: 400 }, 2], [{ width: 600, height: 400 }, 1], [{ width: 1000, height: 700 }, 2]];
  for (const [viewport, tab] of cases) {
    test(`fits a ${viewport.width}x${viewport.height} window above the control bar (tab ${tab})`, async () => {
      await withSettings(DEFAULT_SETTINGS, async ({ page }) => {
        await page.keyboard.press('Control+Comma');
        await page.click(`.tab-btn:nth-child(${tab})`);
        const box = await page.evaluate(() => {
          const r = (sel) => document.querySelector(sel).getBoundingClientRect();
          return { panel: r('#settings-panel'), bar: r('#controls'), save: r('.btn-save') };
        });
        assert.ok(box.panel.top >= 0, `panel top ${box.panel.top}`);
        assert.ok(box.panel.bottom <= box.bar.top, `panel bottom ${box.panel.bottom} over the bar at ${box.bar.top}`);
        assert.ok(box.save.bottom <= box.panel.bottom, 'Save stays in view');
        assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('settings-panel')).width), '500px');
        // Every control of the tab can be reached: the tab content scrolls when it does not fit.
        const last = await page.evaluate((t) => {
          const content = document.querySelector(t === 2 ? '#tab-display' : '#tab-audio');
          const controls = content.querySelectorAll('input, select, button');
          const el = controls[controls.length - 1];
          el.scrollIntoView();
          const r = el.getBoundingClientRect();
          const c = content.getBoundingClientRect();
          return r.top >= c.top - 1 && r.bottom <= c.bottom + 1;
        }, tab);
        assert.ok(last, 'the last control can be scrolled into view');
        if (viewport.height === 400 && tab === 2) await screenshot(page, 'settings-smallest-window');
      }, { viewport });
    });
  }
});
