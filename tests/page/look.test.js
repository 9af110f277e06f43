// The page's look: the splash screen with its animations and timings, the four colour themes and the four
// text-layout properties that the settings reach the page through.
'use strict';

const { describe, test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { DEFAULT_SETTINGS, book, dismissSplash, launchBrowser, screenshot, usePage } = require('./harness');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

const withPage = (options, body) => usePage(browser, options, body);

describe('splash screen', () => {
  test('fades 3.8 s after load and is gone 500 ms later', async () => {
    await withPage({ clock: true }, async ({ page }) => {
      const state = () => page.evaluate(() => {
        const s = document.getElementById('splash-screen');
        return [s.style.opacity, getComputedStyle(s).display];
      });
      await page.clock.runFor(3790);
      assert.deepEqual(await state(), ['', 'flex']);
      await page.clock.runFor(20);
      assert.deepEqual(await state(), ['0', 'flex']);
      await page.clock.runFor(480);
      assert.deepEqual(await state(), ['0', 'flex']);
      await page.clock.runFor(30);
      assert.deepEqual(await state(), ['0', 'none']);
      const transition = await page.evaluate(() => getComputedStyle(document.getElementById('splash-screen')).transition);
      assert.equal(transition, 'opacity 0.5s ease-out');
    });
  });

  test('runs its four animations with their keyframes and timings', async () => {
    await withPage({}, async ({ page }) => {
      const animations = await page.evaluate(() => document.getAnimations()
        .filter((a) => a.animationName)
        .map((a) => {
          const t = a.effect.getTiming();
          const frames = a.effect.getKeyframes().map((k) => {
            const f = { offset: k.offset };
            for (const p of ['transform', 'opacity', 'maxWidth', 'marginLeft', 'marginRight']) if (k[p] !== undefined) f[p] = k[p];
            return f;
          });
          return { target: a.effect.target.id, name: a.animationName, duration: t.duration, delay: t.delay,
            easing: getComputedStyle(a.effect.target).animationTimingFunction, fill: t.fill, frames };
        }));
      const byTarget = Object.fromEntries(animations.map((a) => [a.target, a]));
      assert.deepEqual(Object.keys(byTarget).sort(), ['logo-fade-l', 'logo-lore', 'logo-owl', 'tagline']);
      const bezier = 'cubic-bezier(0.2, 0.8, 0.2, 1)';
      const expected = [
        ['logo-owl', 'slideRight', 1800, 0, bezier, [
          { offset: 0, transform: 'translateX(-60px)', opacity: '0' }, { offset: 0.4, transform: 'translateX(0px)', opacity: '1' },
          { offset: 0.8, transform: 'translateX(26px)' }, { offset: 1, transform: 'translateX(26px)', opacity: '1' }]],
        ['logo-lore', 'slideLeft', 1800, 0, bezier, [
          { offset: 0, transform: 'translateX(60px)', opacity: '0' }, { offset: 0.4, transform: 'translateX(0px)', opacity: '1' },
          { offset: 0.8, transform: 'translateX(-30px)' }, { offset: 1, transform: 'translateX(-30px)', opacity: '1' }]],
        ['logo-fade-l', undefined, 1800, 0, 'ease', [
          { offset: 0, opacity: '1', maxWidth: '60px' /* 1 em of the 60 px logo */, marginLeft: '0px', marginRight: '0px' }, { offset: 0.5, opacity: '1' },
          { offset: 0.7, opacity: '0', maxWidth: '0px', marginLeft: '0px', marginRight: '0px' }, { offset: 1, opacity: '0', maxWidth: '0px', marginLeft: '0px', marginRight: '0px' }]],
        ['tagline', 'fadeUp', 800, 1600, 'ease-out', [
          { offset: 0, opacity: '0', transform: 'translateY(10px)' }, { offset: 1, opacity: '1', transform: 'translateY(0px)' }]],
      ];
      for (const [target, name, duration, delay, easing, frames] of expected) {
        const a = byTarget[target];
        if (name) assert.equal(a.name, name);
        assert.deepEqual([a.duration, a.delay, a.easing, a.fill], [duration, delay, easing, 'forwards'], target);
        assert.deepEqual(a.frames, frames, target);
      }
    });
  });

  test('reads "Owl" "Lore" while flying in and "OwLore" at rest, in the theme colours', async () => {
    await withPage({}, async ({ page }) => {
      const at = (ms) => page.evaluate((t) => {
        for (const a of document.getAnimations()) { a.pause(); a.currentTime = t; }
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        const style = (id) => getComputedStyle(document.getElementById(id));
        return {
          fadeWidth: box('logo-fade-l').width,
          fadeOpacity: style('logo-fade-l').opacity,
          gap: box('logo-lore').left - box('logo-owl').right,
          tagline: style('tagline').opacity,
          colours: ['logo-owl', 'logo-fade-l', 'logo-capital-l', 'tagline'].map((id) => style(id).color),
        };
      }, ms);
      const flying = await at(720);
      await screenshot(page, 'splash-at-0.72s');
      const still = await at(3000);
      await screenshot(page, 'splash-at-rest');
      assert.ok(flying.fadeWidth > 5, 'the fading letter still shows at 0.72 s');
      assert.equal(flying.fadeOpacity, '1');
      assert.ok(flying.gap > 40, `words stand apart at 0.72 s (${flying.gap})`);
      assert.equal(flying.tagline, '0');
      assert.equal(still.fadeWidth, 0);
      assert.equal(still.fadeOpacity, '0');
      // 26 px and 30 px against 40 px of margin and the blank between the words: they meet.
      assert.ok(Math.abs(still.gap) < 2, `words close up at rest (${still.gap})`);
      assert.equal(still.tagline, '1');
      const accent = 'rgb(212, 163, 115)';
      assert.deepEqual(still.colours, ['rgb(62, 50, 41)', accent, accent, accent]);
    });
  });
});

describe('themes', () => {
  // [body class, --bg, --text, --ui-glass, --ui-text, control bar background, body background]
  const themes = [
    ['theme-light', '#f6f1e3', '#3e3229', 'rgba(45, 36, 30, 0.85)', '#e0d8cf', 'rgba(45, 36, 30, 0.85)', 'rgb(246, 241, 227)'],
    ['theme-sepia', '#eaddcf', '#5b4636', 'rgba(74, 59, 50, 0.85)', '#eaddcf', 'rgba(74, 59, 50, 0.85)', 'rgb(234, 221, 207)'],
    ['theme-dark', '#333333', '#cccccc', 'rgba(26, 26, 26, 0.85)', '#cccccc', 'rgba(26, 26, 26, 0.85)', 'rgb(51, 51, 51)'],
    ['theme-black', '#000000', '#ffffff', 'rgba(34, 34, 34, 0.85)', '#ffffff', 'rgba(34, 34, 34, 0.85)', 'rgb(0, 0, 0)'],
    ['theme-neon', '#f6f1e3', '#3e3229', 'rgba(45, 36, 30, 0.85)', '#e0d8cf', 'rgba(45, 36, 30, 0.85)', 'rgb(246, 241, 227)'],
  ];
  test('each body class sets the four colours, an unknown one leaves the light colours', async () => {
    await withPage({}, async ({ page }) => {
      await dismissSplash(page);
      await page.evaluate((b) => renderBook(b), book(['The highlighted sentence. ', 'Another one follows it. ']));
      await page.evaluate(() => highlightSentence(0));
      for (const [cls, ...expected] of themes) {
        const seen = await page.evaluate(async (c) => {
          document.body.className = c;
          await new Promise((r) => setTimeout(r, 400)); // the 0.3 s fade
          const body = getComputedStyle(document.body);
          const prop = (n) => body.getPropertyValue(n).trim();
          return [prop('--bg'), prop('--text'), prop('--ui-glass'), prop('--ui-text'),
            getComputedStyle(document.getElementById('controls')).backgroundColor, body.backgroundColor,
            prop('--accent'), prop('--highlight'), getComputedStyle(document.getElementById('s-0')).backgroundColor];
        }, cls);
        assert.deepEqual(seen.slice(0, 6), expected, cls);
        assert.deepEqual(seen.slice(6), ['#d4a373', 'rgba(212, 163, 115, 0.4)', 'rgba(212, 163, 115, 0.4)'], cls);
        await screenshot(page, `theme-${cls}`);
      }
      const fade = await page.evaluate(() => getComputedStyle(document.body).transition);
      assert.match(fade, /background 0\.3s.*color 0\.3s/);
    });
  });
});

describe('text layout', () => {
  const cases = [
    {
      name: 'the defaults',
      settings: DEFAULT_SETTINGS,
      root: ['serif', '24px', '1.8', '800px'],
      viewer: { fontSize: '24px', lineHeight: '43.2px', sides: '140px 140px', family: 'serif, serif' },
    },
    {
      name: 'a record of other values',
      settings: { ...DEFAULT_SETTINGS, font_family: 'monospace', font_size: 30, line_height: 2, text_width: 1000, theme: 'dark' },
      root: ['monospace', '30px', '2', '1000px'],
      viewer: { fontSize: '30px', lineHeight: '60px', sides: '40px 40px', family: 'monospace, serif' },
    },
    {
      // A record that lacks the layout fields leaves the viewer as if they were not set.
      name: 'a record without layout fields',
      settings: { voice: 'x', rate_val: 1 },
      root: ['undefined', 'undefinedpx', 'undefined', 'undefinedpx'],
      viewer: { fontSize: '16px', lineHeight: 'normal', sides: '0px 0px', family: 'undefined, serif' },
    },
  ];
  for (const c of cases) {
    test(`applyAllSettings sets the root properties and the viewer follows: ${c.name}`, async () => {
      await withPage({}, async ({ page }) => {
        await dismissSplash(page);
        const seen = await page.evaluate((s) => {
          renderBook({ title: 't', sentences: ['Some text to lay out. '.repeat(40)], start_idx: 0 });
          applyAllSettings(s);
          const root = document.documentElement.style;
          const v = getComputedStyle(document.getElementById('viewer'));
          return {
            root: ['--font-fam', '--font-size', '--line-height', '--text-width'].map((p) => root.getPropertyValue(p)),
            viewer: { fontSize: v.fontSize, lineHeight: v.lineHeight, sides: `${v.paddingLeft} ${v.paddingRight}`, family: v.fontFamily },
            bodyClass: document.body.className,
          };
        }, c.settings);
        assert.deepEqual(seen.root, c.root);
        assert.deepEqual(seen.viewer, c.viewer);
        assert.equal(seen.bodyClass, `theme-${c.settings.theme || 'light'}`);
        await screenshot(page, `layout-${c.name.replace(/ /g, '-')}`);
      });
    });
  }

  test('the viewer fills the window and pads a centred column at most --text-width wide', async () => {
    await withPage({}, async ({ page }) => {
      const v = await page.evaluate(() => {
        const el = document.getElementById('viewer');
        const s = getComputedStyle(el);
        const r = el.getBoundingClientRect();
        // The viewer itself fills the window, so its scroll bar stands at the window's edge; the text column
        // between its side paddings is --text-width less 80 px, centred in the window.
        return [r.left, r.width, s.paddingTop, s.paddingBottom, s.paddingLeft, s.paddingRight, s.overflowY, s.overflowX, s.cursor];
      });
      assert.deepEqual(v, [0, 1000, '60px', '150px', '140px', '140px', 'auto', 'hidden', 'pointer']);
    });
  });
});
