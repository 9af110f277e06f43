// A 100,000-sentence book: only what is near the view is built, yet every sentence can be jumped to,
// highlighted, reached by scrolling and clicked.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { book, dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const COUNT = 100000;

// Varied lengths and a paragraph break now and then, as in a real book; built inside the page.
function makeBook(count, start) {
  const sentences = Array.from({ length: count }, (_, i) => {
    const text = `Sentence ${i} tells a little more of the story${', and goes on a while'.repeat(i % 4)}.`;
    return i % 25 === 24 ? `${text}\n\n` : `${text} `;
  });
  const chapters = Array.from({ length: 100 }, (_, k) => ({ title: `Chapter ${k + 1}`, start: k * (count / 100) }));
  return { title: 'Big', sentences, start_idx: start, chapters };
}

async function withBigBook(start, body) {
  await usePage(browser, {}, async (p) => {
    await dismissSplash(p.page);
    // As the native side sends a long book: its sentences in parts, then renderBook without them.
    await p.page.evaluate(([make, n, s]) => {
      // eslint-disable-next-line no-new-func
      const { sentences, ...rest } = new Function(`return (${make})`)()(n, s);
      for (let k = 0; k < sentences.length; k += 7000) receiveSentences(sentences.slice(k, k + 7000));
      renderBook({ ...rest, sentence_count: sentences.length });
    }, [makeBook.toString(), COUNT, start]);
    // The first view follows a frame later, its surroundings a frame after that.
    await p.page.waitForFunction(() => openingView === null);
    assert.equal(await p.page.evaluate(() => book.sentences.length), COUNT);
    await p.clearCalls();
    await body(p);
  });
}

// Where the sentence's middle lies from the viewer's middle, in viewer heights.
const offCentre = (page, i) => page.evaluate((idx) => {
  const v = document.getElementById('viewer').getBoundingClientRect();
  const s = document.getElementById(`s-${idx}`).getBoundingClientRect();
  return Math.abs((s.top + s.bottom) / 2 - (v.top + v.height / 2)) / v.height;
}, i);

describe('a 100,000-sentence book', () => {
  test('builds only a few thousand elements and holds little memory', async () => {
    await withBigBook(0, async ({ page }) => {
      const seen = await page.evaluate(() => ({
        elements: document.getElementsByTagName('*').length,
        spans: document.querySelectorAll('.sent').length,
        heap: performance.memory ? performance.memory.usedJSHeapSize : 0,
      }));
      assert.ok(seen.spans > 0 && seen.spans < 3000, `${seen.spans} sentence spans built`);
      assert.ok(seen.elements < 6000, `${seen.elements} elements in the page`);
      assert.ok(seen.heap < 150e6, `${Math.round(seen.heap / 1e6)} MB of script heap`);
      assert.equal(await offCentre(page, 0) < 1, true);
    });
  });

  test('opens at a far start sentence at once', async () => {
    await withBigBook(70000, async ({ page }) => {
      assert.ok(await offCentre(page, 70000) < 0.1, 'the start sentence stands in the middle of the view');
    });
  });

  test('jumps to the last sentence and highlights it', async () => {
    await withBigBook(0, async ({ page }) => {
      await page.evaluate(() => highlightSentence(99999));
      const marked = await page.evaluate(() => [...document.querySelectorAll('.sent.active')].map((el) => el.id));
      assert.deepEqual(marked, ['s-99999']);
      assert.ok(await offCentre(page, 99999) < 0.5, 'the last sentence is in view');
      await screenshot(page, 'big-book-last-sentence');
      // Back to the start and on again: the mark is kept on the rebuilt span.
      await page.keyboard.press('Home');
      await page.evaluate(() => highlightSentence(99998));
      assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.sent.active')].map((el) => el.id)), ['s-99998']);
    });
  });

  test('scrolling anywhere shows the sentences there, and a click far down plays that one', async () => {
    await withBigBook(0, async ({ page, calls }) => {
      const seen = [];
      for (const share of [0.25, 0.5, 0.8]) {
        await page.evaluate((f) => {
          const v = document.getElementById('viewer');
          v.scrollTop = f * (v.scrollHeight - v.clientHeight);
        }, share);
        await page.waitForTimeout(100);
        seen.push(await page.evaluate(() => {
          // The sentence nearest the middle of the view, at the start of the text column's lines.
          const viewer = document.getElementById('viewer');
          const v = viewer.getBoundingClientRect();
          const x = v.left + parseFloat(getComputedStyle(viewer).paddingLeft) + 10;
          for (let dy = 0; dy < 200; dy += 5) {
            for (const y of [v.top + v.height / 2 + dy, v.top + v.height / 2 - dy]) {
              const el = document.elementFromPoint(x, y);
              if (el && el.classList.contains('sent')) return Number(el.id.slice(2));
            }
          }
          return -1;
        }));
      }
      assert.ok(seen.every((i) => i >= 0), `no sentence in the middle of the view at some positions: ${seen}`);
      assert.ok(seen[0] < seen[1] && seen[1] < seen[2], `the positions do not follow the scroll: ${seen}`);
      assert.ok(seen[2] > 70000, `80% down shows sentence ${seen[2]}`);
      const box = await page.evaluate((i) => {
        const r = document.getElementById(`s-${i}`).getClientRects()[0];
        return [r.left + 5, r.top + r.height / 2];
      }, seen[2]);
      await page.mouse.click(box[0], box[1]);
      assert.deepEqual(await calls(), [['toggle_play', [seen[2]]]]);
    });
  });

  test('a change of the text layout keeps the place in the book', async () => {
    await withBigBook(50000, async ({ page }) => {
      await page.evaluate(() => applyAllSettings({ voice: '', rate_val: 1, font_family: 'serif', font_size: 36, line_height: 2, text_width: 600, theme: 'dark' }));
      assert.ok(await offCentre(page, 50000) < 0.6, 'sentence 50000 is still in view');
    });
  });
});
