// The page as loaded: its element tree, the filled placeholders, what it fetches, the bridge start-up, the
// control bar and the stacking of its layers.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {
  API_METHODS, dismissSplash, launchBrowser, pageHtml, pageUrl, screenshot, templateFile, usePage,
} = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withPage = (options, body) => usePage(browser, options, body);

describe('placeholders', () => {
  test('the template holds each placeholder exactly once', () => {
    const template = fs.readFileSync(templateFile(), 'utf8');
    for (const name of ['__APP_NAME__', '__TAGLINE__', '__SETTINGS_SUFFIX__', '__EXPORT_SUFFIX__']) {
      assert.equal(template.split(name).length - 1, 1, name);
    }
  });

  const cases = [
    {
      name: 'the edition values with empty suffixes',
      values: {},
      heading: 'OwLore', tagline: 'Create Audiobooks. Fully Offline.', settings: 'Settings', exportHeading: 'Export M4B',
    },
    {
      name: 'other values',
      values: { appName: 'Hibou', tagline: 'Read. Listen.', settingsSuffix: '(beta)', exportSuffix: 'Pro' },
      heading: 'Hibou', tagline: 'Read. Listen.', settings: 'Settings (beta)', exportHeading: 'Export M4B Pro',
    },
  ];
  for (const c of cases) {
    test(`get_html fills them where they belong: ${c.name}`, async () => {
      assert.doesNotMatch(pageHtml(c.values), /__[A-Z_]+__/);
      await withPage({ values: c.values }, async ({ page }) => {
        const seen = await page.evaluate(() => {
          document.getElementById('settings-modal').style.display = 'flex';
          document.getElementById('export-setup-modal').style.display = 'flex';
          return {
            heading: document.querySelector('#empty-msg h1').textContent,
            tagline: document.getElementById('tagline').textContent,
            settings: document.querySelector('#drag-header span').innerText,
            exportHeading: document.querySelector('.export-form-col h3').innerText,
            logo: document.getElementById('logo-container').textContent,
          };
        });
        assert.equal(seen.heading, c.heading);
        assert.equal(seen.tagline, c.tagline);
        assert.equal(seen.settings, c.settings);
        assert.equal(seen.exportHeading, c.exportHeading);
        // The logo is the page's own text, whatever name the application passes.
        assert.equal(seen.logo, 'Owl Lore');
      });
    });
  }
});

describe('document', () => {
  test('is UTF-8 in English, named after the application, starts in the light theme and fetches nothing but itself', async () => {
    await withPage({}, async ({ page, requests }) => {
      const doc = await page.evaluate(() => ({
        doctype: document.doctype && document.doctype.name,
        charset: document.characterSet,
        lang: document.documentElement.lang,
        title: document.title,
        titles: document.getElementsByTagName('title').length,
        bodyClass: document.body.className,
        scriptIsLast: document.body.lastElementChild.tagName,
      }));
      assert.deepEqual(doc, {
        doctype: 'html', charset: 'UTF-8', lang: 'en', title: 'OwLore', titles: 1, bodyClass: 'theme-light', scriptIsLast: 'SCRIPT',
      });
      await page.waitForTimeout(200);
      assert.deepEqual(requests, [pageUrl()]);
    });
    const html = pageHtml();
    assert.doesNotMatch(html, /<link|@import|url\(|https?:|<script[^>]*src/i);
    for (const m of html.matchAll(/\b(?:src|href)\s*=\s*"([^"]*)"/g)) assert.equal(m[1], '', m[0]);
  });

  test('has every element with its id, tag and classes, in document order', async () => {
    // [id, tag, classes]
    const tree = [
      ['splash-screen', 'DIV', ''],
      ['logo-container', 'DIV', ''],
      ['tagline', 'DIV', ''],
      ['main-container', 'DIV', ''],
      ['viewer', 'DIV', ''],
      ['empty-msg', 'DIV', ''],
      ['controls', 'DIV', ''],
      ['reading-status', 'DIV', 'no-book'],
      ['status-chapter', 'SPAN', ''],
      ['status-percent', 'SPAN', ''],
      ['chapters-btn', 'BUTTON', 'btn-icon'],
      ['prev-btn', 'BUTTON', 'btn-icon'],
      ['play-btn', 'BUTTON', 'btn-icon lg'],
      ['next-btn', 'BUTTON', 'btn-icon'],
      ['export-btn', 'BUTTON', 'btn-icon'],
      ['settings-modal', 'DIV', 'modal-overlay'],
      ['settings-panel', 'DIV', 'modal-panel'],
      ['drag-header', 'DIV', 'panel-header'],
      ['tab-audio', 'DIV', 'tab-content active'],
      ['voice-select', 'SELECT', ''],
      ['preview-btn', 'BUTTON', 'preview-btn'],
      ['rate-disp', 'SPAN', 'setting-value'],
      ['rate-slider', 'INPUT', ''],
      ['tab-display', 'DIV', 'tab-content'],
      ['font-select', 'SELECT', ''],
      ['size-disp', 'SPAN', 'setting-value'],
      ['size-slider', 'INPUT', ''],
      ['lh-disp', 'SPAN', 'setting-value'],
      ['lh-slider', 'INPUT', ''],
      ['width-disp', 'SPAN', 'setting-value'],
      ['width-slider', 'INPUT', ''],
      ['export-setup-modal', 'DIV', 'modal-overlay'],
      ['export-setup-panel', 'DIV', 'modal-panel'],
      ['cover-preview', 'IMG', ''],
      ['cover-nav', 'DIV', 'cover-nav-btns'],
      ['cover-idx-lbl', 'SPAN', ''],
      ['exp-title', 'INPUT', ''],
      ['exp-author', 'INPUT', ''],
      ['chapters-modal', 'DIV', 'modal-overlay'],
      ['chapters-panel', 'DIV', 'modal-panel'],
      ['chapter-list', 'DIV', ''],
      ['progress-modal', 'DIV', 'modal-overlay'],
      ['prog-bar', 'DIV', ''],
      ['prog-fill', 'DIV', ''],
      ['prog-text', 'DIV', ''],
    ];
    await withPage({}, async ({ page }) => {
      const found = await page.evaluate((ids) => ids.map((id) => {
        const el = document.getElementById(id);
        return el && [id, el.tagName, el.className];
      }), tree.map((t) => t[0]));
      assert.deepEqual(found, tree);
      const ordered = await page.evaluate((ids) => {
        const all = [...document.querySelectorAll('[id]')].map((el) => el.id).filter((id) => ids.includes(id));
        return all;
      }, tree.map((t) => t[0]));
      assert.deepEqual(ordered, tree.map((t) => t[0]));
    });
  });

  test('shows the fixed texts and the initial state', async () => {
    await withPage({}, async ({ page }) => {
      const s = await page.evaluate(() => {
        const text = (sel) => [...document.querySelectorAll(sel)].map((el) => el.textContent.trim());
        const shown = (id) => getComputedStyle(document.getElementById(id)).display;
        return {
          empty: text('#empty-msg p'),
          tabs: text('.tab-btn'),
          activeTab: text('.tab-btn.active'),
          labels: text('.setting-label'),
          footer: text('.panel-footer button'),
          footerClasses: [...document.querySelectorAll('.panel-footer button')].map((b) => b.className),
          closeMark: text('#settings-panel .close-x'),
          exportButtons: text('.export-preview-col button'),
          secondary: [...document.querySelectorAll('.btn-secondary')].map((b) => b.textContent),
          actions: [...document.querySelectorAll('.action-row button')].map((b) => [b.textContent, b.className]),
          progress: text('#progress-modal h3').concat(text('#prog-text')),
          fillWidth: document.getElementById('prog-fill').style.width,
          coverSrc: document.getElementById('cover-preview').getAttribute('src'),
          navShown: shown('cover-nav'),
          label: document.getElementById('cover-idx-lbl').textContent,
          rate: document.getElementById('rate-disp').textContent,
          voices: document.getElementById('voice-select').options.length,
          viewer: document.getElementById('viewer').childNodes.length,
          emptyShown: shown('empty-msg'),
          overlays: ['settings-modal', 'export-setup-modal', 'progress-modal'].map(shown),
          splash: shown('splash-screen'),
          playIcon: document.getElementById('play-btn').innerHTML,
          currentIdx,
        };
      });
      assert.deepEqual(s.empty, ['Click the folder icon to open a book.']);
      assert.deepEqual(s.tabs, ['Audio', 'Display']);
      assert.deepEqual(s.activeTab, ['Audio']);
      assert.deepEqual(s.labels, [
        'Voice', 'Speed: 1.0x', 'Theme', 'Font Family', 'Size: 24 px', 'Line Height: 1.8x', 'Text Width: 800 px',
        'Cover Preview', 'Title', 'Author', 'Format',
      ]);
      assert.deepEqual(s.footer, ['Cancel', 'Save']);
      assert.deepEqual(s.footerClasses, ['btn-cancel', 'btn-save']);
      assert.deepEqual(s.closeMark, ['×']);
      assert.deepEqual(s.exportButtons, ['◀', '▶', '📁 Select Image', 'Reset (Text)']);
      assert.deepEqual(s.secondary, ['📁 Select Image', 'Reset (Text)']);
      assert.deepEqual(s.actions, [['Cancel', 'btn-cancel'], ['Export', 'btn-save']]);
      assert.deepEqual(s.progress, ['Generating M4B...', '0%']);
      assert.equal(s.fillWidth, '0%');
      assert.equal(s.coverSrc, '');
      assert.equal(s.navShown, 'none');
      assert.equal(s.label, '1/1');
      assert.equal(s.rate, '1.0');
      assert.equal(s.voices, 0);
      assert.equal(s.viewer, 0);
      assert.equal(s.emptyShown, 'block');
      assert.deepEqual(s.overlays, ['none', 'none', 'none']);
      assert.equal(s.splash, 'flex');
      assert.match(s.playIcon, /M5 3l14 9-14 9z/);
      assert.equal(s.currentIdx, -1);
    });
  });

  test('offers the settings controls with their ranges, options and theme swatches', async () => {
    await withPage({}, async ({ page }) => {
      const c = await page.evaluate(() => ({
        sliders: ['rate-slider', 'size-slider', 'lh-slider', 'width-slider'].map((id) => {
          const el = document.getElementById(id);
          return [id, el.type, Number(el.min), Number(el.max), Number(el.step)];
        }),
        fonts: [...document.getElementById('font-select').options].map((o) => [o.value, o.textContent]),
        swatches: [...document.querySelectorAll('.theme-btn')].map((el) => [el.title, getComputedStyle(el).backgroundColor]),
        previewTitle: document.getElementById('preview-btn').title,
      }));
      assert.deepEqual(c.sliders, [
        ['rate-slider', 'range', 0.5, 3, 0.1],
        ['size-slider', 'range', 14, 48, 1],
        ['lh-slider', 'range', 1, 2.5, 0.1],
        ['width-slider', 'range', 500, 1500, 50],
      ]);
      assert.deepEqual(c.fonts, [
        ['serif', 'Serif (Classic)'], ['sans-serif', 'Sans-Serif (Modern)'], ['monospace', 'Monospace (Code)'],
      ]);
      assert.deepEqual(c.swatches, [
        ['Light', 'rgb(246, 241, 227)'], ['Sepia', 'rgb(234, 221, 207)'], ['Dark', 'rgb(51, 51, 51)'], ['Black', 'rgb(0, 0, 0)'],
      ]);
      assert.equal(c.previewTitle, 'Preview');
    });
  });
});

describe('bridge start-up', () => {
  test('a bridge installed before the script runs gets init_app once', async () => {
    await withPage({ bridge: 'early' }, async ({ page, calls }) => {
      await page.evaluate(() => window.dispatchEvent(new Event('owloreready')));
      assert.deepEqual(await calls(), [['init_app', []]]);
    });
  });

  test('a bridge installed later gets init_app on its ready event, once', async () => {
    await withPage({ bridge: 'late' }, async ({ page, calls, installBridge }) => {
      await page.waitForTimeout(100);
      assert.deepEqual(await calls(), []);
      await installBridge();
      await installBridge();
      assert.deepEqual(await calls(), [['init_app', []]]);
    });
  });

  test('without a bridge the buttons do nothing and raise no error', async () => {
    await withPage({ bridge: 'none' }, async ({ page }) => {
      await dismissSplash(page);
      await page.evaluate(() => renderBook({ title: 'T', sentences: ['One. '], start_idx: 0 }));
      for (const title of ['Play', 'Next', 'Open Book', 'Export M4B', 'User Manual']) {
        await page.click(`#controls button[title^="${title}"]`);
      }
      assert.equal(await page.evaluate(() => window.owlore), undefined);
    });
  });

  test('a bridge method that throws or rejects does not stop the page', async () => {
    await withPage({ bridge: 'none' }, async ({ page }) => {
      await page.evaluate(() => {
        window.owlore = { api: { init_app() { throw new Error('gone'); }, skip() { return Promise.reject(new Error('no')); } } };
        window.dispatchEvent(new Event('owloreready'));
        skip(1);
        highlightSentence(3);
      });
      assert.equal(await page.evaluate(() => currentIdx), 3);
    });
  });
});

describe('control bar', () => {
  test('holds nine icon buttons in three groups and the reading status, with stroked 24-unit icons', async () => {
    await withPage({}, async ({ page }) => {
      const bar = await page.evaluate(() => ({
        groups: [...document.getElementById('controls').children].map((g) => [g.id, ...[...g.children].map((b) => b.title)]),
        classes: [...document.querySelectorAll('#controls button')].map((b) => b.className),
        icons: [...document.querySelectorAll('svg')].map((svg) => {
          const cs = getComputedStyle(svg.firstElementChild);
          return [svg.getAttribute('viewBox'), cs.fill, cs.strokeWidth, cs.strokeLinecap, cs.strokeLinejoin,
            cs.stroke === getComputedStyle(svg).color];
        }),
        iconSizes: [...document.querySelectorAll('#controls svg')].map((svg) => svg.getBoundingClientRect().width),
      }));
      assert.deepEqual(bar.groups, [['reading-status', '', '', 'Sleep Timer'],
        ['', 'Settings (Ctrl+,)', 'User Manual (F1)', 'Chapters'],
        ['', 'Previous (Left), previous chapter (Ctrl+Left)', 'Play (Space)', 'Next (Right), next chapter (Ctrl+Right)'],
        ['', 'Sleep Timer (T)', 'Export M4B (Ctrl+E)', 'Open Book (Ctrl+O)']]);
      assert.deepEqual(bar.classes, ['btn-icon', 'btn-icon', 'btn-icon', 'btn-icon', 'btn-icon lg', 'btn-icon', 'btn-icon', 'btn-icon',
        'btn-icon']);
      assert.equal(bar.icons.length, 11);
      for (const icon of bar.icons) assert.deepEqual(icon, ['0 0 24 24', 'none', '2px', 'round', 'round', true]);
      // The sleep timer's mark in the status is hidden until a timer is set.
      assert.deepEqual(bar.iconSizes, [0, 24, 24, 24, 24, 32, 24, 24, 24, 24]);
    });
  });

  const clicks = [
    ['User Manual', [['open_manual', []]]],
    ['Previous', [['skip', [-1]]]],
    ['Play', [['toggle_play', [null]]]],
    ['Next', [['skip', [1]]]],
    ['Export M4B', [['prepare_export_dialog', []]]],
    ['Open Book', [['open_file_dialog', []]]],
    ['Settings', [['on_settings_open', []]]],
  ];
  test('each button makes its one call', async () => {
    await withPage({}, async ({ page, calls, clearCalls }) => {
      await dismissSplash(page);
      await page.evaluate(() => renderBook({ title: 'T', sentences: ['One. '], start_idx: 0 }));
      for (const [title, expected] of clicks) {
        await clearCalls();
        await page.click(`#controls button[title^="${title}"]`);
        assert.deepEqual(await calls(), expected, title);
        assert.ok(expected.every(([m]) => API_METHODS.includes(m)));
      }
      await screenshot(page, 'control-bar-settings-open');
    });
  });

  test('sits 30 px above the bottom, 64 px high, centred, and at 600 px wide still fits its buttons', async () => {
    for (const width of [1000, 600]) {
      await withPage({ viewport: { width, height: 400 } }, async ({ page }) => {
        const box = await page.evaluate(() => {
          const r = document.getElementById('controls').getBoundingClientRect();
          const buttons = [...document.querySelectorAll('#controls button')].map((b) => b.getBoundingClientRect());
          return {
            top: r.top, bottom: r.bottom, height: r.height, centre: r.left + r.width / 2, width: r.width,
            inside: buttons.every((b) => b.left >= r.left && b.right <= r.right),
            sizes: buttons.map((b) => b.width),
          };
        });
        assert.equal(box.bottom, 370);
        assert.equal(box.height, 64);
        assert.ok(Math.abs(box.centre - width / 2) < 1, `centred at ${box.centre}`);
        assert.ok(box.width >= 360);
        assert.ok(box.inside, 'a button sticks out of the bar');
        assert.deepEqual(box.sizes, [44, 44, 44, 44, 56, 44, 44, 44, 44]);
      });
    }
  });
});

describe('layers and pointer input', () => {
  test('stack from content to splash', async () => {
    await withPage({}, async ({ page }) => {
      const z = await page.evaluate(() => ['controls', 'settings-modal', 'export-setup-modal', 'progress-modal', 'splash-screen']
        .map((id) => getComputedStyle(document.getElementById(id)).zIndex));
      assert.deepEqual(z, ['100', '200', '200', '300', '9999']);
    });
  });

  // What takes a click at the centre of the Play button and in the empty viewer corner, per open overlay.
  const cases = [
    ['settings dialog open', 'settings-modal', 'play-btn', 'viewer'],
    ['export dialog open', 'export-setup-modal', 'export-setup-modal', 'export-setup-modal'],
    ['progress shown', 'progress-modal', 'progress-modal', 'progress-modal'],
  ];
  for (const [name, overlay, atPlay, atCorner] of cases) {
    test(`with the ${name}`, async () => {
      await withPage({}, async ({ page }) => {
        await dismissSplash(page);
        const hit = await page.evaluate((id) => {
          document.getElementById(id).style.display = 'flex';
          const r = document.getElementById('play-btn').getBoundingClientRect();
          const at = (x, y) => document.elementFromPoint(x, y).closest('[id]').id;
          return [at(r.left + r.width / 2, r.top + r.height / 2), at(150, 20)];
        }, overlay);
        assert.deepEqual(hit, [atPlay, atCorner]);
      });
    });
  }

  test('the settings panel keeps 500 px at the minimum window width', async () => {
    await withPage({ viewport: { width: 600, height: 400 } }, async ({ page }) => {
      const width = await page.evaluate(() => {
        document.getElementById('settings-modal').style.display = 'flex';
        return getComputedStyle(document.getElementById('settings-panel')).width;
      });
      assert.equal(width, '500px');
    });
  });
});
