// The reading view: renderBook with awkward sentences, clicks on sentences, the highlight and its scrolling,
// the delayed scroll to the start sentence and the play button's icon.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { book, dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withPage(options, body) {
  await usePage(browser, options, async (p) => {
    const dialogs = [];
    p.page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    await dismissSplash(p.page);
    await body(p);
    assert.deepEqual(dialogs, [], 'the page opened a dialog');
  });
}

// The script the native side sends: the payload as JSON in pure ASCII, everything else as \u escapes.
function nativeCall(fn, payload) {
  const json = JSON.stringify(payload).replace(/[\u007f-\uffff]/g, (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`);
  return `${fn}(${json})`;
}

function manySentences(n) {
  return Array.from({ length: n }, (_, i) => `This is sentence number ${i}, long enough to fill part of a line. `);
}

// How far span id lies from the viewer's vertical centre line, in pixels: 0 when the line crosses it.
function offCentre(page, id) {
  return page.evaluate((spanId) => {
    const v = document.getElementById('viewer').getBoundingClientRect();
    const s = document.getElementById(spanId).getBoundingClientRect();
    const centre = v.top + v.height / 2;
    if (centre < s.top) return s.top - centre;
    if (centre > s.bottom) return s.bottom - centre;
    return 0;
  }, id);
}

// Polled from outside: the page's own timers may be the fake clock's.
async function waitForScrollToSettle(page) {
  const scrollTop = () => page.evaluate(() => document.getElementById('viewer').scrollTop);
  let last = await scrollTop();
  for (let i = 0; i < 100; i++) {
    await new Promise((r) => setTimeout(r, 150));
    const now = await scrollTop();
    if (now === last && now > 0) return;
    last = now;
  }
}

describe('renderBook', () => {
  const awkward = [
    ['plain', 'Hello world. '],
    ['quotation marks and apostrophes', `He said "don't" and 'won't'. `],
    ['markup-like text', '<b>bold</b> & <img src=x onerror="window.__injected=1"> &amp; <script>window.__injected=2</script> '],
    ['line breaks', 'First line\nsecond line\r\n\nafter an empty line '],
    ['line breaks only', '\n\n\n'],
    ['U+2028 and U+2029', 'a\u2028b\u2029c '],
    ['backslashes and tabs', 'C:\\path\\to\tfile \\u0041 '],
    ['runs of spaces', 'wide     gap   '],
    ['non-ASCII letters', 'Ünïcödé — 日本語 😀 '],
    ['empty text', ''],
  ];

  test('sets every sentence as plain text in its own span, exactly as sent', async () => {
    await withPage({}, async ({ page }) => {
      const sentences = awkward.map((c) => c[1]);
      await page.evaluate(nativeCall('renderBook', book(sentences)));
      await page.waitForTimeout(100);
      const seen = await page.evaluate(() => {
        // The sentences stand in blocks of many (chunks), nothing but spans in each.
        const groups = [...document.getElementById('viewer').childNodes];
        const chunks = groups.flatMap((g) => [...g.childNodes]);
        const spans = chunks.flatMap((c) => [...c.childNodes]);
        return {
          groups: groups.map((g) => [g.nodeName, g.className]),
          chunks: chunks.map((c) => [c.nodeName, c.className]),
          nodes: spans.map((n) => [n.nodeName, n.id, n.className, n.childElementCount, n.textContent]),
          whiteSpace: getComputedStyle(spans[0]).whiteSpace,
          display: getComputedStyle(spans[0]).display,
          injected: window.__injected,
          emptyMsg: getComputedStyle(document.getElementById('empty-msg')).display,
          currentIdx,
          marked: document.querySelectorAll('.sent.active').length,
        };
      });
      assert.deepEqual(seen.groups, [['DIV', 'chunk-group']]);
      assert.deepEqual(seen.chunks, [['DIV', 'chunk']]);
      assert.equal(seen.nodes.length, awkward.length, 'nothing stands between the spans');
      // A sentence of whitespace only is a paragraph break, marked as such.
      // The start sentence is marked as the one being read.
      const className = (text, i) => (/^[\t-\r \u2028\u2029]*$/.test(text) ? 'sent gap' : 'sent') + (i === 0 ? ' active' : '');
      awkward.forEach(([name, text], i) => assert.deepEqual(seen.nodes[i], ['SPAN', `s-${i}`, className(text, i), 0, text], name));
      assert.equal(seen.whiteSpace, 'pre-wrap');
      assert.equal(seen.display, 'inline');
      assert.equal(seen.injected, undefined);
      assert.equal(seen.emptyMsg, 'none');
      assert.equal(seen.currentIdx, 0, 'rendering marks the start sentence');
      assert.equal(seen.marked, 1);
      await screenshot(page, 'reading-awkward-sentences');
    });
  });

  test('shows line breaks as line breaks and keeps runs of spaces', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(['one\ntwo\nthree ', 'wide     gap ', 'wide gap ', '\n\n\n']));
      const m = await page.evaluate(() => {
        const rects = (id) => document.getElementById(id).getClientRects();
        return {
          lines: new Set([...rects('s-0')].map((r) => Math.round(r.top))).size,
          wide: rects('s-1')[0].width,
          narrow: rects('s-2')[0].width,
          breaksOnly: new Set([...rects('s-3')].map((r) => Math.round(r.top))).size,
        };
      });
      assert.equal(m.lines, 3);
      assert.ok(m.wide > m.narrow + 20, `${m.wide} vs ${m.narrow}`);
      assert.equal(m.breaksOnly, 3, 'a span of three line breaks stands on three lines');
    });
  });

  test('a paragraph break is an empty line with nothing to point at', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(['First paragraph.\n', '\n', 'Second paragraph.']));
      const m = await page.evaluate(() => {
        const top = (id) => document.getElementById(id).getClientRects()[0].top;
        const style = (id) => getComputedStyle(document.getElementById(id));
        return {
          className: document.getElementById('s-1').className,
          cursor: style('s-1').cursor,
          textCursor: style('s-0').cursor,
          lineHeight: parseFloat(style('s-0').lineHeight),
          gap: top('s-2') - top('s-0'),
        };
      });
      assert.equal(m.className, 'sent gap');
      assert.equal(m.cursor, 'default');
      assert.equal(m.textCursor, 'pointer');
      // One empty line between the two paragraphs: two lines down, not one, not three.
      assert.ok(Math.abs(m.gap - 2 * m.lineHeight) < m.lineHeight / 2, `${m.gap} vs line height ${m.lineHeight}`);
    });
  });

  test('right-to-left sentences read right to left; a right-to-left book is right-aligned', async () => {
    await withPage({}, async ({ page }) => {
      const arabic = 'مرحبا بالعالم.';
      const measure = () => page.evaluate(() => {
        const viewer = document.getElementById('viewer');
        const span = document.getElementById('s-0');
        const text = span.firstChild;
        const at = (i) => { const r = document.createRange(); r.setStart(text, i); r.setEnd(text, i + 1); return r.getBoundingClientRect(); };
        const content = viewer.getBoundingClientRect();
        const padding = parseFloat(getComputedStyle(viewer).paddingLeft);
        return {
          dirs: [...viewer.querySelectorAll('.sent')].map((s) => s.dir),
          viewerDir: getComputedStyle(viewer).direction,
          // The full stop ends the sentence on its left; the first letter starts it on its right.
          stopLeftOfFirstLetter: at(text.data.indexOf('.')).left < at(0).left,
          englishStopRightOfFirstLetter: (() => {
            const english = document.getElementById('s-1').firstChild;
            const r = (i) => { const g = document.createRange(); g.setStart(english, i); g.setEnd(english, i + 1); return g.getBoundingClientRect(); };
            return r(english.data.indexOf('.')).left > r(0).left;
          })(),
          rightGap: content.right - padding - span.getBoundingClientRect().right,
          leftGap: span.getBoundingClientRect().left - content.left - padding,
        };
      });
      await page.evaluate((b) => renderBook(b), { ...book([arabic + '\n', 'English after it. ']), dir: 'rtl' });
      let m = await measure();
      assert.deepEqual(m.dirs, ['auto', 'auto']);
      assert.equal(m.viewerDir, 'rtl');
      assert.ok(m.stopLeftOfFirstLetter);
      assert.ok(m.englishStopRightOfFirstLetter, 'a left-to-right sentence keeps its full stop on the right');
      assert.ok(m.rightGap < 20, `right-aligned: ${m.rightGap}`);
      await screenshot(page, 'reading-right-to-left');

      // In a left-to-right book the sentence keeps its own direction, the book its alignment.
      await page.evaluate((b) => renderBook(b), book([arabic + '\n', 'English after it. ']));
      m = await measure();
      assert.deepEqual(m.dirs, ['auto', '']);
      assert.equal(m.viewerDir, 'ltr');
      assert.ok(m.stopLeftOfFirstLetter);
      assert.ok(m.englishStopRightOfFirstLetter);
      assert.ok(m.leftGap < 20, `left-aligned: ${m.leftGap}`);
    });
  });

  test('an empty list empties the viewer and still hides the empty-state message', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(['First book. ']));
      await page.evaluate((b) => renderBook(b), book([]));
      const seen = await page.evaluate(() => [document.getElementById('viewer').childNodes.length,
        getComputedStyle(document.getElementById('empty-msg')).display]);
      assert.deepEqual(seen, [0, 'none']);
    });
  });
});

describe('clicks', () => {
  test('a click on sentence i calls toggle_play with i and goes no further; elsewhere nothing', async () => {
    await withPage({}, async ({ page, calls, clearCalls }) => {
      await page.evaluate((b) => renderBook(b), book(['Zero. ', 'One. ', '\n\n', 'Three. ', 'Four. ', 'Five. ', 'Six. ', 'Seven. ']));
      await page.evaluate(() => {
        window.__bubbled = 0;
        document.getElementById('viewer').addEventListener('click', () => { window.__bubbled += 1; });
      });
      await clearCalls();
      await page.click('#s-7');
      await page.click('#s-0');
      // A span of line breaks only has no width to aim at; its handler is the same as every other's.
      await page.dispatchEvent('#s-2', 'click');
      assert.deepEqual(await calls(), [['toggle_play', [7]], ['toggle_play', [0]], ['toggle_play', [2]]]);
      assert.equal(await page.evaluate(() => window.__bubbled), 0);
      await clearCalls();
      await page.mouse.click(500, 500); // inside the viewer, below the text
      assert.deepEqual(await calls(), []);
      assert.equal(await page.evaluate(() => window.__bubbled), 1);
    });
  });

  test('sentences take clicks while the settings dialog is open', async () => {
    await withPage({}, async ({ page, calls, clearCalls }) => {
      await page.evaluate((b) => renderBook(b), book(['Zero. ', 'One. ']));
      await page.click('#controls button[title^="Settings"]');
      await clearCalls();
      await page.click('#s-1');
      assert.deepEqual(await calls(), [['toggle_play', [1]]]);
    });
  });
});

describe('highlightSentence', () => {
  // [calls in order, marked spans afterwards, currentIdx afterwards]
  const cases = [
    [[3], ['s-3'], 3],
    [[3, 5], ['s-5'], 5],
    [[3, 3], ['s-3'], 3],
    [[3, -1], [], -1],
    [[3, 999], [], 999],
  ];
  for (const [sequence, marked, current] of cases) {
    test(`after ${sequence.join(', ')}`, async () => {
      await withPage({}, async ({ page }) => {
        await page.evaluate((b) => renderBook(b), book(manySentences(10)));
        const seen = await page.evaluate((seq) => {
          for (const i of seq) highlightSentence(i);
          return [[...document.querySelectorAll('.active')].filter((el) => el.classList.contains('sent')).map((el) => el.id), currentIdx];
        }, sequence);
        assert.deepEqual(seen, [marked, current]);
      });
    });
  }

  test('moving the mark touches the old and the new span only', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(manySentences(50)));
      const touched = await page.evaluate(async () => {
        highlightSentence(3);
        const records = [];
        const observer = new MutationObserver((list) => records.push(...list));
        // The reading view only: the control bar's progress read-out follows the mark by design.
        observer.observe(document.getElementById('viewer'), { subtree: true, childList: true, attributes: true, characterData: true });
        highlightSentence(4);
        await new Promise((r) => setTimeout(r, 0));
        observer.disconnect();
        return records.map((r) => (r.type === 'childList'
          ? [r.type, [...r.removedNodes].map((n) => n.id), [...r.addedNodes].map((n) => n.id)]
          : [r.type, r.target.id, r.attributeName]));
      });
      // The class is the mark on the screen, aria-current the same mark for a screen reader, which reads it from
      // the span put in again.
      assert.deepEqual(touched, [['attributes', 's-3', 'class'], ['attributes', 's-3', 'aria-current'],
        ['childList', ['s-3'], ['s-3']], ['attributes', 's-4', 'class'], ['attributes', 's-4', 'aria-current'],
        ['childList', ['s-4'], ['s-4']]]);
    });
  });

  test('after a second book exactly one span is marked', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(manySentences(10)));
      const seen = await page.evaluate(() => {
        highlightSentence(4);
        renderBook({ title: 'B', sentences: ['a. ', 'b. ', 'c. ', 'd. ', 'e. ', 'f. '], start_idx: 0 });
        const afterRender = [[...document.querySelectorAll('.sent.active')].map((el) => el.id), currentIdx];
        highlightSentence(1);
        return [afterRender, [...document.querySelectorAll('.sent.active')].map((el) => el.id)];
      });
      // The second book opens with its own start sentence marked, and nothing of the first.
      assert.deepEqual(seen, [[['s-0'], 0], ['s-1']]);
    });
  });

  test('scrolls a near sentence smoothly to the centre of the viewer', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(manySentences(400)));
      const rightAfter = await page.evaluate(() => { highlightSentence(30); return document.getElementById('viewer').scrollTop; });
      assert.equal(rightAfter, 0, 'a smooth scroll has not moved yet when the call returns');
      await waitForScrollToSettle(page);
      const off = await offCentre(page, 's-30');
      assert.equal(off, 0, 's-30 stands at the centre');
      await screenshot(page, 'reading-highlight-centred');
    });
  });

  test('brings a far sentence to the centre at once', async () => {
    await withPage({}, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(manySentences(4000)));
      await page.evaluate(() => highlightSentence(3000));
      assert.equal(await offCentre(page, 's-3000'), 0, 's-3000 stands at the centre when the call returns');
    });
  });
});

describe('the start sentence', () => {
  // [start_idx sent, the span marked once the book is shown]
  const starts = [[0, 's-0'], [7, 's-7'], [29, 's-29'], [30, null], [-1, null], [null, null]];
  for (const [start, marked] of starts) {
    test(`start ${start} is marked as the sentence being read before anything plays`, async () => {
      await withPage({}, async ({ page }) => {
        const seen = await page.evaluate((b) => {
          renderBook(b);
          return [[...document.querySelectorAll('.sent.active')].map((el) => el.id), currentIdx];
        }, { ...book(manySentences(30)), start_idx: start });
        assert.deepEqual(seen, marked ? [[marked], Number(marked.slice(2))] : [[], -1]);
      });
    });
  }

  test('is centred at once, and once more 300 ms after rendering', async () => {
    await withPage({ clock: true }, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(manySentences(400), 250));
      assert.equal(await offCentre(page, 's-250'), 0, 's-250 stands at the centre when renderBook returns');
      await page.evaluate(() => { document.getElementById('viewer').scrollTop = 0; });
      await page.clock.runFor(299);
      assert.equal(await page.evaluate(() => document.getElementById('viewer').scrollTop), 0);
      await page.clock.runFor(1);
      const off = await offCentre(page, 's-250');
      assert.equal(off, 0, 's-250 stands at the centre');
      await screenshot(page, 'reading-start-sentence');
    });
  });

  test('a highlight within the 300 ms is followed by the delayed scroll back to the start sentence', async () => {
    await withPage({ clock: true }, async ({ page }) => {
      await page.evaluate((b) => renderBook(b), book(manySentences(400), 250));
      await page.evaluate(() => highlightSentence(20));
      // The smooth scroll runs on real time and ends long before the fake clock reaches 300 ms. (Chromium
      // misplaces an instant scroll that lands while a smooth one is still moving; that is the engine's.)
      await waitForScrollToSettle(page);
      await page.clock.runFor(300);
      await waitForScrollToSettle(page);
      const off = await offCentre(page, 's-250');
      assert.equal(off, 0, 's-250 stands at the centre');
      assert.equal(await page.evaluate(() => currentIdx), 20);
    });
  });

  // [name, start_idx, sentences]
  const noScroll = [
    ['start index 0', 0, 400],
    ['a start index without a span', 5000, 400],
  ];
  for (const [name, start, n] of noScroll) {
    test(`${name} scrolls nothing and the new book starts at the top`, async () => {
      await withPage({ clock: true }, async ({ page }) => {
        await page.evaluate((b) => renderBook(b), book(manySentences(400)));
        await page.evaluate(() => { document.getElementById('viewer').scrollTop = 3000; });
        await page.evaluate((b) => renderBook(b), book(manySentences(n), start));
        await page.clock.runFor(1000);
        assert.equal(await page.evaluate(() => document.getElementById('viewer').scrollTop), 0);
      });
    });
  }
});

describe('setPlayState', () => {
  test('swaps play and pause icons and keeps the title "Play (Space)"', async () => {
    await withPage({}, async ({ page }) => {
      const states = [];
      for (const flag of [true, false, true]) {
        states.push(await page.evaluate((f) => {
          setPlayState(f);
          const button = document.getElementById('play-btn');
          return [button.title, button.querySelectorAll('rect').length, button.querySelectorAll('path').length];
        }, flag));
        if (flag) await screenshot(page, 'control-bar-playing');
      }
      assert.deepEqual(states, [['Play (Space)', 2, 0], ['Play (Space)', 0, 1], ['Play (Space)', 2, 0]]);
    });
  });
});
