/*
 * The sleep timer: its menu above the control bar, its button, and the time left on the status tab above the
 * bar. What the timer does is the native side's: the page sends the choice and shows what it is told.
 *
 * Provides: toggleSleepMenu(), openSleepMenu(), closeSleepMenu(), chooseSleepTimer(choice); and for the
 * native calls showSleepTimer.
 * Uses: byId, isShown, callApi (bridge); tr (text); showDialog, hideDialog (dialogs); bookShown (reading view).
 */

// The menu's choice last made: null (off), 'chapter_end' or a number of minutes, as set_sleep_timer takes it.
let sleepChoice = null;
// The timer as last told, and when a running countdown reaches zero (performance.now() time).
let sleepState = { kind: 'off', secondsLeft: 0, counting: false };
let sleepEndsAt = 0;
let sleepTicker = 0;

function sleepChoiceKey(choice) {
  return choice === null ? 'off' : String(choice);
}

function openSleepMenu() {
  if (!bookShown()) return;
  const items = [...byId('sleep-list').children];
  items.forEach((item) => {
    const current = item.dataset.choice === sleepChoiceKey(sleepChoice);
    item.classList.toggle('current', current);
    if (current) item.setAttribute('aria-current', 'true'); else item.removeAttribute('aria-current');
  });
  showDialog('sleep-modal', items.find((item) => item.classList.contains('current')) || items[0]);
}

function closeSleepMenu() {
  hideDialog('sleep-modal');
}

function toggleSleepMenu() {
  if (isShown('sleep-modal')) closeSleepMenu(); else openSleepMenu();
}

function chooseSleepTimer(choice) {
  closeSleepMenu();
  sleepChoice = choice;
  callApi('set_sleep_timer', choice);
}

// m:ss, minutes unbounded: "60:00", "4:05", "0:00".
function formatSleepLeft(seconds) {
  const s = Math.max(0, Math.ceil(seconds));
  return Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
}

function renderSleepLeft() {
  const { kind, counting } = sleepState;
  let text = '';
  if (kind === 'chapter_end') {
    text = tr('End of chapter');
  } else if (kind === 'timed') {
    text = formatSleepLeft(counting ? (sleepEndsAt - performance.now()) / 1000 : sleepState.secondsLeft);
  }
  byId('sleep-left').textContent = text;
}

// { kind: 'off' | 'chapter_end' | 'timed', seconds_left, counting }. A running countdown is kept by the page
// between the native side's reports; it shows 0:00 from when it runs out until the sentence being read has
// ended and the native side reports the timer off.
function showSleepTimer(state) {
  const kind = state && (state.kind === 'timed' || state.kind === 'chapter_end') ? state.kind : 'off';
  const secondsLeft = Number.isFinite(state && state.seconds_left) ? Math.max(0, state.seconds_left) : 0;
  sleepState = { kind, secondsLeft, counting: kind === 'timed' && !!state.counting };
  if (kind === 'off') sleepChoice = null;
  sleepEndsAt = performance.now() + secondsLeft * 1000;
  clearInterval(sleepTicker);
  sleepTicker = sleepState.counting ? setInterval(renderSleepLeft, 250) : 0;
  byId('status-sleep').hidden = kind === 'off';
  byId('sleep-btn').classList.toggle('armed', kind !== 'off');
  renderSleepLeft();
}
