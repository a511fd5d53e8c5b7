// The core's "mail:" events. Listeners are registered once at start and never removed; with no account
// (onboarding) the events that would load the workspace do nothing.

function payloadOf(event) {
  return event && event.payload && typeof event.payload === 'object' ? event.payload : {};
}

function hasAccounts() {
  return state.accounts.length > 0;
}

function onNewMessages(event) {
  const raw = payloadOf(event).count;
  const count = typeof raw === 'number' && Number.isFinite(raw) && raw !== 0 ? raw : 1;
  showToast(count === 1 ? '1 nouveau message reçu.' : count + ' nouveaux messages reçus.');
  if (hasAccounts()) refreshFoldersAndCounts().then(() => loadCurrentList(true));
}

// Whether the list shown can hold messages of the account: a view of all accounts, or one of its own.
function listShowsAccount(accountId) {
  if (state.view === 'outbox') return false;
  if (state.view === 'account') return state.activeAccountId === accountId;
  if (state.view === 'folder') {
    const folder = findFolder(state.activeFolderId);
    return !folder || folder.account_id === accountId;
  }
  return true;
}

// A synchronisation stored, moved or removed messages without announcing them (mail that came while
// the connection was down, a rule's filing followed): the list shows them without a toast. The counts
// come with the "mail:folder-counts" that goes with it.
function onMessagesChanged(event) {
  if (!hasAccounts()) return;
  const accountId = payloadOf(event).account_id;
  if (typeof accountId !== 'string' || listShowsAccount(accountId)) loadCurrentList(true);
}

const SYNC_FOOTER_STATES = Object.freeze({
  syncing: ['syncing', 'Synchronisation en cours...'],
  offline: ['offline', 'Mode hors-ligne'],
});

function onSyncStatus(event) {
  const payload = payloadOf(event);
  if (payload.account_id && payload.status) {
    const account = state.accounts.find((a) => a.id === payload.account_id);
    if (account) {
      account.sync_status = payload.status;
      account.last_error_fr = payload.error_fr === undefined ? null : payload.error_fr;
    }
  }
  const status = payload.status;
  if (Object.prototype.hasOwnProperty.call(SYNC_FOOTER_STATES, status)) {
    [state.syncBannerState, state.syncStatusText] = SYNC_FOOTER_STATES[status];
  } else if (status === 'error' || status === 'reauth_required') {
    state.syncBannerState = 'error';
    const fallback = status === 'reauth_required' ? 'Reconnexion requise' : 'Erreur de synchronisation';
    state.syncStatusText = payload.error_fr || fallback;
  } else {
    state.syncBannerState = 'ok';
    state.syncStatusText = 'Connecté en continu';
    if (payload.last_sync_at !== null && payload.last_sync_at !== undefined) state.lastSyncAt = payload.last_sync_at;
  }
  renderSyncFooter();
  followChangesWaiting(payload);
  followAccountsFromFirstStart();
}

function showsSentFolder() {
  if (state.view === 'sent') return true;
  const folder = state.view === 'folder' ? findFolder(state.activeFolderId) : null;
  return !!folder && folder.special_use === 'sent';
}

// An event without an item follows a finished send (or an item taken off the queue). The copy of a sent
// message is in the sent folder by then; its count comes only with the "mail:folder-counts" that follows.
// The event's count of waiting items is all the sidebar needs, whatever the list shows (an outbox view
// with a search typed lists no outbox); the outbox shown is read again for its rows.
function onOutboxUpdated(event) {
  if (!hasAccounts()) return;
  const payload = payloadOf(event);
  const sendFinished = !payload.item;
  if (typeof payload.pending_count === 'number') {
    noteOutboxQueued(payload.pending_count);
  } else if (state.view !== 'outbox') {
    refreshOutbox();
  }
  refreshFoldersAndCounts().then(() => {
    if (state.view === 'outbox' || (sendFinished && showsSentFolder())) loadCurrentList(true);
  });
}

function onOAuthResult(event) {
  const payload = payloadOf(event);
  if (payload.ok !== true) {
    showToast('Connexion OAuth2 interrompue : ' + (payload.error_fr || 'erreur inconnue.'));
    return;
  }
  toggleModal('account-backdrop', false);
  showToast('Compte OAuth2 connecté : ' + (payload.email || ''));
  state.demoMode = false;
  ipcInvoke('mail_list_accounts', {})
    .then((accounts) => {
      state.accounts = asList(accounts);
      if (hasAccounts()) loadWorkspaceData();
    })
    .catch(() => {});
}

function textOr(value) {
  return value === null || value === undefined ? '' : String(value);
}

// A link the program was started with, or one handed over while the page loads, comes before the first
// account listing has answered: it waits for that answer, or "no account" would be said of every link.
let accountsKnown = false;
const linksBeforeAccounts = [];

function accountsAreKnown() {
  accountsKnown = true;
  for (const payload of linksBeforeAccounts.splice(0)) openMailtoRequest(payload);
}

function onMailtoOpen(event) {
  if (accountsKnown) openMailtoRequest(payloadOf(event));
  else linksBeforeAccounts.push(payloadOf(event));
}

function openMailtoRequest(payload) {
  if (!hasAccounts()) {
    showToast('Connectez un compte pour répondre au lien mailto.');
    return;
  }
  openComposer({
    title: 'Nouveau message',
    to: textOr(payload.to),
    cc: textOr(payload.cc),
    bcc: textOr(payload.bcc),
    subject: textOr(payload.subject),
    bodyText: textOr(payload.body),
  });
}

function onNotificationClicked(event) {
  const messageId = payloadOf(event).message_id;
  if (messageId) selectMessage(messageId, { markRead: true, mobileSwitch: true });
}

function subscribeRealtimeEvents() {
  const listeners = [
    ['mail:new-messages', onNewMessages],
    ['mail:messages-changed', onMessagesChanged],
    ['mail:sync-status', onSyncStatus],
    ['mail:sync-state', onSyncStatus],
    ['mail:tray-sync-request', () => hasAccounts() && triggerSyncNow()],
    ['mail:folder-counts', () => (hasAccounts() ? refreshFoldersAndCounts() : followAccountsFromFirstStart())],
    ['mail:outbox-updated', onOutboxUpdated],
    ['mail:oauth-result', onOAuthResult],
    ['mail:mailto-open', onMailtoOpen],
    ['mail:notification-clicked', onNotificationClicked],
  ];
  for (const [name, handler] of listeners) ipcListen(name, handler).catch(() => {});
}
