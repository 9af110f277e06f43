/*
 * What the page puts into a book's text beyond the sentences: the headings of its chapters, which a screen
 * reader moves by; the language of sentences in another than the book's; and the book's readings of its
 * words (ruby), shown as furigana when the setting asks for them.
 *
 * Provides: readLanguageRuns(list), readRuby(list, sentences), chapterHeadings(chapters), languageOf(i),
 * chunkHeadings(chunk), headingElement(heading), fillSentence(span, i, text).
 * Uses: book (reading view); showsFurigana (settings).
 */

// [[first sentence, language], ...] in order; a language of '' goes back to the book's.
function readLanguageRuns(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((run) => Array.isArray(run) && Number.isInteger(run[0]) && typeof run[1] === 'string');
}

// [[sentence, offset, length, reading], ...], offsets and lengths in UTF-16 code units of the sentence, as a
// map from the sentence to its readings in order.
function readRuby(list, sentences) {
  const ruby = new Map();
  if (!Array.isArray(list)) return ruby;
  for (const entry of list) {
    if (!Array.isArray(entry) || entry.length !== 4) continue;
    const [i, offset, length, reading] = entry;
    if (!Number.isInteger(i) || i < 0 || i >= sentences.length || !Number.isInteger(offset)
      || !Number.isInteger(length) || offset < 0 || length <= 0 || typeof reading !== 'string') continue;
    if (!ruby.has(i)) ruby.set(i, []);
    ruby.get(i).push([offset, length, reading]);
  }
  return ruby;
}

// The headings the chapters give the book, each standing before the sentence it names: a chapter at the
// top of the table of contents is a level-two heading under the book's title, one nested under others a
// level deeper for each; a parent that is no chapter of its own is a heading too. HTML has six levels.
function chapterHeadings(chapters) {
  const headings = [];
  let shown = [];
  for (const chapter of chapters) {
    const depth = chapter.parents.length;
    let same = 0;
    while (same < depth && same < shown.length && shown[same] === chapter.parents[same]) same++;
    for (let d = same; d < depth; d++) {
      headings.push({ before: chapter.start, level: Math.min(6, 2 + d), text: chapter.parents[d] });
    }
    headings.push({ before: chapter.start, level: Math.min(6, 2 + depth), text: chapter.label });
    shown = chapter.parents.concat([chapter.label]);
  }
  return headings;
}

// The language of sentence i where it is not the book's: the last run of book.langs that starts at or
// before it, or null.
function languageOf(i) {
  const runs = book.langs;
  let lo = 0;
  let hi = runs.length - 1;
  let found = null;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (runs[mid][0] <= i) { found = runs[mid][1]; lo = mid + 1; } else hi = mid - 1;
  }
  return found === '' ? null : found;
}

// The headings of the chapters that start in the chunk: kept in it whether it is built or empty, so that a
// screen reader finds every chapter of the book by its heading wherever the view stands. They are for
// assistive technology only and take no room.
function chunkHeadings(chunk) {
  return book.headings.filter((h) => h.before >= chunk.first && h.before < chunk.end);
}

function headingElement(heading) {
  const el = document.createElement('span');
  el.className = 'sr-only';
  el.setAttribute('role', 'heading');
  el.setAttribute('aria-level', String(heading.level));
  el.textContent = heading.text;
  return el;
}

// Puts text into span, each base that the book gives a reading (ruby) under its reading when furigana are
// shown. The readings stand in rt elements, which the text of the sentence does not count.
function fillSentence(span, i, text) {
  const readings = showsFurigana() ? book.ruby.get(i) : undefined;
  if (!readings) {
    span.textContent = text;
    return;
  }
  let at = 0;
  for (const [offset, length, reading] of readings) {
    if (offset < at || offset + length > text.length) continue;
    if (offset > at) span.appendChild(document.createTextNode(text.slice(at, offset)));
    const ruby = document.createElement('ruby');
    ruby.appendChild(document.createTextNode(text.slice(offset, offset + length)));
    const rt = document.createElement('rt');
    rt.textContent = reading;
    ruby.appendChild(rt);
    span.appendChild(ruby);
    at = offset + length;
  }
  if (at < text.length) span.appendChild(document.createTextNode(text.slice(at)));
}
