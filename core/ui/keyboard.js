/*
 * The keyboard: Escape and Enter for the open dialog, the command keys (Ctrl+O, Ctrl+E, Ctrl+, and F1) and the
 * keys of the reading view, each where no dialog or control has a better claim to it. Tab stays inside an
 * open dialog; the arrows move through the settings tabs and through the chapter and sleep timer lists.
 *
 * Provides: nothing; it listens for keydown on the document.
 * Uses: byId, isShown, callApi (bridge); trapTab, focusCameFromPointer (dialogs); bookShown, togglePlay, skip, skipChapter,
 * updateChunkWindow (reading view); closeChapters (chapters); toggleSleepMenu, closeSleepMenu (sleep timer);
 * openSettings, cancelSettings, confirmSettings, switchTabBy (settings); confirmExport, closeExportSetup,
 * cancelExport (export).
 */

// Overlays in the order in which they take the keyboard: the topmost first.
const DIALOGS = ['progress-modal', 'export-setup-modal', 'settings-modal', 'chapters-modal', 'sleep-modal'];
// Panels that a command key closes before it acts, and in which the reading keys do nothing.
const PANELS = ['chapters-modal', 'sleep-modal'];

function openDialog() {
  return DIALOGS.find(isShown) || null;
}

// Escape: what the dialog's Cancel does.
const CANCEL_DIALOG = {
  'export-setup-modal': () => closeExportSetup(),
  'settings-modal': () => cancelSettings(),
  'chapters-modal': () => closeChapters(),
  'sleep-modal': () => closeSleepMenu(),
};

// Enter: what the dialog's confirming button does. A text field's edit is committed first (its change
// event, as leaving the field commits it), so the export sees the edited title and author.
const CONFIRM_DIALOG = {
  'export-setup-modal': (target) => {
    if (target instanceof HTMLInputElement) target.blur();
    confirmExport();
  },
  'settings-modal': () => confirmSettings(),
};

function scrollViewer(how) {
  const viewer = byId('viewer');
  if (how === 'home') {
    viewer.scrollTop = 0;
  } else if (how === 'end') {
    // The chunks at the end get their real heights only when built, so the end is sought twice.
    viewer.scrollTop = viewer.scrollHeight;
    updateChunkWindow();
    viewer.scrollTop = viewer.scrollHeight;
  } else {
    const line = parseFloat(getComputedStyle(viewer).lineHeight) || 30;
    viewer.scrollBy(0, how * Math.max(line, viewer.clientHeight - 2 * line));
  }
}

// Keys that work wherever the focus is (unless a dialog blocks them), with or without a dialog open.
const COMMAND_KEYS = {
  'Ctrl+o': () => callApi('open_file_dialog'),
  'Ctrl+e': () => { if (bookShown()) callApi('prepare_export_dialog'); },
  'Ctrl+,': () => { if (!isShown('settings-modal')) openSettings(); },
  'F1': () => callApi('open_manual'),
};

// Keys of the reading view.
const READING_KEYS = {
  ' ': () => togglePlay(),
  'ArrowLeft': () => skip(-1),
  'ArrowRight': () => skip(1),
  'Ctrl+ArrowLeft': () => skipChapter(-1),
  'Ctrl+ArrowRight': () => skipChapter(1),
  't': () => toggleSleepMenu(),
  'PageUp': () => scrollViewer(-1),
  'PageDown': () => scrollViewer(1),
  'Home': () => scrollViewer('home'),
  'End': () => scrollViewer('end'),
};

// The lists whose items the arrow keys, Home and End move between: the items of each open panel.
const LISTS = {
  'sleep-modal': () => [...byId('sleep-list').children],
  'chapters-modal': () => [...byId('chapter-list').querySelectorAll('.chapter-item')],
};

function moveInList(items, name) {
  const at = items.indexOf(document.activeElement);
  let next;
  if (name === 'Home') next = 0;
  else if (name === 'End') next = items.length - 1;
  else {
    const step = name === 'ArrowDown' ? 1 : -1;
    next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  }
  if (items[next]) {
    items[next].focus();
    items[next].scrollIntoView({ block: 'nearest' });
  }
}

function keyName(event) {
  const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
  return (event.ctrlKey || event.metaKey ? 'Ctrl+' : '') + (event.altKey ? 'Alt+' : '') + key;
}

// A control that uses the key itself: text fields, lists and sliders take arrows and Space; a button
// reached with the keyboard takes Space and Enter (one last clicked leaves them to the dialog and the book).
// Enter in a one-line field or on a slider confirms.
function keyBelongsToControl(target, key) {
  if (!(target instanceof Element)) return false;
  if (target.matches('button')) return (key === ' ' || key === 'Enter') && !focusCameFromPointer(target);
  if (key === 'Enter') return target.matches('textarea, [contenteditable]');
  return target.matches('input, textarea, select, [contenteditable]');
}

document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.isComposing) return;
  const dialog = openDialog();
  const name = keyName(event);
  if (dialog && event.key === 'Tab' && !event.ctrlKey && !event.altKey && !event.metaKey) {
    trapTab(event, dialog);
    return;
  }
  if (dialog === 'progress-modal') {
    // Only Escape reaches the export's overlay: it cancels, as its button does.
    if (name === 'Escape' && !byId('prog-cancel').disabled) {
      event.preventDefault();
      cancelExport();
    }
    return;
  }
  if (name === 'Escape') {
    if (dialog) {
      CANCEL_DIALOG[dialog]();
      event.preventDefault();
    }
    return;
  }
  if (name === 'Enter' && dialog) {
    if (CONFIRM_DIALOG[dialog] && !keyBelongsToControl(event.target, 'Enter')) {
      event.preventDefault();
      CONFIRM_DIALOG[dialog](event.target);
    }
    return;
  }
  const command = COMMAND_KEYS[name];
  if (command) {
    if (dialog === 'export-setup-modal') return;
    event.preventDefault();
    if (PANELS.includes(dialog)) CANCEL_DIALOG[dialog]();
    command();
    return;
  }
  if (LISTS[dialog] && ['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(name)) {
    // A panel's choices are a list: the arrows move between them, round at the ends.
    event.preventDefault();
    moveInList(LISTS[dialog](), name);
    return;
  }
  if (dialog === 'settings-modal' && event.target instanceof Element && event.target.matches('[role="tab"]')
      && (name === 'ArrowLeft' || name === 'ArrowRight')) {
    event.preventDefault();
    switchTabBy(name === 'ArrowRight' ? 1 : -1);
    return;
  }
  if (dialog === 'sleep-modal' && name === 't') {
    event.preventDefault();
    closeSleepMenu();
    return;
  }
  const reading = READING_KEYS[name];
  if (!reading || dialog === 'export-setup-modal' || PANELS.includes(dialog)) return;
  if (keyBelongsToControl(event.target, name)) return;
  if (event.target instanceof Element && event.target.closest('.modal-panel')) return;
  event.preventDefault();
  reading();
});
