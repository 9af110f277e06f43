// The export dialog and the progress overlay: what the native side shows in them, the calls the dialog makes
// (arrows, image file, text cover, committed field changes, Export) and what they block.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, book, dismissSplash, exportCall, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withPage(body) {
  await usePage(browser, {}, async (p) => {
    await dismissSplash(p.page);
    await p.page.evaluate((b) => renderBook(b), book(Array.from({ length: 40 }, (_, i) => `Sentence ${i} of the book. `)));
    await p.clearCalls();
    await body(p);
  });
}

// A cover data URL as the native side sends it: a JPEG, drawn here by the browser itself.
function cover(page, label, colour) {
  return page.evaluate(([text, fill]) => {
    const canvas = document.createElement('canvas');
    canvas.width = 120;
    canvas.height = 180;
    const g = canvas.getContext('2d');
    g.fillStyle = fill;
    g.fillRect(0, 0, 120, 180);
    g.fillStyle = '#fff';
    g.font = 'bold 20px sans-serif';
    g.fillText(text, 10, 90);
    return canvas.toDataURL('image/jpeg', 0.85);
  }, [label, colour]);
}

function dialog(page) {
  return page.evaluate(() => ({
    shown: getComputedStyle(document.getElementById('export-setup-modal')).display,
    title: document.getElementById('exp-title').value,
    author: document.getElementById('exp-author').value,
    src: document.getElementById('cover-preview').getAttribute('src'),
    nav: getComputedStyle(document.getElementById('cover-nav')).display,
    label: document.getElementById('cover-idx-lbl').textContent,
  }));
}

function payload(src, imageCount, extra = {}) {
  return { title: 'Ünïcode "Title"', author: "O'Author", cover_src: src, has_images: imageCount > 0,
    image_count: imageCount, image_idx: 0, ...extra };
}

describe('openExportDialog', () => {
  // [name, candidates, navigation row, label]
  const cases = [
    ['a book with three candidates', 3, 'flex', '1/3'],
    ['a book with one candidate', 1, 'flex', '1/1'],
    ['a book without candidates', 0, 'none', '1/1'],
  ];
  for (const [name, count, nav, label] of cases) {
    test(`fills and shows the dialog: ${name}`, async () => {
      await withPage(async ({ page, calls }) => {
        const src = await cover(page, 'Cover A', '#7a5c99');
        await page.evaluate((d) => openExportDialog(d), payload(src, count));
        assert.deepEqual(await dialog(page), {
          shown: 'flex', title: 'Ünïcode "Title"', author: "O'Author", src, nav, label,
        });
        assert.equal(await page.evaluate(() => document.getElementById('cover-preview').naturalWidth), 120);
        assert.deepEqual(await calls(), []);
        await screenshot(page, `export-dialog-${count}-candidates`);
      });
    });
  }

  test('overwrites edits left from an earlier opening, and an opening without candidates hides the arrows', async () => {
    await withPage(async ({ page }) => {
      const src = await cover(page, 'A', '#335577');
      await page.evaluate((d) => openExportDialog(d), payload(src, 2));
      await page.fill('#exp-title', 'Edited');
      await page.click('.action-row .btn-cancel');
      await page.evaluate((d) => openExportDialog(d), payload(src, 0, { title: 'Fresh', author: '' }));
      const d = await dialog(page);
      assert.deepEqual([d.title, d.author, d.nav, d.label], ['Fresh', '', 'none', '1/2']);
    });
  });
});

describe('dialog buttons', () => {
  test('arrows, image file and text cover each make their call', async () => {
    await withPage(async ({ page, calls }) => {
      const src = await cover(page, 'A', '#335577');
      await page.evaluate((d) => openExportDialog(d), payload(src, 3));
      await page.click('.mini-btn:has-text("▶")');
      await page.click('.mini-btn:has-text("◀")');
      await page.click('button:has-text("📁 Select Image")');
      await page.click('button:has-text("Reset (Text)")');
      assert.deepEqual(await calls(), [
        ['change_export_cover', [1]], ['change_export_cover', [-1]], ['select_external_cover', []],
        ['regenerate_cover_preview', ['Ünïcode "Title"', "O'Author"]],
      ]);
      assert.equal((await dialog(page)).shown, 'flex');
    });
  });

  // A picked file that is no picture: the native side says so in its own message dialog and sends the
  // page nothing, so the cover, its label and the fields must stay exactly as they were.
  test('a refused image file leaves the cover, its label and the fields as they were', async () => {
    await withPage(async ({ page, calls }) => {
      const pageAlerts = [];
      page.on('dialog', (d) => { pageAlerts.push(d.message()); d.dismiss(); });
      const [a, b] = [await cover(page, 'A', '#335577'), await cover(page, 'B', '#995533')];
      await page.evaluate((d) => openExportDialog(d), payload(a, 3));
      await page.evaluate((src) => updateExportPreview(src, 2, 3), b);
      await page.click('button:has-text("📁 Select Image")');
      assert.deepEqual(await calls(), [['select_external_cover', []]]);
      const d = await dialog(page);
      assert.deepEqual([d.shown, d.src, d.label, d.nav, d.title], ['flex', b, '2/3', 'flex', 'Ünïcode "Title"']);
      assert.equal(await page.evaluate(() => document.getElementById('cover-preview').naturalWidth), 120);
      assert.deepEqual(pageAlerts, []);
    });
  });

  test('updateExportPreview replaces the image and the label, and leaves the arrows as they were', async () => {
    await withPage(async ({ page }) => {
      const [a, b, c] = [await cover(page, 'A', '#335577'), await cover(page, 'B', '#995533'), await cover(page, 'Text', '#88aa66')];
      await page.evaluate((d) => openExportDialog(d), payload(a, 3));
      await page.evaluate((src) => updateExportPreview(src, 2, 3), b);
      let d = await dialog(page);
      assert.deepEqual([d.src, d.label, d.nav], [b, '2/3', 'flex']);
      await screenshot(page, 'export-dialog-second-candidate');
      await page.evaluate((src) => updateExportPreview(src, 0, 0), c);
      d = await dialog(page);
      assert.deepEqual([d.src, d.label, d.nav], [c, '', 'flex']);
      await screenshot(page, 'export-dialog-text-cover');
    });
  });

  test('Cancel hides the dialog and tells nobody', async () => {
    await withPage(async ({ page, calls }) => {
      await page.evaluate((d) => openExportDialog(d), payload('', 0));
      await page.click('.action-row .btn-cancel');
      assert.equal((await dialog(page)).shown, 'none');
      assert.deepEqual(await calls(), []);
    });
  });

  test('Export hides the dialog and sends the fields, empty ones as empty texts', async () => {
    await withPage(async ({ page, calls }) => {
      await page.evaluate((d) => openExportDialog(d), payload('', 0, { title: '', author: '' }));
      await page.click('.action-row .btn-save');
      assert.equal((await dialog(page)).shown, 'none');
      assert.deepEqual(await calls(), [exportCall('', '', 'm4b', false)]);
    });
  });
});

describe('look', () => {
  // WCAG's contrast ratio of two computed colours ("rgb(r, g, b)").
  function contrast(a, b) {
    const luminance = (c) => {
      const [r, g, bl] = c.match(/\d+/g).slice(0, 3).map((v) => {
        const x = Number(v) / 255;
        return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
    };
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  }

  for (const theme of ['light', 'sepia', 'dark', 'black']) {
    test(`the cover's buttons are drawn as the dialog's own, not as the browser's, in the ${theme} theme`, async () => {
      await withPage(async ({ page }) => {
        await page.evaluate((s) => applyAllSettings(s), { ...DEFAULT_SETTINGS, theme });
        const src = await cover(page, 'Cover', '#7a5c99');
        await page.evaluate((d) => openExportDialog(d), payload(src, 3));
        const seen = await page.evaluate(() => {
          const look = (el) => {
            const s = getComputedStyle(el);
            return { background: s.backgroundColor, color: s.color, border: s.borderTopColor, borderStyle: s.borderTopStyle,
              radius: s.borderTopLeftRadius, font: s.fontFamily + ' ' + s.fontSize, height: el.getBoundingClientRect().height };
          };
          const buttons = [...document.querySelectorAll('.export-preview-col button')];
          return {
            panel: getComputedStyle(document.getElementById('export-setup-panel')).backgroundColor,
            cancel: look(document.querySelector('.action-row .btn-cancel')),
            buttons: buttons.map((b) => [b.textContent, look(b)]),
          };
        });
        assert.deepEqual(seen.buttons.map(([text]) => text), ['◀', '▶', '📁 Select Image', 'Reset (Text)']);
        // A bare button would be Chromium's: a light grey face with a dark frame whatever the theme.
        const bare = await page.evaluate(() => {
          const b = document.createElement('button');
          document.body.appendChild(b);
          const s = getComputedStyle(b);
          const face = [s.backgroundColor, s.borderTopColor];
          b.remove();
          return face;
        });
        for (const [text, look] of seen.buttons) {
          assert.notDeepEqual([look.background, look.border], bare, `${text} is the browser's button`);
          assert.ok(contrast(look.color, look.background) >= 4.5, `${text}: ${look.color} on ${look.background}`);
          // Its edge stands out from the panel, as Cancel's face does.
          assert.equal(look.borderStyle, 'solid', text);
          assert.ok(contrast(look.border, seen.panel) > contrast(look.background, seen.panel), text);
          assert.equal(look.radius, seen.cancel.radius, text);
        }
        // Select Image and Reset have Cancel's height and letters.
        for (const [text, look] of seen.buttons.slice(2)) {
          assert.ok(Math.abs(look.height - seen.cancel.height) <= 1, `${text}: ${look.height} px, Cancel ${seen.cancel.height} px`);
          assert.equal(look.font, seen.cancel.font, text);
        }
        await page.hover('button:has-text("Reset (Text)")');
        await screenshot(page, `export-dialog-${theme}`);
      });
    });
  }
});

describe('format choice', () => {
  // [name, what the user does in the dialog, the check box's state afterwards, the export call's format and subtitles]
  const cases = [
    ['untouched: an audiobook without subtitles', async () => {}, { disabled: false, checked: false, heading: 'Export M4B' },
      ['m4b', false]],
    ['subtitles ticked', async (page) => page.check('#exp-subtitles'),
      { disabled: false, checked: true, heading: 'Export M4B' }, ['m4b', true]],
    ['read-along book: no subtitles, even when ticked before', async (page) => {
      await page.check('#exp-subtitles');
      await page.selectOption('#exp-format', 'epub');
    }, { disabled: true, checked: true, heading: 'Export Read-along Book' }, ['epub', false]],
    ['back to the audiobook: the tick counts again', async (page) => {
      await page.check('#exp-subtitles');
      await page.selectOption('#exp-format', 'epub');
      await page.selectOption('#exp-format', 'm4b');
    }, { disabled: false, checked: true, heading: 'Export M4B' }, ['m4b', true]],
  ];
  for (const [name, act, box, sent] of cases) {
    test(`the dialog sends the format and the subtitles choice: ${name}`, async () => {
      await withPage(async ({ page, calls }) => {
        await page.evaluate((d) => openExportDialog(d), payload('', 0, { title: 'T', author: 'A' }));
        await act(page);
        const state = await page.evaluate(() => ({
          disabled: document.getElementById('exp-subtitles').disabled,
          checked: document.getElementById('exp-subtitles').checked,
          heading: document.querySelector('.export-form-col h3').innerText,
        }));
        // A box ticked and then disabled keeps its tick but is not sent; the heading names the format.
        assert.deepEqual(state, box);
        assert.ok(await page.isVisible('#exp-format'));
        await screenshot(page, `export-dialog-format-${sent[0]}-${sent[1]}`);
        await page.click('.action-row .btn-save');
        assert.deepEqual(await calls(), [exportCall('T', 'A', ...sent)]);
      });
    });
  }
});

describe('title and author fields', () => {
  // [name, field, how the edit is committed]
  const cases = [
    ['title, left with Tab', '#exp-title', (page) => page.keyboard.press('Tab')],
    ['author, confirmed with Return', '#exp-author', (page) => page.keyboard.press('Enter')],
    ['title, left by a click elsewhere in the dialog', '#exp-title', (page) => page.click('.export-form-col h3')],
  ];
  for (const [name, field, commit] of cases) {
    test(`a committed change asks for a new text cover, keystrokes alone do not: ${name}`, async () => {
      await withPage(async ({ page, calls }) => {
        await page.evaluate((d) => openExportDialog(d), payload('', 0, { title: 'T', author: 'A' }));
        await page.click(field);
        await page.keyboard.type('xy');
        assert.deepEqual(await calls(), []);
        await commit(page);
        const expected = field === '#exp-title' ? ['Txy', 'A'] : ['T', 'Axy'];
        // Return also confirms the dialog, after the committed change.
        const exported = name.includes('Return') ? [exportCall(...expected, 'm4b', false)] : [];
        assert.deepEqual(await calls(), [['regenerate_cover_preview', expected], ...exported]);
      });
    });
  }

  test('Export clicked while an edited field has the focus sends the committed change first', async () => {
    await withPage(async ({ page, calls }) => {
      await page.evaluate((d) => openExportDialog(d), payload('', 0, { title: 'Old', author: 'Someone' }));
      await page.click('#exp-title', { clickCount: 3 });
      await page.keyboard.type('New Title');
      await page.click('.action-row .btn-save');
      assert.deepEqual(await calls(), [
        ['regenerate_cover_preview', ['New Title', 'Someone']], exportCall('New Title', 'Someone', 'm4b', false),
      ]);
    });
  });
});

describe('what the overlays block', () => {
  test('while the export dialog is shown, sentences and the control bar take no clicks', async () => {
    await withPage(async ({ page, calls }) => {
      await page.evaluate((d) => openExportDialog(d), payload('', 0));
      const at = await page.evaluate(() => {
        const s = document.getElementById('s-0').getBoundingClientRect();
        const b = document.getElementById('play-btn').getBoundingClientRect();
        return [[s.x + 5, s.y + 5], [b.x + b.width / 2, b.y + b.height / 2]];
      });
      for (const [x, y] of at) await page.mouse.click(x, y);
      assert.deepEqual(await calls(), []);
    });
  });
});

describe('progress overlay', () => {
  test('shows, moves and hides as the native side says, and keeps its last value for the next export', async () => {
    await withPage(async ({ page, calls }) => {
      const state = () => page.evaluate(() => ({
        shown: getComputedStyle(document.getElementById('progress-modal')).display,
        width: document.getElementById('prog-fill').style.width,
        pixels: Math.round(document.getElementById('prog-fill').getBoundingClientRect().width),
        text: document.getElementById('prog-text').textContent,
      }));
      await page.evaluate(() => showExportProgress(true));
      assert.deepEqual(await state(), { shown: 'flex', width: '0%', pixels: 0, text: '0%' });
      await page.evaluate(() => updateExportProgress(42));
      await page.waitForTimeout(400); // the 0.2 s ease of the fill
      assert.deepEqual(await state(), { shown: 'flex', width: '42%', pixels: 126, text: '42%' });
      await screenshot(page, 'export-progress-42');
      const b = await page.evaluate(() => document.getElementById('play-btn').getBoundingClientRect().toJSON());
      await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
      assert.deepEqual(await calls(), [], 'the overlay blocks the control bar');
      await page.evaluate(() => updateExportProgress(100));
      await page.waitForTimeout(400);
      assert.deepEqual(await state(), { shown: 'flex', width: '100%', pixels: 300, text: '100%' });
      await page.evaluate(() => showExportProgress(false));
      assert.equal((await state()).shown, 'none');
      await page.evaluate(() => showExportProgress(true));
      assert.deepEqual(await state(), { shown: 'flex', width: '100%', pixels: 300, text: '100%' });
      const transition = await page.evaluate(() => getComputedStyle(document.getElementById('prog-fill')).transition);
      assert.equal(transition, 'width 0.2s');
    });
  });

  test('shows the time left once the native side can tell, and Cancel asks the native side once', async () => {
    await withPage(async ({ page, calls }) => {
      const state = () => page.evaluate(() => ({
        time: document.getElementById('prog-time').textContent,
        button: document.getElementById('prog-cancel').textContent,
        disabled: document.getElementById('prog-cancel').disabled,
      }));
      await page.evaluate(() => showExportProgress(true));
      await page.evaluate(() => updateExportProgress(1));
      assert.deepEqual(await state(), { time: '', button: 'Cancel', disabled: false });
      // An export that goes on from an interrupted one says so until it can tell the time left.
      await page.evaluate(() => updateExportProgress(63, 'Resuming the export (63 % done before)'));
      assert.equal((await state()).time, 'Resuming the export (63 % done before)');
      await screenshot(page, 'export-progress-resuming');
      await page.evaluate(() => updateExportProgress(30, 'About 12 min left'));
      assert.equal((await state()).time, 'About 12 min left');
      await screenshot(page, 'export-progress-time-left');
      await page.click('#prog-cancel');
      await page.click('#prog-cancel', { force: true });
      assert.deepEqual(await calls(), [['cancel_export', []]]);
      assert.deepEqual(await state(), { time: 'About 12 min left', button: 'Cancelling…', disabled: true });
      // The next export starts with a usable button and no stale estimate.
      await page.evaluate(() => showExportProgress(false));
      await page.evaluate(() => showExportProgress(true));
      assert.deepEqual(await state(), { time: '', button: 'Cancel', disabled: false });
      // Escape is the overlay's Cancel; no other key gets past it.
      await page.keyboard.press('Space');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      assert.deepEqual(await calls(), [['cancel_export', []], ['cancel_export', []]]);
      assert.equal((await state()).button, 'Cancelling…');
    });
  });

  test('shows the native side\'s alerts', async () => {
    await withPage(async ({ page }) => {
      const messages = [];
      page.on('dialog', (d) => { messages.push([d.type(), d.message()]); d.dismiss(); });
      for (const script of ["alert('Failed to read document.')", "alert('Failed to load image')", "alert('Export Complete!')"]) {
        await page.evaluate(script);
      }
      assert.deepEqual(messages, [['alert', 'Failed to read document.'], ['alert', 'Failed to load image'], ['alert', 'Export Complete!']]);
    });
  });
});
