// The page's controls that stay on screen whatever the view, and the one keyboard handler of the page.
// Each region binds its own controls in its own file through `whenBinding`; the command palette binds
// Ctrl+K by itself, after this handler, and both see every key but those the palette's own controls take.

// Escape closes the dialog on top when it is one of these, or the composer (its link bar first).
const ESCAPE_DIALOG_IDS = ['shortcuts-backdrop', 'folder-backdrop', 'settings-backdrop', 'rules-sigs-backdrop',
  'contacts-backdrop', 'account-backdrop'];

function withShownMessage(act) {
  const record = state.selectedDetail;
  if (record && !record.is_outbox) act(record);
}

function focusSearch() {
  const input = byId('search-input');
  if (!input) return;
  input.focus();
  input.select();
}

const SINGLE_KEY_ACTIONS = Object.freeze({
  j: () => moveSelection(1),
  k: () => moveSelection(-1),
  c: () => openComposer(null),
  r: () => replyAction('reply'),
  a: () => replyAction('reply-all'),
  f: () => replyAction('forward'),
  e: () => withShownMessage((record) => archiveMessages([record.id])),
  s: () => withShownMessage((record) => toggleStarMessages([record.id], !record.is_starred)),
  u: () => withShownMessage((record) => markReadMessages([record.id], !!record.is_unread)),
  t: () => withShownMessage((record) => sendMessageToKelvo(record.id, null)),
  '/': focusSearch,
});

// Typing in a field is never taken for a shortcut; a field left focused inside a hidden dialog is not
// being typed in.
function isTypingTarget(target) {
  if (!target || typeof target.closest !== 'function') return false;
  const field = target.matches('input, textarea, select') || target.isContentEditable;
  return field && target.closest('[hidden]') === null;
}

// Only the dialog on top takes the key: one below it is not what the user sees. Under the open palette
// none does: Escape there closes the palette alone.
function handleEscape(event) {
  const top = dialogTakingKeys();
  const linkBar = byId('link-inline-bar');
  let close = null;
  if (top && top.id === 'composer-backdrop') {
    close = linkBar && !linkBar.hidden ? () => {
      linkBar.hidden = true;
    } : closeComposer;
  } else if (top && ESCAPE_DIALOG_IDS.includes(top.id)) {
    close = () => toggleModal(top.id, false);
  }
  if (!close) return false;
  event.preventDefault();
  close();
  return true;
}

// Ctrl+Enter sends only a composer on top: one under another dialog or the palette is not what the user
// is looking at. Elsewhere it presses no button: a second press coming as the send closes the drawer lands
// on the control the focus went back to ("Nouveau message", "Modifier le brouillon"), which would open a
// composer again as if the message had not left.
function handleModifiedKey(event, composerOnTop) {
  if (event.key === 'Enter' && (composerOnTop || !isTypingTarget(event.target))) {
    event.preventDefault();
    if (composerOnTop) sendComposerMessage();
  } else if (event.shiftKey && event.key.toLowerCase() === 'r' && hasAccounts() && !isOverlayOpen()) {
    event.preventDefault();
    triggerSyncNow();
  }
}

// "?" opens the help over whatever is shown and closes it when it is on top. Under the open palette it does
// nothing, nor while another dialog covers the help: the key would act on what the user cannot see.
function toggleShortcutsByKey(event) {
  if (paletteIsOpen()) return;
  const help = byId('shortcuts-backdrop');
  if (!help || (!help.hidden && dialogTakingKeys() !== help)) return;
  event.preventDefault();
  toggleModal('shortcuts-backdrop');
}

function onPageKeydown(event) {
  if (typeof event.key !== 'string') return;
  if (event.ctrlKey || event.metaKey) {
    handleModifiedKey(event, dialogTakingKeys()?.id === 'composer-backdrop');
    return;
  }
  if (event.altKey) return;
  if (event.key === 'Escape' && handleEscape(event)) return;
  if (!hasAccounts() || isTypingTarget(event.target)) return;
  if (event.key === '?') {
    toggleShortcutsByKey(event);
    return;
  }
  if (isOverlayOpen()) return;
  const key = event.key.toLowerCase();
  if (!Object.prototype.hasOwnProperty.call(SINGLE_KEY_ACTIONS, key)) return;
  event.preventDefault();
  SINGLE_KEY_ACTIONS[key]();
}

function bindMobileTabs() {
  for (const tab of document.querySelectorAll('.mobile-tab')) {
    tab.addEventListener('click', () => setMobilePane(tab.getAttribute('data-mobile-target')));
  }
}

function bindEvents() {
  for (const button of document.querySelectorAll('[data-density]')) {
    button.addEventListener('click', () => applyDensity(button.getAttribute('data-density'), true));
  }
  bindMobileTabs();
  bindModeChanges();
  for (const bind of regionBinders) bind();
  document.addEventListener('keydown', onPageKeydown);
}
