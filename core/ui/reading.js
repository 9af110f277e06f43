/*
 * The reading view: the book as one column of clickable sentences, the highlight of the sentence being read,
 * and the play and skip buttons.
 *
 * For a screen reader the document is named after the book, whose title is its level-one heading and whose
 * chapters are headings below it; the sentence being read carries aria-current, and a move made by the
 * user while nothing plays is read out through a polite live region (during playback the voice already
 * says it). The book's language and direction are on the viewer, and a sentence in another language than
 * the book's carries its own.
 *
 * Provides: book, currentIdx, readingIdx and markedIdx (the view's state); bookShown(),
 * togglePlay(), skip(n), skipChapter(n), sentenceSpan(i), revealSentence(span, smooth), sizeEmptyChunks(),
 * chunkIndexAt(y), updateChunkWindow(), rebuildChunks(), prefersReducedMotion(); and for the native calls
 * showPlayState, moveHighlight, collectSentences, showBook.
 * Uses: byId, callApi (bridge); readLanguageRuns, readRuby, chapterHeadings, languageOf, chunkHeadings,
 * headingElement, fillSentence (book text); readChapters, textOffsets, updateReadingStatus, setBookControls,
 * renderChapterList (chapters); fitSettingsPanel, showsFurigana (settings).
 */

const ICON_PLAY = '<svg viewBox="0 0 24 24"><path d="M5 3l14 9-14 9z"/></svg>';
const ICON_PAUSE = '<svg viewBox="0 0 24 24"><rect x="6" y="4" width="4" height="16"/><rect x="14" y="4" width="4" height="16"/></svg>';

let currentIdx = -1;
// A sentence of whitespace only: the break between two paragraphs.
const BLANK = /^[\t-\r\u001c-\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;
// Letters of Hebrew, Arabic and the other right-to-left scripts.
const RIGHT_TO_LEFT_LETTER = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufefe]|[\ud802-\ud803\ud83a-\ud83b][\udc00-\udfff]/;

function togglePlay() {
  if (!bookShown()) return;
  callApi('toggle_play', null);
}

function skip(n) {
  if (!bookShown()) return;
  announceNextMove();
  callApi('skip', n);
}

// To the start of the chapter n chapters away; the native side knows which sentence that is.
function skipChapter(n) {
  if (!bookShown()) return;
  announceNextMove();
  callApi('skip_chapter', n);
}

// A move asked for while nothing plays is answered by the native side with highlightSentence; the sentence
// it lands on is then read out. The wish lapses if no answer comes soon.
const ANNOUNCE_WITHIN_MS = 2000;
let announceUntil = 0;

function announceNextMove() {
  announceUntil = isPlaying ? 0 : performance.now() + ANNOUNCE_WITHIN_MS;
}

function announce(text) {
  // Emptied first, so that the same text said twice (a move that stays put) is read again.
  const region = byId('announcer');
  region.textContent = '';
  region.textContent = text;
}

function prefersReducedMotion() {
  return window.matchMedia('(prefers-reduced-motion: reduce)').matches;
}

function showPlayState(playing) {
  isPlaying = !!playing;
  byId('play-btn').innerHTML = playing ? ICON_PAUSE : ICON_PLAY;
}

// Puts the span in again as a copy of itself. WebKit's accessibility tree reads aria-current of a span only
// when it makes the span's object, and a plain span of text has none: a span that gains or loses the mark is
// replaced, so that a screen reader is told which sentence is the current one.
function renewSpan(span) {
  const copy = span.cloneNode(true);
  span.replaceWith(copy);
  return copy;
}

function moveHighlight(i) {
  if (currentIdx >= 0) {
    const previous = byId('s-' + currentIdx);
    if (previous) {
      previous.classList.remove('active');
      previous.removeAttribute('aria-current');
      renewSpan(previous);
    }
  }
  currentIdx = i;
  markedIdx = i;
  if (book && Number.isInteger(i) && i >= 0 && i < book.sentences.length) {
    readingIdx = i;
    updateReadingStatus();
  }
  let span = sentenceSpan(i);
  if (span) {
    span.classList.add('active');
    span.setAttribute('aria-current', 'location');
    span = renewSpan(span);
    revealSentence(span, true);
  }
  if (performance.now() < announceUntil && !isPlaying) {
    announceUntil = 0;
    if (span) announce(book.sentences[i].trim());
  }
}

/*
 * A long book is not built as one span per sentence at once: that stalls the page for seconds and holds
 * hundreds of megabytes. The sentences are grouped into chunks, block boxes that break only where the text
 * itself breaks a line, so the column looks the same. Only the chunks near the scroll position hold their
 * spans; every other chunk is an empty box of its measured or estimated height, so the scroll bar spans the
 * whole book and scrolling anywhere builds what comes into view. A span is built on demand the moment it is
 * highlighted or jumped to, so every sentence can be reached at once; the page moves the scroll position
 * itself to keep what is in view still while chunks above it grow or shrink.
 */
const CHUNK_MIN = 60;           // sentences before a chunk may end at a line break
const CHUNK_MAX = 240;          // sentences after which a chunk ends even inside a paragraph
const CHUNKS_PER_GROUP = 32;    // chunk boxes in one group box
const BUILD_BEFORE = 2;         // viewer heights built above the view ...
const BUILD_AFTER = 3;          // ... and below it
const KEEP_MARGIN = 2;          // further viewer heights kept before chunks are emptied again
const SMOOTH_SCROLL_MS = 700;   // how long a smooth scroll runs undisturbed by chunk building

let book = null;                // { sentences, chapters, offsets, chunks }
let readingIdx = -1;            // the sentence the progress shows: the start, then the highlighted one
let markedIdx = -1;             // the sentence highlighted in this book, marked again whenever its span is built
let isPlaying = false;
let builtChunks = new Set();
let layoutKey = '';
let smoothScrollUntil = 0;
let windowTimer = 0;

function bookShown() {
  return book !== null && book.sentences.length > 0;
}

function onSentenceClick(event) {
  const span = event.target.closest('.sent');
  if (!span) return;
  event.stopPropagation();
  callApi('toggle_play', Number(span.id.slice(2)));
}

// Chunks of the sentence list. A chunk ends after a sentence whose text ends with a line break, so that no
// line is cut. For the height estimate each chunk counts its characters and the line breaks that end its
// sentences; the text itself is not scanned, which keeps opening a long book quick.
function makeChunks(sentences) {
  const chunks = [];
  let first = 0;
  let chars = 0;
  let breaks = 0;
  let paragraphs = 0;
  for (let i = 0; i < sentences.length; i++) {
    const text = sentences[i];
    let end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 10) end--;
    chars += end;
    const trailing = text.length - end;
    breaks += trailing;
    if (trailing > 0) paragraphs++;
    const size = i + 1 - first;
    if (i === sentences.length - 1 || size >= CHUNK_MAX || (size >= CHUNK_MIN && trailing > 0)) {
      const el = document.createElement('div');
      el.className = 'chunk';
      el.addEventListener('click', onSentenceClick);
      chunks.push({ index: chunks.length, first, end: i + 1, chars, breaks, paragraphs, el, height: 0, measuredFor: '' });
      first = i + 1;
      chars = 0;
      breaks = 0;
      paragraphs = 0;
    }
  }
  return chunks;
}

// Characters per line and pixels per line of the current look, measured on a sample of text.
function measureText() {
  const viewer = byId('viewer');
  const style = getComputedStyle(viewer);
  const width = Math.max(1, viewer.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight));
  const probe = document.createElement('span');
  probe.className = 'sent';
  probe.style.whiteSpace = 'pre';
  probe.textContent = 'It was the best of times, it was the worst of times; it was the age of wisdom. ';
  viewer.appendChild(probe);
  const charWidth = Math.max(1, probe.getBoundingClientRect().width / probe.textContent.length);
  probe.remove();
  let lineHeight = parseFloat(style.lineHeight);
  if (!Number.isFinite(lineHeight)) lineHeight = parseFloat(style.fontSize) * 1.2;
  return {
    perLine: Math.max(1, Math.floor(width / charWidth)), lineHeight,
    key: width + '/' + style.font + '/' + lineHeight + '/' + showsFurigana(),
  };
}

// Lines of text, half a line for the ragged end of each paragraph, and a line for each further break (a blank
// line); the real height replaces it once the chunk has been built.
function estimateHeight(chunk, metrics) {
  const blank = Math.max(0, chunk.breaks - chunk.paragraphs);
  const rows = Math.max(1, Math.ceil(chunk.chars / metrics.perLine + 0.5 * chunk.paragraphs + blank));
  return rows * metrics.lineHeight;
}

// Gives every empty chunk the height it would have: measured when last built in this look, else estimated.
function sizeEmptyChunks() {
  if (!book) return;
  const metrics = measureText();
  layoutKey = metrics.key;
  for (const chunk of book.chunks) {
    if (builtChunks.has(chunk)) continue;
    const height = chunk.measuredFor === layoutKey ? chunk.height : estimateHeight(chunk, metrics);
    chunk.el.style.height = height + 'px';
  }
}

function makeSentenceSpan(i, text) {
  const span = document.createElement('span');
  span.className = BLANK.test(text) ? 'sent gap' : 'sent';
  span.id = 's-' + i;
  fillSentence(span, i, text);
  // Laid out in its own script's direction, punctuation included, whatever the book's.
  if (book.rightToLeft || RIGHT_TO_LEFT_LETTER.test(text)) span.dir = 'auto';
  const lang = languageOf(i);
  if (lang !== null) span.lang = lang;
  if (i === markedIdx) {
    span.classList.add('active');
    span.setAttribute('aria-current', 'location');
  }
  return span;
}

function buildChunk(chunk) {
  if (builtChunks.has(chunk)) return;
  const nodes = document.createDocumentFragment();
  const headings = chunkHeadings(chunk);
  let h = 0;
  for (let i = chunk.first; i < chunk.end; i++) {
    while (h < headings.length && headings[h].before === i) nodes.appendChild(headingElement(headings[h++]));
    nodes.appendChild(makeSentenceSpan(i, book.sentences[i]));
  }
  chunk.el.textContent = '';
  chunk.el.appendChild(nodes);
  chunk.el.style.height = '';
  builtChunks.add(chunk);
}

function emptyChunk(chunk) {
  chunk.height = chunk.el.offsetHeight;
  chunk.measuredFor = layoutKey;
  chunk.el.style.height = chunk.height + 'px';
  fillEmptyChunk(chunk);
  builtChunks.delete(chunk);
}

function fillEmptyChunk(chunk) {
  chunk.el.textContent = '';
  for (const heading of chunkHeadings(chunk)) chunk.el.appendChild(headingElement(heading));
}

// Builds the built chunks again, after a change of what a sentence shows (furigana on or off).
function rebuildChunks() {
  if (!book) return;
  const built = [...builtChunks];
  builtChunks = new Set();
  for (const chunk of built) buildChunk(chunk);
}

function chunkIndexOfSentence(i) {
  const chunks = book.chunks;
  let lo = 0;
  let hi = chunks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (chunks[mid].first <= i) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// The chunk whose box holds the viewer's content position y (clamped to the first and last).
function chunkIndexAt(y) {
  const chunks = book.chunks;
  let lo = 0;
  let hi = chunks.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (chunks[mid].el.offsetTop <= y) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// The span of sentence i, built if its chunk is empty; null for an index outside the book.
function sentenceSpan(i) {
  if (!book || !Number.isInteger(i) || i < 0 || i >= book.sentences.length) return null;
  buildChunk(book.chunks[chunkIndexOfSentence(i)]);
  return byId('s-' + i);
}

// Builds the chunks around the view and empties those far from it, keeping the anchor element (by default
// the chunk at the top of the view) where it stands on the screen. A narrow update builds only what is in view.
function updateChunkWindow(anchor, narrow = false) {
  if (!book || book.chunks.length === 0) return;
  const viewer = byId('viewer');
  const top = viewer.scrollTop;
  const height = Math.max(viewer.clientHeight, 1);
  const anchorEl = anchor || book.chunks[chunkIndexAt(top)].el;
  const anchorBefore = anchorEl.getBoundingClientRect().top;

  const from = chunkIndexAt(top - (narrow ? 0 : BUILD_BEFORE) * height);
  const to = chunkIndexAt(top + (narrow ? 1 : 1 + BUILD_AFTER) * height);
  const keepFrom = chunkIndexAt(top - (BUILD_BEFORE + KEEP_MARGIN) * height);
  const keepTo = chunkIndexAt(top + (1 + BUILD_AFTER + KEEP_MARGIN) * height);
  const highlighted = markedIdx >= 0 && markedIdx < book.sentences.length ? chunkIndexOfSentence(markedIdx) : -1;
  const far = [];
  for (const chunk of builtChunks) {
    if ((chunk.index < keepFrom || chunk.index > keepTo) && chunk.index !== highlighted) far.push(chunk);
  }
  for (const chunk of far) emptyChunk(chunk);
  for (let k = from; k <= to; k++) buildChunk(book.chunks[k]);
  const shift = anchorEl.getBoundingClientRect().top - anchorBefore;
  if (shift !== 0) viewer.scrollTop = top + shift;
}

function onViewerScroll() {
  if (openingView) return;  // the surroundings of a book's first view are built right after it
  const wait = smoothScrollUntil - performance.now();
  if (wait > 0) {
    // Moving the position under a running smooth scroll would stop it short; build once it has ended.
    clearTimeout(windowTimer);
    windowTimer = setTimeout(() => updateChunkWindow(), wait);
    return;
  }
  updateChunkWindow();
}

// Brings span to the viewer's centre: smoothly when it is near, at once when it is far (a smooth scroll
// through a long book would pass thousands of empty chunks and land wrong).
function revealSentence(span, smooth, narrow = false) {
  const viewer = byId('viewer');
  const offset = span.getBoundingClientRect().top - viewer.getBoundingClientRect().top - viewer.clientHeight / 2;
  if (smooth && !prefersReducedMotion() && Math.abs(offset) <= 1.5 * viewer.clientHeight) {
    updateChunkWindow();
    smoothScrollUntil = performance.now() + SMOOTH_SCROLL_MS;
    span.scrollIntoView({ behavior: 'smooth', block: 'center', inline: 'center' });
    return;
  }
  span.scrollIntoView({ behavior: 'instant', block: 'center', inline: 'center' });
  updateChunkWindow(span, narrow);
  // Chunks built above it may have moved it; centre it again on their real heights.
  span.scrollIntoView({ behavior: 'instant', block: 'center', inline: 'center' });
}

// A long book's sentences arrive in parts ahead of its renderBook call, each part a script of its own, so
// that the page goes on painting between them; renderBook takes them when its payload has no sentences.
let receivedSentences = [];
// A book's first view is built narrow, only what is in view, and shown; the chunks around it follow in a
// task of their own after that frame. Set while that is pending: scrolling meanwhile builds nothing.
let openingView = null;
// Sentences of a book whose first view is built by renderBook itself; a longer book's follows a frame later.
const SHOWN_AT_ONCE = 5000;

function collectSentences(part) {
  if (!Array.isArray(part)) return;
  for (const sentence of part) receivedSentences.push(String(sentence));
}

function showBook(data) {
  byId('empty-msg').style.display = 'none';
  const viewer = byId('viewer');
  viewer.textContent = '';
  // Without this the new book would open at the old one's scroll offset, as no layout runs in between.
  viewer.scrollTop = 0;
  viewer.dir = data.dir === 'rtl' ? 'rtl' : 'ltr';
  // An empty lang says that the language is not known, rather than the page's English.
  viewer.lang = typeof data.lang === 'string' ? data.lang : '';
  const title = String(data.title === undefined ? '' : data.title);
  document.title = title;
  const heading = byId('book-title');
  heading.textContent = title;
  heading.hidden = false;
  heading.lang = viewer.lang;
  builtChunks = new Set();
  const sentences = Array.isArray(data.sentences) ? data.sentences : receivedSentences;
  const start = data.start_idx;
  const startsInBook = Number.isInteger(start) && start >= 0 && start < sentences.length;
  // The sentence the book opens at is marked as playback marks the sentence it reads, so the restored place
  // shows before Play is pressed. Nothing of the previous book stays marked.
  markedIdx = startsInBook ? start : -1;
  currentIdx = markedIdx;
  receivedSentences = [];
  book = {
    sentences, chapters: readChapters(data.chapters, sentences.length), offsets: null, chunks: [],
    rightToLeft: data.dir === 'rtl', langs: readLanguageRuns(data.langs), ruby: readRuby(data.ruby, sentences),
    headings: [],
  };
  book.headings = chapterHeadings(book.chapters);
  book.offsets = textOffsets(sentences);
  book.chunks = makeChunks(sentences);
  for (const chunk of book.chunks) fillEmptyChunk(chunk);
  // Sized before they join the page, so that it lays them out once.
  sizeEmptyChunks();
  // Chunks in groups, so that a chunk that grows or shrinks moves the boxes of its group and the groups after
  // it rather than every chunk after it.
  const boxes = document.createDocumentFragment();
  for (let k = 0; k < book.chunks.length; k += CHUNKS_PER_GROUP) {
    const group = document.createElement('div');
    group.className = 'chunk-group';
    for (const chunk of book.chunks.slice(k, k + CHUNKS_PER_GROUP)) group.appendChild(chunk.el);
    boxes.appendChild(group);
  }
  viewer.appendChild(boxes);

  readingIdx = startsInBook ? start : 0;
  setBookControls(bookShown());
  renderChapterList();
  updateReadingStatus();
  // A long book's first view waits for the frame that shows its empty boxes, and its surroundings for the
  // frame after it, so that each is a short task of its own.
  const opening = {};
  openingView = opening;
  const opened = book;
  const afterFrame = (step) => requestAnimationFrame(() => setTimeout(() => {
    if (book === opened && openingView === opening) step();
  }, 0));
  const widen = () => {
    openingView = null;
    updateChunkWindow();
  };
  const showFirstView = () => {
    if (start > 0 && start < sentences.length) {
      revealSentence(sentenceSpan(start), false, true);
      // Kept from the page's first edition: the start sentence is centred once more 300 ms later, after any
      // late layout (fonts, a window still settling).
      setTimeout(() => {
        const span = book === opened ? sentenceSpan(start) : null;
        if (span) revealSentence(span, false);
      }, 300);
    } else {
      updateChunkWindow(undefined, true);
    }
    afterFrame(widen);
  };
  if (sentences.length <= SHOWN_AT_ONCE) showFirstView(); else afterFrame(showFirstView);
}

// Until a book is shown, the document is named after the application, as its heading is.
document.title = byId('empty-msg').querySelector('h1').textContent;

byId('viewer').addEventListener('scroll', onViewerScroll, { passive: true });
window.addEventListener('resize', () => {
  sizeEmptyChunks();
  updateChunkWindow();
  fitSettingsPanel();
});

// The wheel scrolls the book wherever the pointer is, the control bar included, except over a dialog.
document.addEventListener('wheel', (event) => {
  if (event.defaultPrevented || byId('viewer').contains(event.target) || event.target.closest('.modal-overlay')) return;
  const unit = event.deltaMode === 1 ? 40 : event.deltaMode === 2 ? byId('viewer').clientHeight : 1;
  byId('viewer').scrollBy(0, event.deltaY * unit);
}, { passive: true });
