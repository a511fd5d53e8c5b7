// Dialogs marked aria-modal hold the keyboard and the pointer while shown: the rest of the page is inert,
// Tab and Shift+Tab go round the dialog drawn on top, and closing it gives the focus back to where it was
// when it opened. The dialog shown last is drawn on top, whatever layer its kind has: one opened from a
// dialog (the palette's "Nouveau message" over the settings, a send taken back) is the one the user asked
// for, and under the other it would take keys it cannot show. Every dialog is shown and hidden through
// `showDialog`, at once, so that a focus given back never lands on a part of the page still inert. The
// command palette handles its own focus: it is never made inert and, while it is open, the keys are its own.

const COMMAND_PALETTE_ID = 'zx-command-palette';
const TAB_STOPS = 'a[href], button, input:not([type="hidden"]), select, textarea, iframe, summary, [tabindex], ' +
  '[contenteditable]';

// The element focused when each shown dialog opened, keyed by its backdrop.
const focusBeforeDialog = new Map();

// The shown dialogs in the order they were shown, the last on top.
const shownDialogs = [];

// What the user types into, so that keys typed right after an opening land in the dialog's field rather
// than on a button that Space or Return would press.
const TYPING_FIELDS = 'input[type="text"], input[type="search"], input[type="email"], input[type="password"], ' +
  'input[type="url"], input[type="tel"], input[type="number"], input:not([type]), select, textarea, ' +
  '[contenteditable="true"]';

// The toasts are drawn over every dialog and tell what its actions did: inert, they would go silent.
function staysLiveBesideDialogs(node) {
  return node.id === COMMAND_PALETTE_ID || node.classList.contains('toast');
}

function dialogBackdrops() {
  const backdrops = [];
  for (const dialog of document.querySelectorAll('[role="dialog"][aria-modal="true"]')) {
    const backdrop = dialog.parentElement;
    if (backdrop && backdrop.parentElement === document.body && !staysLiveBesideDialogs(backdrop)) {
      backdrops.push(backdrop);
    }
  }
  return backdrops;
}

function stackLevel(node) {
  const level = Number.parseInt(window.getComputedStyle(node).zIndex, 10);
  return Number.isFinite(level) ? level : 0;
}

// The dialog drawn on top: the highest layer, then the latest in the page among dialogs of one layer.
function topDialog() {
  const shown = dialogBackdrops().filter((backdrop) => !backdrop.hidden);
  let top = null;
  for (const backdrop of shown) {
    if (!top || stackLevel(backdrop) >= stackLevel(top)) top = backdrop;
  }
  return top;
}

// Worked out afresh from the page each time: the page's parts are made inert only here.
function holdPageBehind(top) {
  for (const node of document.body.children) {
    const inert = !!top && node !== top && !staysLiveBesideDialogs(node);
    if (node.inert !== inert) node.inert = inert;
  }
}

function canTakeFocus(node) {
  return !!node && typeof node.focus === 'function' && node.isConnected && node.closest('[inert]') === null &&
    node.getClientRects().length > 0;
}

function tabStopsIn(container) {
  return [...container.querySelectorAll(TAB_STOPS)].filter((node) =>
    !node.disabled && node.tabIndex >= 0 && node.getClientRects().length > 0 &&
    window.getComputedStyle(node).visibility !== 'hidden');
}

// Only a focus left in the dialog that goes (or nowhere) is given back: one moved on elsewhere stays.
function giveFocusBack(backdrop) {
  const before = focusBeforeDialog.get(backdrop);
  focusBeforeDialog.delete(backdrop);
  const active = document.activeElement;
  if (active && active !== document.body && !backdrop.contains(active)) return;
  const top = topDialog();
  if (canTakeFocus(before) && (!top || top.contains(before))) {
    before.focus();
  } else if (top) {
    tabStopsIn(top)[0]?.focus();
  }
}

// Each shown dialog keeps its kind's layer unless one shown before it is drawn there or higher: it then
// takes the layer just above. The palette and the toasts stay above them all.
function restackDialogs() {
  let below = -Infinity;
  for (const backdrop of shownDialogs) {
    backdrop.style.zIndex = '';
    const own = stackLevel(backdrop);
    const level = Math.max(own, below + 1);
    if (level !== own) backdrop.style.zIndex = String(level);
    below = level;
  }
}

function takeOutOfStack(backdrop) {
  const at = shownDialogs.indexOf(backdrop);
  if (at >= 0) shownDialogs.splice(at, 1);
  backdrop.style.zIndex = '';
}

// Showing a dialog already shown under another brings it to the top, as a new opening would, and where
// the focus is now is where it goes back when it closes.
function showDialog(backdrop, shown) {
  if (!backdrop) return;
  const raising = shown && !backdrop.hidden && topDialog() !== backdrop;
  if (shown === !backdrop.hidden && !raising) return;
  if (shown) focusBeforeDialog.set(backdrop, document.activeElement);
  takeOutOfStack(backdrop);
  if (shown) shownDialogs.push(backdrop);
  backdrop.hidden = !shown;
  restackDialogs();
  holdPageBehind(topDialog());
  if (!shown) giveFocusBack(backdrop);
}

// An opening puts the focus on the dialog's first field, or on its first control when it has none.
function focusFirstFieldOf(backdrop) {
  const stops = tabStopsIn(backdrop);
  const first = stops.find((node) => node.matches(TYPING_FIELDS)) || stops[0];
  if (first) first.focus();
}

// WebKitGTK reports Shift+Tab (the back-tab key) as "Unidentified", with the code of Tab.
function isTabKey(event) {
  return event.key === 'Tab' || (event.key === 'Unidentified' && event.code === 'Tab');
}

function paletteIsOpen() {
  const palette = byId(COMMAND_PALETTE_ID);
  return !!palette && !palette.hidden;
}

// The dialog the page's keys act on: the one on top, and none while the palette is drawn over them all,
// so that a key meant for the palette never reaches a dialog the user cannot see.
function dialogTakingKeys() {
  return paletteIsOpen() ? null : topDialog();
}

// A focus left outside the open palette (a click on its frame) is brought back to its field, never into
// the dialog hidden under it.
function keepTabInPalette(event) {
  if (byId(COMMAND_PALETTE_ID).contains(event.target)) return;
  event.preventDefault();
  byId('zx-palette-input')?.focus();
}

function keepTabInTopDialog(event) {
  if (!isTabKey(event) || event.defaultPrevented || event.ctrlKey || event.altKey || event.metaKey) return;
  if (paletteIsOpen()) {
    keepTabInPalette(event);
    return;
  }
  const top = topDialog();
  if (!top) return;
  event.preventDefault();
  const stops = tabStopsIn(top);
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement);
  const step = event.shiftKey ? -1 : 1;
  const next = at < 0 ? (step > 0 ? 0 : stops.length - 1) : (at + step + stops.length) % stops.length;
  stops[next].focus();
}

whenBinding(() => {
  document.addEventListener('keydown', keepTabInTopDialog);
});
