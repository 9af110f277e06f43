// Chapters and progress: the chapters panel and its jump, the chapter title and percentage in the control
// bar, and the controls that wait for a book.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

// 300 sentences of 10 characters each, so sentence i begins at i/3 percent of the text.
const SENTENCES = Array.from({ length: 300 }, (_, i) => `S${String(i).padStart(3, '0')} text.`.padEnd(10, ' '));
const CHAPTERS = [
  { title: 'Loomings', start: 0 },
  { title: 'The Carpet-Bag', start: 60 },
  { title: 'The Spouter-Inn', start: 150 },
  { title: 'Chapter 4', start: 270 },
];

function bookWithChapters(startIdx = 0) {
  return { title: 'Moby', sentences: SENTENCES, start_idx: startIdx, chapters: CHAPTERS };
}

async function withPage(body) {
  await usePage(browser, {}, async (p) => {
    await dismissSplash(p.page);
    await body(p);
  });
}

const status = (page) => page.evaluate(() => {
  const el = document.getElementById('reading-status');
  return getComputedStyle(el).display === 'none' ? null
    : [document.getElementById('status-chapter').textContent, document.getElementById('status-percent').textContent];
});

describe('chapters panel', () => {
  test('lists the chapters, marks the current one and jumps to the first sentence of the one chosen', async () => {
    await withPage(async ({ page, calls, clearCalls }) => {
      await page.evaluate((b) => renderBook(b), bookWithChapters(100));
      await clearCalls();
      await page.click('#chapters-btn');
      const listed = await page.evaluate(() => [...document.querySelectorAll('#chapter-list .chapter-item')]
        .map((el) => [el.textContent, el.classList.contains('current')]));
      assert.deepEqual(listed, [['Loomings', false], ['The Carpet-Bag', true], ['The Spouter-Inn', false], ['Chapter 4', false]]);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'The Carpet-Bag');
      await screenshot(page, 'chapters-panel');

      await page.click('#chapter-list .chapter-item:nth-child(3)');
      assert.deepEqual(await calls(), [['go_to_sentence', [150]]]);
      assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('chapters-modal')).display), 'none');
      const centre = await page.evaluate(() => {
        const v = document.getElementById('viewer').getBoundingClientRect();
        const s = document.getElementById('s-150').getBoundingClientRect();
        return Math.abs((s.top + s.bottom) / 2 - (v.top + v.height / 2)) < s.height;
      });
      assert.ok(centre, 'the chapter\'s first sentence stands in the middle of the view at once');
      assert.deepEqual(await status(page), ['The Spouter-Inn', '50%']);
    });
  });

  test('Escape or a click beside the panel closes it without a jump', async () => {
    await withPage(async ({ page, calls, clearCalls }) => {
      await page.evaluate((b) => renderBook(b), bookWithChapters());
      await clearCalls();
      const open = () => page.evaluate(() => getComputedStyle(document.getElementById('chapters-modal')).display !== 'none');
      await page.click('#chapters-btn');
      await page.keyboard.press('Escape');
      assert.equal(await open(), false);
      await page.click('#chapters-btn');
      await page.mouse.click(5, 5);
      assert.equal(await open(), false);
      assert.deepEqual(await calls(), []);
    });
  });

  test('a book without chapters leaves the Chapters button disabled', async () => {
    await withPage(async ({ page }) => {
      await page.evaluate(() => renderBook({ title: 'T', sentences: ['One. ', 'Two. '], start_idx: 0 }));
      assert.equal(await page.evaluate(() => document.getElementById('chapters-btn').disabled), true);
      assert.deepEqual(await status(page), ['', '0%']);
    });
  });
});

describe('nested chapters', () => {
  // As the native side sends a long novel's table of contents: books and parts above chapters of the same names.
  const nested = (title, start, parents = []) => (parents.length
    ? { title: [...parents, title].join(' \u2014 '), start, parents, label: title } : { title, start });
  const NESTED = [
    nested('Book One: 1805', 0),
    nested('I', 10, ['Book One: 1805', 'Part One']),
    nested('II', 40, ['Book One: 1805', 'Part One']),
    nested('Part Two', 80, ['Book One: 1805']),
    nested('I', 90, ['Book One: 1805', 'Part Two']),
    nested('Book Two: 1806', 150),
    nested('I', 160, ['Book Two: 1806']),
    nested('Epilogue', 270),
  ];

  test('show as an indented tree under their parents, and the progress names the whole path', async () => {
    await withPage(async ({ page, calls, clearCalls }) => {
      await page.evaluate((b) => renderBook(b), { title: 'War and Peace', sentences: SENTENCES, start_idx: 95, chapters: NESTED });
      await clearCalls();
      await page.click('#chapters-btn');
      const tree = await page.evaluate(() => [...document.getElementById('chapter-list').children].map((el) => {
        const depth = Math.round((parseFloat(getComputedStyle(el).paddingLeft) - 15) / 18);
        const kind = el.classList.contains('chapter-heading') ? 'heading'
          : el.classList.contains('chapter-parent') ? 'parent' : 'chapter';
        return `${'  '.repeat(depth)}${el.textContent} (${kind}${el.classList.contains('current') ? ', current' : ''})`;
      }));
      assert.deepEqual(tree, [
        'Book One: 1805 (parent)',
        '  Part One (heading)',
        '    I (chapter)',
        '    II (chapter)',
        '  Part Two (parent)',
        '    I (chapter, current)',
        'Book Two: 1806 (parent)',
        '  I (chapter)',
        'Epilogue (chapter)',
      ]);
      await screenshot(page, 'chapters-nested');

      // A heading that is no chapter is no button; the chapter under the second book is told from the others.
      await page.click('#chapter-list .chapter-heading');
      assert.deepEqual(await calls(), []);
      await page.click('#chapter-list .chapter-item:nth-of-type(7)');
      assert.deepEqual(await calls(), [['go_to_sentence', [160]]]);
      assert.deepEqual(await status(page), ['Book Two: 1806 \u2014 I', '53%']);
      await page.evaluate(() => highlightSentence(50));
      assert.deepEqual(await status(page), ['Book One: 1805 \u2014 Part One \u2014 II', '16%']);
    });
  });
});

describe('progress in the control bar', () => {
  // [highlighted sentence, chapter title shown, percentage shown]
  const cases = [
    [0, 'Loomings', '0%'],
    [59, 'Loomings', '19%'],
    [60, 'The Carpet-Bag', '20%'],
    [149, 'The Carpet-Bag', '49%'],
    [270, 'Chapter 4', '90%'],
    [299, 'Chapter 4', '99%'],
  ];
  test('shows the chapter and the share of the text before the sentence', async () => {
    await withPage(async ({ page }) => {
      await page.evaluate((b) => renderBook(b), bookWithChapters(75));
      assert.deepEqual(await status(page), ['The Carpet-Bag', '25%'], 'the start position before any highlight');
      for (const [idx, title, percent] of cases) {
        await page.evaluate((i) => highlightSentence(i), idx);
        assert.deepEqual(await status(page), [title, percent], `sentence ${idx}`);
      }
      // An index outside the book moves no read-out.
      await page.evaluate(() => highlightSentence(-1));
      assert.deepEqual(await status(page), ['Chapter 4', '99%']);
      await screenshot(page, 'progress-status');
    });
  });

  test('nothing is shown before a book', async () => {
    await withPage(async ({ page }) => {
      assert.equal(await status(page), null);
    });
  });
});

describe('controls without a book', () => {
  test('Play, Previous, Next, Export and Chapters are disabled until a book is shown', async () => {
    await withPage(async ({ page, calls, clearCalls }) => {
      const ids = ['prev-btn', 'play-btn', 'next-btn', 'export-btn', 'chapters-btn'];
      const disabled = () => page.evaluate((list) => list.map((id) => document.getElementById(id).disabled), ids);
      assert.deepEqual(await disabled(), [true, true, true, true, true]);
      const looks = await page.evaluate(() => [getComputedStyle(document.getElementById('play-btn')).opacity,
        getComputedStyle(document.querySelector('#controls button[title^="Open Book"]')).opacity]);
      assert.deepEqual(looks, ['0.35', '1']);
      await clearCalls();
      for (const id of ids) await page.click(`#${id}`, { force: true });
      assert.deepEqual(await calls(), []);
      await screenshot(page, 'controls-without-book');
      await page.evaluate((b) => renderBook(b), bookWithChapters());
      assert.deepEqual(await disabled(), [false, false, false, false, false]);
      // An empty book is no book to play.
      await page.evaluate(() => renderBook({ title: 'E', sentences: [], start_idx: 0 }));
      assert.deepEqual(await disabled(), [true, true, true, true, true]);
    });
  });
});
