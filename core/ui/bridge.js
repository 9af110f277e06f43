/*
 * The bridge: how the page reaches the native side, its start-up, and the two lookups every module uses.
 *
 * Provides: byId(id), isShown(id), callApi(method, ...args).
 *
 * The host installs, before or after this script runs, window.owlore = { api: {...} } with one function for
 * each method of Api's dispatch table (core/api/api.cpp; Api::page_methods() names them, api.h says what
 * each does), and the page calls no other. Each takes its arguments by position (JSON values: null,
 * numbers, text, booleans, objects), hands them to the native side and returns at once; the page never uses
 * what it returns. The object must be fully callable from the moment window.owlore.api exists. Once it is in
 * place the host raises
 *   window.dispatchEvent(new Event('owloreready'))
 * once per page load. The page calls init_app exactly once: at once when this script finds the object
 * already installed, otherwise on that event.
 *
 * The splash covers the page for a fixed time after load, then fades out.
 */

function byId(id) {
  return document.getElementById(id);
}

// Whether a dialog or overlay is open: the page opens each by setting its display to flex.
function isShown(id) {
  return byId(id).style.display === 'flex';
}

// Fire and forget: a missing bridge or a failing call must never stop the page.
function callApi(method, ...args) {
  const api = window.owlore && window.owlore.api;
  if (!api || typeof api[method] !== 'function') return;
  try {
    const result = api[method](...args);
    if (result && typeof result.catch === 'function') result.catch(() => {});
  } catch (e) {
    // The page has no way to report a failed call, and the native side would not want it to.
  }
}

let appStarted = false;

function startApp() {
  if (appStarted || !(window.owlore && window.owlore.api)) return;
  appStarted = true;
  callApi('init_app');
}

window.addEventListener('owloreready', startApp);
startApp();

// The build writes these in from core/ui/page.h, whose kSplashTime is their sum: the native side holds its
// messages back until the splash has gone.
const SPLASH_SHOWN_MS = @SPLASH_SHOWN_MS@;
const SPLASH_FADE_MS = @SPLASH_FADE_MS@;

// The splash keeps a fixed time on screen: the native side's start-up is not waited for.
window.addEventListener('load', () => {
  setTimeout(() => {
    const splash = byId('splash-screen');
    if (!splash) return;
    splash.style.opacity = '0';
    setTimeout(() => { splash.style.display = 'none'; }, SPLASH_FADE_MS);
  }, SPLASH_SHOWN_MS);
});
