// Shared set-up of the browser tests: fills the page template through get_html (the owlore_render_page
// program), drives Debian's chromium through playwright-core, and stands in for the native side with a
// fake bridge that records every call the page makes.
'use strict';

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const { chromium } = require('playwright-core');

const ARTIFACTS = path.join(__dirname, 'artifacts');

const DEFAULT_VALUES = {
  appName: 'OwLore',
  tagline: 'Create Audiobooks. Fully Offline.',
  settingsSuffix: '',
  exportSuffix: '',
};

// Every method the page may call on the native side.
const API_METHODS = [
  'init_app', 'open_file_dialog', 'open_manual', 'toggle_play', 'skip', 'on_settings_open',
  'on_settings_close', 'save_settings_dict', 'preview_voice', 'stop_preview', 'prepare_export_dialog',
  'change_export_cover', 'select_external_cover', 'regenerate_cover_preview', 'start_export',
  'cancel_export',
  'go_to_sentence', 'skip_chapter', 'set_sleep_timer',
];

// The call that the export dialog's Export button makes: one object with the dialog's choices.
function exportCall(title, author, format, subtitles) {
  return ['start_export', [{ title, author, format, subtitles }]];
}

function renderProgram() {
  const fromEnv = process.env.OWLORE_RENDER_PAGE;
  if (fromEnv) return fromEnv;
  const guess = path.resolve(__dirname, '../../build/bin/owlore_render_page');
  if (fs.existsSync(guess)) return guess;
  throw new Error('Set OWLORE_RENDER_PAGE to the owlore_render_page program (built with the tests)');
}

// The assembled page template, as the build writes it from the page's sources in core/ui.
function templateFile() {
  const fromEnv = process.env.OWLORE_PAGE_TEMPLATE;
  if (fromEnv) return fromEnv;
  const guess = path.resolve(__dirname, '../../build/core/ui/page.html');
  if (fs.existsSync(guess)) return guess;
  throw new Error('Set OWLORE_PAGE_TEMPLATE to the assembled page (core/ui/page.html in the build tree)');
}

const rendered = new Map();
let renderDir = null;

// The environment get_html runs in: the C locale, whose page is the English one whatever this machine's
// locale, or language (a catalogue of po/, "de", "ar") in a UTF-8 locale, as a user would ask for it.
function renderEnv(language) {
  const env = { ...process.env };
  for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES', 'LANG']) delete env[name];
  if (language) return { ...env, LC_ALL: 'C.UTF-8', LANGUAGE: language };
  return { ...env, LC_ALL: 'C' };
}

// Returns the file URL of the page filled with the given placeholder values, in English or in language;
// one file per set of values.
function pageUrl(values = {}, language = null) {
  const v = { ...DEFAULT_VALUES, ...values };
  const key = JSON.stringify([v, language]);
  if (!rendered.has(key)) {
    renderDir = renderDir || fs.mkdtempSync(path.join(os.tmpdir(), 'owlore-page-'));
    const file = path.join(renderDir, `page-${rendered.size}.html`);
    execFileSync(renderProgram(), [file, v.appName, v.tagline, v.settingsSuffix, v.exportSuffix],
      { env: renderEnv(language) });
    rendered.set(key, pathToFileURL(file).href);
  }
  return rendered.get(key);
}

function pageHtml(values = {}) {
  return fs.readFileSync(new URL(pageUrl(values)), 'utf8');
}

// Playwright gives every launch a fresh, temporary --user-data-dir of its own.
async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
    ],
  });
}

// The fake host: records calls as [method, args] after the same JSON round trip a real host applies.
function fakeBridgeSource(methods) {
  return `{
    window.__calls = [];
    const api = {};
    for (const name of ${JSON.stringify(methods)}) {
      api[name] = (...args) => { window.__calls.push([name, JSON.parse(JSON.stringify(args))]); };
    }
    window.__installBridge = () => {
      window.owlore = { api };
      window.dispatchEvent(new Event('owloreready'));
    };
  }`;
}

// Opens the page in a fresh context.
//   bridge: 'early' (installed and announced at document start, as the WebKitGTK host does),
//           'late' (left to the test: call installBridge), or 'none'.
//   clock:  install the browser's fake clock, paused, before the page loads.
//   language: the catalogue the native side takes the page's texts from ("ja", "ar"); English without it.
async function openPage(browser, { values = {}, bridge = 'early', clock = false, viewport, language = null } = {}) {
  const context = await browser.newContext({ viewport: viewport || { width: 1000, height: 700 } });
  const page = await context.newPage();
  const errors = [];
  const requests = [];
  page.on('pageerror', (e) => errors.push(e));
  page.on('request', (r) => requests.push(r.url()));
  if (clock) {
    // Time stands still from the start: timers fire only when the test runs the clock.
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.addInitScript(fakeBridgeSource(API_METHODS));
  if (bridge === 'early') await page.addInitScript('window.__installBridge()');
  await page.goto(pageUrl(values, language));
  return {
    page,
    errors,
    requests,
    installBridge: () => page.evaluate(() => window.__installBridge()),
    calls: () => page.evaluate(() => window.__calls),
    clearCalls: () => page.evaluate(() => { window.__calls = []; }),
    close: () => context.close(),
  };
}

// The splash covers the page for its first seconds; tests that are not about it take it away.
async function dismissSplash(page) {
  await page.evaluate(() => { document.getElementById('splash-screen').style.display = 'none'; });
}

async function screenshot(page, name) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

function book(sentences, startIdx = 0, title = 'A Book') {
  return { title, sentences, start_idx: startIdx };
}

// The record that the native side sends at start-up when no settings were saved.
const DEFAULT_SETTINGS = {
  voice: '', rate_val: 1.0, font_family: 'serif', font_size: 24, line_height: 1.8, text_width: 800, theme: 'light',
};

const VOICES = [
  { id: 'en-us', name: 'English (America)', type: 'espeak' },
  { id: "fr'o\"s", name: '<b>French</b> & co', type: 'espeak' },
  { id: 'de', name: 'German', type: 'espeak' },
];

// Opens a page, runs body on it, fails the test if the page raised a script
// error, and closes the page on every way out.
async function usePage(browser, options, body) {
  const p = await openPage(browser, options);
  try {
    await body(p);
    assert.deepEqual(p.errors.map(String), [], 'the page raised script errors');
  } finally {
    await p.close();
  }
}

module.exports = {
  API_METHODS, DEFAULT_SETTINGS, DEFAULT_VALUES, VOICES,
  book, dismissSplash, exportCall, launchBrowser, openPage, pageHtml, pageUrl, screenshot, templateFile, usePage,
};
