/*
 * Dialogs and the keyboard focus: every dialog and menu opens through showDialog and closes through
 * hideDialog, so that for a keyboard or screen reader user each one takes the focus when it opens, keeps it
 * while it is open (Tab and Shift+Tab go round inside it) and hands it back to where it was when it closes.
 *
 * Provides: showDialog(id, focusTarget), hideDialog(id), focusablesIn(element), trapTab(event, dialogId),
 * focusCameFromPointer(element).
 * Uses: byId, isShown (bridge).
 */

// The element that had the focus before each open dialog opened, by the dialog's id, and whether a mouse
// press had given it the focus.
const focusBefore = new Map();

// The element that a mouse press gave the focus, until the focus moves on. Chromium counts any key pressed
// on an element as making its focus visible, so :focus-visible cannot tell a button reached with the
// keyboard from one last clicked.
let pointerDown = false;
let focusedByPointer = null;
document.addEventListener('mousedown', () => { pointerDown = true; }, true);
document.addEventListener('mouseup', () => { pointerDown = false; }, true);
document.addEventListener('focusin', (event) => { focusedByPointer = pointerDown ? event.target : null; }, true);

// Whether element has the focus from a mouse press rather than from the keyboard.
function focusCameFromPointer(element) {
  return element === focusedByPointer;
}

const FOCUSABLE = 'button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])';

// The elements of element that Tab reaches, in order: enabled, shown and not taken out of the tab order.
function focusablesIn(element) {
  return [...element.querySelectorAll(FOCUSABLE)].filter((el) => !el.disabled && el.getClientRects().length > 0
    && el.tabIndex >= 0);
}

// Shows the overlay id and moves the focus into it: to focusTarget when given, else to its first control.
function showDialog(id, focusTarget) {
  const overlay = byId(id);
  if (!isShown(id)) {
    const active = document.activeElement;
    focusBefore.set(id, active && active !== document.body
      ? { element: active, byPointer: focusCameFromPointer(active) } : null);
  }
  overlay.style.display = 'flex';
  const target = focusTarget || focusablesIn(overlay)[0];
  if (target) target.focus();
}

// Hides the overlay id and gives the focus back to what had it, if the focus was inside the dialog (or
// nowhere) and that element can still take it; else to the book, so that the reading keys go on working.
function hideDialog(id) {
  const overlay = byId(id);
  const wasShown = isShown(id);
  overlay.style.display = 'none';
  if (!wasShown) return;
  const before = focusBefore.get(id);
  focusBefore.delete(id);
  const active = document.activeElement;
  if (active && active !== document.body && !overlay.contains(active)) return;
  const element = before && before.element;
  if (element && element.isConnected && !element.disabled && element.getClientRects().length > 0) {
    element.focus();
    // A button clicked to open the dialog gets the focus back as it had it: Space then still plays.
    if (before.byPointer) focusedByPointer = element;
  } else {
    byId('viewer').focus({ preventScroll: true });
  }
}

// Tab and Shift+Tab inside the open dialog go round its controls and never leave it.
function trapTab(event, dialogId) {
  const overlay = byId(dialogId);
  const items = focusablesIn(overlay);
  if (items.length === 0) {
    event.preventDefault();
    return;
  }
  const at = items.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  event.preventDefault();
  items[next].focus();
}
