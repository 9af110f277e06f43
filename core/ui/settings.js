/*
 * The settings dialog: voice and speed with a spoken preview, theme and text layout shown live while the
 * dialog is open, saved or undone when it closes; a panel that can be dragged by its header.
 *
 * The furigana setting (furigana: true or false, off when missing) is the page's own: the native side keeps it
 * with the others without reading it.
 *
 * Provides: savedSettings, editingSettings and isPreviewing (the dialog's state); openSettings(),
 * cancelSettings(), confirmSettings(), fitSettingsPanel(), showsFurigana(), switchTabBy(step), and the
 * handlers the dialog's markup names; and for
 * the native calls takeSavedSettings, fillVoiceList, showPreviewState.
 * Uses: byId, isShown, callApi (bridge); tr (text); showDialog, hideDialog (dialogs); book, markedIdx, chunkIndexAt,
 * sizeEmptyChunks, updateChunkWindow, rebuildChunks (reading view); closeChapters (chapters).
 */

const ICON_SPEAKER = '<svg viewBox="0 0 24 24"><path d="M11 5L6 9H2v6h4l5 4z"/><path d="M15.54 8.46a5 5 0 0 1 0 7.07M19.07 4.93a10 10 0 0 1 0 14.14"/></svg>';
const ICON_STOP = '<svg viewBox="0 0 24 24"><rect x="3" y="3" width="18" height="18" rx="2" ry="2"/></svg>';
const THEMES = ['light', 'sepia', 'dark', 'black'];

let savedSettings = {};
let editingSettings = {};
let isPreviewing = false;
let isDragging = false;
let startX = 0;
let startY = 0;
let initLeft = 0;
let initTop = 0;
// Whether the reading view shows the book's readings above their words; set by applyCSS.
let furiganaShown = false;

function showsFurigana() {
  return furiganaShown;
}

function applyCSS(s) {
  keepingReadingPlace(() => {
    document.body.className = 'theme-' + (s.theme || 'light');
    if (furiganaShown !== (s.furigana === true)) {
      furiganaShown = s.furigana === true;
      rebuildChunks();
    }
    const root = document.documentElement.style;
    root.setProperty('--font-fam', s.font_family);
    root.setProperty('--font-size', s.font_size + 'px');
    root.setProperty('--line-height', s.line_height);
    root.setProperty('--text-width', s.text_width + 'px');
  });
}

// Runs a change of the text's look and keeps the place in the book: the empty chunks get the heights of the
// new look, and the view follows the highlighted sentence if it is in view, else the text at its middle.
function keepingReadingPlace(change) {
  if (!book || book.chunks.length === 0) {
    change();
    return;
  }
  const viewer = byId('viewer');
  const height = viewer.clientHeight;
  const marked = markedIdx >= 0 ? byId('s-' + markedIdx) : null;
  const markedTop = marked ? marked.getBoundingClientRect().top - viewer.getBoundingClientRect().top : -1;
  if (marked && markedTop >= 0 && markedTop < height) {
    change();
    sizeEmptyChunks();
    // A change of what the sentences show builds their spans anew.
    const now = byId('s-' + markedIdx) || marked;
    viewer.scrollTop += now.getBoundingClientRect().top - viewer.getBoundingClientRect().top - markedTop;
  } else {
    const middle = viewer.scrollTop + height / 2;
    const chunk = book.chunks[chunkIndexAt(middle)];
    const into = (middle - chunk.el.offsetTop) / Math.max(1, chunk.el.offsetHeight);
    change();
    sizeEmptyChunks();
    viewer.scrollTop = chunk.el.offsetTop + into * chunk.el.offsetHeight - viewer.clientHeight / 2;
  }
  updateChunkWindow();
}

// A number as its slider shows it, with the given decimals; what is no number is shown as it is.
function formatValue(value, decimals) {
  const n = Number(value);
  return Number.isFinite(n) ? n.toFixed(decimals) : String(value);
}

function showSliderValues() {
  byId('size-disp').textContent = formatValue(byId('size-slider').value, 0);
  byId('lh-disp').textContent = formatValue(byId('lh-slider').value, 1);
  byId('width-disp').textContent = formatValue(byId('width-slider').value, 0);
}

// The panel ends above the control bar however small the window; its tab content scrolls inside.
function fitSettingsPanel() {
  if (!isShown('settings-modal')) return;
  const panel = byId('settings-panel');
  const room = byId('controls').getBoundingClientRect().top - 10 - panel.getBoundingClientRect().top;
  panel.style.maxHeight = Math.max(120, Math.floor(room)) + 'px';
}

function takeSavedSettings(s) {
  savedSettings = s;
  editingSettings = Object.assign({}, s);
  applyCSS(s);
  // The voice list may still be on its way; the native side selects the voice again after sending it.
  setTimeout(() => {
    if (s.voice) byId('voice-select').value = s.voice;
  }, 500);
}

function fillVoiceList(voices) {
  const select = byId('voice-select');
  select.textContent = '';
  for (const voice of voices) {
    const option = document.createElement('option');
    option.value = voice.id;
    option.textContent = voice.name;
    select.appendChild(option);
  }
}

function openSettings() {
  callApi('on_settings_open');
  editingSettings = Object.assign({}, savedSettings);
  byId('voice-select').value = editingSettings.voice;
  byId('rate-slider').value = editingSettings.rate_val;
  byId('font-select').value = editingSettings.font_family;
  byId('size-slider').value = editingSettings.font_size;
  byId('lh-slider').value = editingSettings.line_height;
  byId('width-slider').value = editingSettings.text_width;
  byId('furigana-check').checked = editingSettings.furigana === true;
  updateRateUI(editingSettings.rate_val);
  showSliderValues();
  refreshThemeBtns(editingSettings.theme);
  showPreviewState(false);
  closeChapters();
  showDialog('settings-modal', document.querySelector('.tab-btn.active'));
  fitSettingsPanel();
}

function previewSettings() {
  editingSettings.voice = byId('voice-select').value;
  editingSettings.rate_val = parseFloat(byId('rate-slider').value);
  editingSettings.font_family = byId('font-select').value;
  editingSettings.font_size = parseInt(byId('size-slider').value, 10);
  editingSettings.line_height = parseFloat(byId('lh-slider').value);
  editingSettings.text_width = parseInt(byId('width-slider').value, 10);
  // Kept out of a record that never had it, so that the record saved is the one loaded until it is used.
  const furigana = byId('furigana-check').checked;
  if (furigana || 'furigana' in editingSettings) editingSettings.furigana = furigana;
  showSliderValues();
  applyCSS(editingSettings);
}

function setTheme(name) {
  editingSettings.theme = name;
  refreshThemeBtns(name);
  applyCSS(editingSettings);
}

function refreshThemeBtns(name) {
  const position = Math.max(0, THEMES.indexOf(name));
  document.querySelectorAll('.theme-btn').forEach((swatch, i) => {
    swatch.classList.toggle('selected', i === position);
    swatch.setAttribute('aria-pressed', String(i === position));
  });
}

function updateRateUI(value) {
  byId('rate-disp').textContent = formatValue(value, 1);
}

function switchTab(name, button) {
  document.querySelectorAll('.tab-btn, .tab-content').forEach((el) => el.classList.remove('active'));
  const content = byId('tab-' + name);
  if (content) content.classList.add('active');
  if (button) button.classList.add('active');
  // Only the selected tab is in the Tab order; the arrows move between tabs (switchTabBy).
  document.querySelectorAll('.tab-btn').forEach((tab) => {
    tab.setAttribute('aria-selected', String(tab === button));
    tab.tabIndex = tab === button ? 0 : -1;
  });
}

// The tab step tabs away (round at the ends), shown and given the focus: the arrow keys on a tab.
function switchTabBy(step) {
  const tabs = [...document.querySelectorAll('.tab-btn')];
  const at = tabs.findIndex((tab) => tab.classList.contains('active'));
  const next = tabs[(at + step + tabs.length) % tabs.length];
  next.click();
  next.focus();
}

function cancelSettings() {
  stopPreviewIfPlaying();
  applyCSS(savedSettings);
  hideDialog('settings-modal');
  callApi('on_settings_close', false);
}

function confirmSettings() {
  stopPreviewIfPlaying();
  savedSettings = Object.assign({}, editingSettings);
  // Saved before the close notification: resumed playback must already speak with the new voice and speed.
  callApi('save_settings_dict', savedSettings);
  hideDialog('settings-modal');
  callApi('on_settings_close', true);
}

function previewVoiceAndSpeed() {
  callApi('preview_voice', byId('voice-select').value, parseFloat(byId('rate-slider').value));
}

function toggleVoicePreview() {
  if (isPreviewing) {
    callApi('stop_preview');
    showPreviewState(false);
  } else {
    previewVoiceAndSpeed();
    showPreviewState(true);
  }
}

function playPreview() {
  callApi('stop_preview');
  previewVoiceAndSpeed();
  showPreviewState(true);
}

function stopPreviewIfPlaying() {
  if (isPreviewing) {
    callApi('stop_preview');
    showPreviewState(false);
  }
}

function showPreviewState(flag) {
  isPreviewing = !!flag;
  const button = byId('preview-btn');
  button.innerHTML = isPreviewing ? ICON_STOP : ICON_SPEAKER;
  button.title = tr(isPreviewing ? 'Stop Preview' : 'Preview');
}

function dragPanel(event) {
  if (!isDragging) return;
  const panel = byId('settings-panel');
  panel.style.left = (initLeft + event.clientX - startX) + 'px';
  panel.style.top = (initTop + event.clientY - startY) + 'px';
  fitSettingsPanel();
}

function endDrag() {
  isDragging = false;
  document.removeEventListener('mousemove', dragPanel);
  document.removeEventListener('mouseup', endDrag);
}

byId('drag-header').addEventListener('mousedown', (event) => {
  const box = byId('settings-panel').getBoundingClientRect();
  isDragging = true;
  startX = event.clientX;
  startY = event.clientY;
  initLeft = box.left;
  initTop = box.top;
  document.addEventListener('mousemove', dragPanel);
  document.addEventListener('mouseup', endDrag);
});
