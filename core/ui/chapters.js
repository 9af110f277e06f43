/*
 * Chapters and progress: the chapter list and its panel, and the reading status above the control bar (the
 * current chapter's title and the share of the book read).
 *
 * Provides: readChapters(list, count), textOffsets(sentences), updateReadingStatus(), setBookControls(enabled),
 * renderChapterList(), openChapters(), closeChapters(), toggleChapters().
 * Uses: byId, isShown, callApi (bridge); formatPercent (text); showDialog, hideDialog (dialogs); book, readingIdx, bookShown,
 * sentenceSpan, revealSentence (reading view).
 */

// Chapters as the native side sends them, sorted by their first sentence; none for a payload without them. A
// chapter that the book's table of contents nests carries its parents' titles and its own label.
function readChapters(list, count) {
  if (!Array.isArray(list)) return [];
  return list
    .filter((c) => c && Number.isInteger(c.start) && c.start >= 0 && c.start < count)
    .map((c) => {
      const parents = Array.isArray(c.parents) ? c.parents.map(String) : [];
      return { title: String(c.title), start: c.start, parents, label: parents.length ? String(c.label) : String(c.title) };
    })
    .sort((a, b) => a.start - b.start);
}

// The chapters panel's button of each chapter, by chapter index.
let chapterButtons = [];

// offsets[i]: characters of the book before sentence i; offsets[n]: the whole book.
function textOffsets(sentences) {
  const offsets = new Float64Array(sentences.length + 1);
  for (let i = 0; i < sentences.length; i++) offsets[i + 1] = offsets[i] + sentences[i].length;
  return offsets;
}

function chapterIndexOf(i) {
  const chapters = book ? book.chapters : [];
  let found = -1;
  let lo = 0;
  let hi = chapters.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (chapters[mid].start <= i) { found = mid; lo = mid + 1; } else hi = mid - 1;
  }
  return found;
}

// The share of the book's text before sentence i, in whole percent.
function percentRead(i) {
  const total = book.offsets[book.sentences.length];
  return total > 0 ? Math.floor((100 * book.offsets[i]) / total) : 0;
}

function updateReadingStatus() {
  const status = byId('reading-status');
  if (!bookShown() || readingIdx < 0) {
    status.classList.add('no-book');
    return;
  }
  status.classList.remove('no-book');
  const chapter = chapterIndexOf(readingIdx);
  byId('status-chapter').textContent = chapter >= 0 ? book.chapters[chapter].title : '';
  byId('status-percent').textContent = formatPercent(percentRead(readingIdx));
  document.querySelectorAll('.chapter-item.current').forEach((el) => {
    el.classList.remove('current');
    el.removeAttribute('aria-current');
  });
  const item = chapterButtons[chapter];
  if (item) {
    item.classList.add('current');
    item.setAttribute('aria-current', 'true');
  }
}

function setBookControls(enabled) {
  for (const id of ['prev-btn', 'play-btn', 'next-btn', 'sleep-btn', 'export-btn']) byId(id).disabled = !enabled;
  byId('chapters-btn').disabled = !(enabled && book.chapters.length > 0);
}

// The chapters as an indented tree: a chapter nested in the table of contents stands under its parents by its own
// label. A parent that is a chapter of its own is its button, shown as a heading; one that is not (a part whose
// first words are its first chapter's) is a heading without a button.
function renderChapterList() {
  const list = byId('chapter-list');
  list.textContent = '';
  const items = document.createDocumentFragment();
  let shown = [];  // the titles of the path the last entry stands at, outermost first
  chapterButtons = book.chapters.map((chapter, k) => {
    const depth = chapter.parents.length;
    let same = 0;
    while (same < depth && same < shown.length && shown[same] === chapter.parents[same]) same++;
    for (let d = same; d < depth; d++) {
      const heading = document.createElement('div');
      heading.className = 'chapter-heading';
      heading.style.setProperty('--depth', d);
      heading.textContent = chapter.parents[d];
      heading.title = chapter.parents.slice(0, d + 1).join(' \u2014 ');
      items.appendChild(heading);
    }
    shown = chapter.parents.concat([chapter.label]);
    const next = book.chapters[k + 1];
    const item = document.createElement('button');
    item.className = 'chapter-item';
    if (next && next.parents.length > depth && shown.every((title, d) => next.parents[d] === title)) {
      item.classList.add('chapter-parent');
    }
    item.style.setProperty('--depth', depth);
    item.textContent = chapter.label;
    item.title = chapter.title;
    item.onclick = () => goToChapter(k);
    items.appendChild(item);
    return item;
  });
  list.appendChild(items);
  closeChapters();
}

function openChapters() {
  if (!book || book.chapters.length === 0) return;
  const list = byId('chapter-list');
  const current = list.querySelector('.chapter-item.current') || list.querySelector('.chapter-item');
  showDialog('chapters-modal', current);
  if (current) current.scrollIntoView({ block: 'center' });
}

function closeChapters() {
  hideDialog('chapters-modal');
}

function toggleChapters() {
  if (isShown('chapters-modal')) closeChapters(); else openChapters();
}

// The native side moves the position (playing on when playing) and answers with highlightSentence; the page
// shows the chapter's start at once all the same.
function goToChapter(k) {
  const chapter = book && book.chapters[k];
  if (!chapter) return;
  closeChapters();
  const span = sentenceSpan(chapter.start);
  if (span) revealSentence(span, false);
  readingIdx = chapter.start;
  updateReadingStatus();
  callApi('go_to_sentence', chapter.start);
}
