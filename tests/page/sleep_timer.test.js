// The sleep timer on the page: its menu from the control bar and the keyboard, what each choice sends, and
// the time left shown above the bar as the native side reports it.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { book, dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function withBook(body) {
  await usePage(browser, {}, async (p) => {
    await dismissSplash(p.page);
    await p.page.evaluate((b) => renderBook(b), book(['One. ', 'Two. ', 'Three. ']));
    await p.clearCalls();
    await body(p);
  });
}

const shown = (page, id) => page.evaluate((i) => getComputedStyle(document.getElementById(i)).display !== 'none', id);
const status = (page) => page.evaluate(() => ({
  hidden: document.getElementById('status-sleep').hidden,
  left: document.getElementById('sleep-left').textContent,
  armed: document.getElementById('sleep-btn').classList.contains('armed'),
}));

describe('the menu', () => {
  // [arrow presses down from the first item, what set_sleep_timer is sent]
  const choices = [[0, null], [1, 'chapter_end'], [2, 15], [3, 30], [4, 45], [5, 60], [6, null]];
  for (const [downs, sent] of choices) {
    test(`T, ${downs} x Down and Enter send ${sent}`, async () => {
      await withBook(async ({ page, calls }) => {
        await page.keyboard.press('t');
        assert.equal(await shown(page, 'sleep-modal'), true);
        for (let i = 0; i < downs; i++) await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Enter');
        assert.equal(await shown(page, 'sleep-modal'), false);
        assert.deepEqual(await calls(), [['set_sleep_timer', [sent]]]);
      });
    });
  }

  test('the button opens it on the current choice; T or Escape closes it and sends nothing', async () => {
    await withBook(async ({ page, calls }) => {
      await page.click('#sleep-btn');
      assert.equal(await shown(page, 'sleep-modal'), true);
      await screenshot(page, 'sleep-timer-menu');
      await page.click('.sleep-item[data-choice="30"]');
      await page.click('#sleep-btn');
      const focused = await page.evaluate(() => [document.activeElement.dataset.choice,
        [...document.querySelectorAll('.sleep-item.current')].map((el) => el.dataset.choice)]);
      assert.deepEqual(focused, ['30', ['30']]);
      await page.keyboard.press('t');
      assert.equal(await shown(page, 'sleep-modal'), false);
      await page.keyboard.press('t');
      await page.keyboard.press('Escape');
      assert.equal(await shown(page, 'sleep-modal'), false);
      assert.deepEqual(await calls(), [['set_sleep_timer', [30]]]);
    });
  });
});

describe('the time left', () => {
  // [what the native side reports, what the status shows]
  const reports = [
    [{ kind: 'timed', seconds_left: 900, counting: false }, { hidden: false, left: '15:00', armed: true }],
    [{ kind: 'timed', seconds_left: 3600, counting: false }, { hidden: false, left: '60:00', armed: true }],
    [{ kind: 'timed', seconds_left: 65, counting: false }, { hidden: false, left: '1:05', armed: true }],
    [{ kind: 'chapter_end', seconds_left: 0, counting: false }, { hidden: false, left: 'End of chapter', armed: true }],
    [{ kind: 'off', seconds_left: 0, counting: false }, { hidden: true, left: '', armed: false }],
    [{ kind: 'nonsense' }, { hidden: true, left: '', armed: false }],
  ];
  for (const [report, expected] of reports) {
    test(`${JSON.stringify(report)}`, async () => {
      await withBook(async ({ page }) => {
        await page.evaluate((r) => setSleepTimer(r), report);
        assert.deepEqual(await status(page), expected);
      });
    });
  }

  test('a running countdown goes down on its own; a held one stands; off forgets the choice', async () => {
    await withBook(async ({ page }) => {
      await page.evaluate(() => { chooseSleepTimer(15); setSleepTimer({ kind: 'timed', seconds_left: 62, counting: true }); });
      await page.waitForTimeout(2600);
      const running = (await status(page)).left;
      assert.ok(running === '0:59' || running === '1:00', `the countdown shows ${running}`);
      await screenshot(page, 'sleep-timer-counting');
      await page.evaluate(() => setSleepTimer({ kind: 'timed', seconds_left: 59, counting: false }));
      await page.waitForTimeout(1200);
      assert.equal((await status(page)).left, '0:59');
      await page.evaluate(() => setSleepTimer({ kind: 'off', seconds_left: 0, counting: false }));
      await page.keyboard.press('t');
      assert.equal(await page.evaluate(() => document.activeElement.dataset.choice), 'off');
    });
  });
});
