// The small services every part of the page uses: the road to the core, the text of a failure, the status
// toast, dialogs, the mobile panes, the list density and the lookups of accounts and folders.

const BRIDGE_MISSING = 'Bridge ZerbanixIPC non chargé.';
const OVERLAY_IDS = ['composer-backdrop', 'account-backdrop', 'contacts-backdrop', 'rules-sigs-backdrop',
  'settings-backdrop', 'folder-backdrop', 'shortcuts-backdrop', 'zx-command-palette'];

function byId(id) {
  return document.getElementById(id);
}

// The page builds its elements this way only, never from markup text.
function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function replaceChildrenOf(container, children) {
  if (container) container.replaceChildren(...children);
}

// Each region's file registers the binding of its own controls here, so that adding a region touches no
// other file; `bindEvents` runs them once at the start, in file order.
const regionBinders = [];

function whenBinding(bind) {
  regionBinders.push(bind);
}

function ipcInvoke(cmd, args) {
  const bridge = window.ZerbanixIPC;
  if (!bridge || typeof bridge.invoke !== 'function') return Promise.reject(new Error(BRIDGE_MISSING));
  return bridge.invoke(cmd, args === null || args === undefined ? {} : args);
}

function ipcListen(eventName, cb) {
  const bridge = window.ZerbanixIPC;
  if (!bridge || typeof bridge.listen !== 'function') return Promise.resolve(function unlisten() {});
  return bridge.listen(eventName, cb);
}

// The page's answer before its window or the program ends: `handler` answers, or promises, false to keep
// the window. The shell asks only while the page says (ipcHoldsBeforeEnd) it holds something to keep.
function ipcBeforeEnd(handler) {
  const bridge = window.ZerbanixIPC;
  if (bridge && typeof bridge.beforeEnd === 'function') bridge.beforeEnd(handler);
}

function ipcHoldsBeforeEnd(holds) {
  const bridge = window.ZerbanixIPC;
  if (bridge && typeof bridge.holdsBeforeEnd === 'function') bridge.holdsBeforeEnd(holds);
}

function extractErrorText(err) {
  if (err === null || err === undefined) return 'Erreur inattendue.';
  if (typeof err === 'string') return err;
  if (typeof err.message_fr === 'string' && err.message_fr !== '') return err.message_fr;
  if (typeof err.message === 'string' && err.message !== '') return err.message;
  try {
    const json = JSON.stringify(err);
    if (typeof json === 'string') return json;
  } catch (unserialisable) {
    // falls through to the generic text
  }
  return 'Erreur de communication avec le moteur local.';
}

// A failed action is told as its French prefix, " : " and the core's sentence.
function showFailure(prefix, err) {
  showToast(prefix + ' : ' + extractErrorText(err));
}

let toastTimer = null;

function showToast(message) {
  const toast = byId('status-toast');
  if (!toast) return;
  toast.textContent = message === null || message === undefined ? '' : String(message);
  toast.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toast.hidden = true;
  }, TOAST_MS);
}

// A hidden dialog keeps the scroll of its panes: each opening shows it from its top again, as new.
function scrollPanesToTop(container) {
  for (const pane of [container, ...container.querySelectorAll('*')]) {
    if (pane.scrollTop !== 0) pane.scrollTop = 0;
  }
}

function toggleModal(id, open) {
  const backdrop = byId(id);
  if (!backdrop) return;
  const opening = open === undefined ? backdrop.hidden : !!open;
  showDialog(backdrop, opening);
  if (!opening) return;
  scrollPanesToTop(backdrop);
  focusFirstFieldOf(backdrop);
}

function isOverlayOpen() {
  return OVERLAY_IDS.some((id) => {
    const el = byId(id);
    return !!el && !el.hidden;
  });
}

function setMobilePane(pane) {
  document.body.setAttribute('data-mobile-pane', pane);
  for (const tab of document.querySelectorAll('.mobile-tab')) {
    tab.setAttribute('aria-pressed', tab.getAttribute('data-mobile-target') === pane ? 'true' : 'false');
  }
}

function applyDensity(mode, persist) {
  const density = mode === 'compact' ? 'compact' : 'comfortable';
  state.settings.density = density;
  document.body.classList.toggle('density-compact', density === 'compact');
  for (const [id, value] of [['density-comfortable', 'comfortable'], ['density-compact', 'compact']]) {
    const button = byId(id);
    if (button) button.setAttribute('aria-pressed', density === value ? 'true' : 'false');
  }
  if (persist) ipcInvoke('mail_update_settings', { patch: { density } }).catch(() => {});
  renderMessageList();
}

const PLACEHOLDER_ACCOUNT = Object.freeze({ id: '', email: '', display_name: '', badge_color: '#123A63', provider_id: 'imap' });

function findAccount(accountId) {
  return state.accounts.find((account) => account.id === accountId) || state.accounts[0] || PLACEHOLDER_ACCOUNT;
}

function findFolder(folderId) {
  return state.folders.find((folder) => folder.id === folderId) || null;
}

function switchAppMode(showWorkspace) {
  const workspace = !!showWorkspace;
  byId('onboarding-screen').hidden = workspace;
  byId('workspace-shell').hidden = !workspace;
  byId('demo-banner').hidden = !(workspace && state.demoMode);
  document.body.setAttribute('data-mode', workspace ? (state.demoMode ? 'demo' : 'workspace') : 'onboarding');
}
