/*
 * The export: the dialog that sets the audiobook's title, author and cover before it starts, and the overlay
 * that shows its progress and can cancel it.
 *
 * Provides: confirmExport(), closeExportSetup(), cancelExport(), showExportFormat(), and the handlers the
 * dialog's markup names; and for the native calls openExportSetup, showCoverPreview, showProgressOverlay,
 * showExportPercent.
 * Uses: byId, callApi (bridge); tr, formatPercent, formatCount (text); showDialog, hideDialog (dialogs).
 */

function openExportSetup(d) {
  byId('exp-title').value = d.title;
  byId('exp-author').value = d.author;
  byId('cover-preview').src = d.cover_src;
  const nav = byId('cover-nav');
  if (d.has_images) {
    nav.style.display = 'flex';
    byId('cover-idx-lbl').textContent = formatCount(d.image_idx + 1) + '/' + formatCount(d.image_count);
  } else {
    nav.style.display = 'none';
  }
  // The dialog itself takes the focus: a screen reader names it, and a key meant for the book falls on
  // nothing rather than into the title; Tab goes on to its controls.
  showDialog('export-setup-modal', byId('export-setup-panel'));
}

function closeExportSetup() {
  hideDialog('export-setup-modal');
}

function changeCover(direction) {
  callApi('change_export_cover', direction);
}

function selectExternalCover() {
  callApi('select_external_cover');
}

function refreshCover() {
  callApi('regenerate_cover_preview', byId('exp-title').value, byId('exp-author').value);
}

function showCoverPreview(src, position, count) {
  byId('cover-preview').src = src;
  byId('cover-idx-lbl').textContent = count > 0 ? formatCount(position) + '/' + formatCount(count) : '';
}

/* The heading names the kind in the order the language puts the words ("Export %s", "%s exportieren"); the
   edition's suffix, after the kind in the markup, stays at the end. */
const EXPORT_HEADING = (() => {
  const kind = byId('exp-kind');
  const [before, after = ''] = tr('Export %s').split('%s');
  return { before, after, suffix: kind.nextSibling ? kind.nextSibling.nodeValue : '' };
})();

function writeExportHeading(kindText) {
  const kind = byId('exp-kind');
  kind.textContent = kindText;
  kind.previousSibling.nodeValue = EXPORT_HEADING.before;
  if (kind.nextSibling) kind.nextSibling.nodeValue = EXPORT_HEADING.after + EXPORT_HEADING.suffix;
}

/* Subtitles go with the audiobook only: a read-along book carries its timing inside. */
function showExportFormat() {
  const audiobook = byId('exp-format').value === 'm4b';
  writeExportHeading(audiobook ? 'M4B' : tr('Read-along Book'));
  byId('exp-subtitles').disabled = !audiobook;
  byId('exp-subtitles-row').classList.toggle('disabled', !audiobook);
}

function confirmExport() {
  const title = byId('exp-title').value;
  const author = byId('exp-author').value;
  const format = byId('exp-format').value;
  const subtitles = format === 'm4b' && byId('exp-subtitles').checked;
  closeExportSetup();
  callApi('start_export', { title, author, format, subtitles });
}

function showProgressOverlay(flag) {
  if (flag) {
    const cancel = byId('prog-cancel');
    cancel.disabled = false;
    cancel.textContent = tr('Cancel');
    byId('prog-time').textContent = '';
    // The overlay itself, not its Cancel button, so that Space or Enter cancels nothing by chance.
    showDialog('progress-modal', byId('progress-modal'));
  } else {
    hideDialog('progress-modal');
  }
}

function showExportPercent(percent, timeLeft) {
  byId('prog-fill').style.width = percent + '%';
  byId('prog-bar').setAttribute('aria-valuenow', String(percent));
  byId('prog-text').textContent = formatPercent(percent);
  byId('prog-time').textContent = timeLeft || '';
}

/* The export stops after the sentence being spoken and removes its unfinished file;
   the native side then hides the overlay. */
function cancelExport() {
  const cancel = byId('prog-cancel');
  cancel.disabled = true;
  cancel.textContent = tr('Cancelling…');
  callApi('cancel_export');
}

writeExportHeading(byId('exp-kind').textContent);
