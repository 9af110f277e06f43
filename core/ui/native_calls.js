/*
 * The functions the native side calls, and nothing else: the page's half of core/api/script.h, in the order
 * of its builders. Every script the native side has the page evaluate is a call of one of these with literal
 * JSON arguments, or one of two statements that need no function of the page:
 *   document.getElementById('voice-select').value = "ID"   select_voice, once the voice list is in place
 *   alert('TEXT')                                            alert, the page's built-in alert
 * A name here is part of the contract with the native side; the modules behind them are free to change.
 *
 * Provides: applyAllSettings, updateVoiceList, receiveSentences, renderBook, setPlayState, highlightSentence,
 * setPreviewState, setSleepTimer, openExportDialog, updateExportPreview, showExportProgress,
 * updateExportProgress.
 * Uses: the reading view, sleep timer, settings and export modules.
 */

// The saved settings record (voice, rate_val, font_family, font_size, line_height, text_width, theme): the
// look of the text changes at once, and the settings dialog opens with these values.
function applyAllSettings(settings) {
  takeSavedSettings(settings);
}

// [{ id, name, type }] in the order the voice list shows them.
function updateVoiceList(voices) {
  fillVoiceList(voices);
}

// Part of a long book's sentences, in order, ahead of the renderBook call that shows them.
function receiveSentences(part) {
  collectSentences(part);
}

// { title, sentences, start_idx, dir: 'ltr' | 'rtl', lang, langs: [[first, lang]], ruby: [[sentence, offset,
// length, reading]], chapters: [{ title, start }] }, lang, langs and ruby only where the book has them (see
// core/api/script.h); a book sent in parts has sentence_count in place of sentences. The sentence at
// start_idx is marked as the one being read.
function renderBook(data) {
  showBook(data);
}

function setPlayState(playing) {
  showPlayState(playing);
}

// The sentence being read: highlighted and brought into view.
function highlightSentence(i) {
  moveHighlight(i);
}

// Sent with false when a preview has finished speaking.
function setPreviewState(flag) {
  showPreviewState(flag);
}

// { kind: 'off' | 'chapter_end' | 'timed', seconds_left, counting }: the sleep timer as the control bar shows
// it; seconds_left is the play time left of a timed one, counting whether it runs down now.
function setSleepTimer(state) {
  showSleepTimer(state);
}

// { title, author, cover_src, has_images, image_count, image_idx }: the export dialog opened on the book.
function openExportDialog(d) {
  openExportSetup(d);
}

// The cover shown, and its 1-based position among count candidates (0 when the cover is none).
function updateExportPreview(src, position, count) {
  showCoverPreview(src, position, count);
}

function showExportProgress(flag) {
  showProgressOverlay(flag);
}

// timeLeft: the native side's estimate as text ("About 12 min left"), absent until it has one.
function updateExportProgress(percent, timeLeft) {
  showExportPercent(percent, timeLeft);
}
