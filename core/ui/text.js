/*
 * The page's words in the user's language. The page is written in English; the native side puts one table
 * into it, in the script element page-text (core/ui/page_text.h):
 *   { lang: 'ja', dir: 'ltr' | 'rtl', text: { ENGLISH: SHOWN, ... } }
 * from the same catalogue as its own messages. At load the texts, titles, labels and alternative texts of the
 * controls are swapped for their entries, and the page takes the language and the direction, so that a
 * right-to-left language mirrors the controls; the book keeps its own language and direction on the viewer
 * (reading.js). Where the table is missing or has no entry for a text, the English stays.
 *
 * Provides: tr(english), formatPercent(n), formatCount(n).
 * Uses: byId (bridge).
 */

const PAGE_TEXT = readPageText();

function readPageText() {
  const english = { lang: 'en', dir: 'ltr', text: {} };
  try {
    const data = JSON.parse(byId('page-text').textContent);
    if (!data || typeof data !== 'object') return english;
    return {
      lang: typeof data.lang === 'string' && data.lang ? data.lang : 'en',
      dir: data.dir === 'rtl' ? 'rtl' : 'ltr',
      text: data.text && typeof data.text === 'object' ? data.text : {},
    };
  } catch (e) {
    // The template unfilled, as the browser tests may load it: the page stays English.
    return english;
  }
}

// The text shown for an English text of the page.
function tr(english) {
  const shown = Object.prototype.hasOwnProperty.call(PAGE_TEXT.text, english) ? PAGE_TEXT.text[english] : undefined;
  return typeof shown === 'string' ? shown : english;
}

function numberFormat(options) {
  try {
    return new Intl.NumberFormat(PAGE_TEXT.lang, options);
  } catch (e) {
    return new Intl.NumberFormat('en', options);
  }
}

const PERCENT_FORMAT = numberFormat({ style: 'percent', maximumFractionDigits: 0 });
const COUNT_FORMAT = numberFormat({ useGrouping: false, maximumFractionDigits: 0 });

// A whole percentage as the language writes it: "42%" in English, "42 %" in French, "٤٢٪" in Arabic.
function formatPercent(n) {
  return PERCENT_FORMAT.format(n / 100);
}

// A whole number in the language's digits.
function formatCount(n) {
  return COUNT_FORMAT.format(n);
}

// Parts of the page whose text is not the page's own: the logo and the book.
const UNTRANSLATED = '#logo-container, #viewer';

function translateControls() {
  document.documentElement.lang = PAGE_TEXT.lang;
  document.documentElement.dir = PAGE_TEXT.dir;
  if (Object.keys(PAGE_TEXT.text).length === 0) return;
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const english = node.nodeValue.trim();
    if (!english || node.parentElement.closest(UNTRANSLATED) || node.parentElement.closest('script')) continue;
    // The blanks around a text part it from its neighbours ("Speed: " before the value) and stay.
    const shown = tr(english);
    if (shown !== english) node.nodeValue = node.nodeValue.replace(english, shown);
  }
  for (const name of ['title', 'aria-label', 'alt']) {
    for (const el of document.body.querySelectorAll(`[${name}]`)) {
      if (!el.closest(UNTRANSLATED)) el.setAttribute(name, tr(el.getAttribute(name)));
    }
  }
}

translateControls();
