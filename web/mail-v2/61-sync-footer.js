// The sync footer sums up every account's synchronisation in one dot and one line, and the manual
// synchronisation that the top bar, the palette, the keys and the tray start.

function anyAccountSyncStatus(statuses) {
  return state.accounts.some((account) => statuses.includes(account.sync_status));
}

// What keeps an account's mail from being current, as the account's own status tells it: a sign-in refused
// asks the user to sign in again; any other fault (a folder the server refuses, a filing given up) is named
// in the core's words, with the account's address when there are several. None when every account is well.
function accountProblemText() {
  if (anyAccountSyncStatus(['reauth_required'])) return 'Reconnexion requise';
  const failing = state.accounts.find((account) => account.sync_status === 'error');
  if (!failing) return null;
  const text = failing.last_error_fr || 'Erreur de synchronisation';
  return state.accounts.length > 1 ? failing.email + ' : ' + text : text;
}

// An account the synchronisation cannot reach, told in the words of its failure (the server's own when it
// answered: in maintenance, refusing encryption), with its address when there are several. None when no
// offline account holds words.
function offlineAccountText() {
  const offline = state.accounts.find((account) => account.sync_status === 'offline' && account.last_error_fr);
  if (!offline) return null;
  return state.accounts.length > 1 ? offline.email + ' : ' + offline.last_error_fr : offline.last_error_fr;
}

// Demo data are made up and reach no server: whatever a synchronisation there answers, the footer says so
// rather than tell a connection. An error is told as the accounts' stored statuses tell it, so that the
// failing account is named whichever account's event came last; the last event's own words serve only
// when no account holds the error. An account's stored error shows red even while the page's last event,
// another account's, said otherwise.
function syncFooterLook() {
  if (state.demoMode) return ['dot-amber', 'sync-warn', 'Mode démonstration'];
  if (state.syncing || state.syncBannerState === 'syncing') {
    return ['dot-blue', '', 'Synchronisation en cours...'];
  }
  const problem = accountProblemText();
  if (state.syncBannerState === 'error') {
    return ['dot-red', 'sync-error', problem || state.syncStatusText || 'Erreur de synchronisation'];
  }
  if (problem) return ['dot-red', 'sync-error', problem];
  if (state.syncBannerState === 'offline' || anyAccountSyncStatus(['offline'])) {
    return ['dot-amber', 'sync-warn', offlineAccountText() || 'Mode hors-ligne (cache local)'];
  }
  return ['dot-green', '', state.syncStatusText || 'Connecté en continu'];
}

function syncMetaText() {
  if (state.demoMode) return 'Données fictives, aucune connexion.';
  const n = state.accounts.length;
  const accounts = n === 1 ? '1 compte actif' : n + ' comptes actifs';
  const last = state.lastSyncAt;
  const when = last !== null && last !== undefined && last !== ''
    ? ', MAJ ' + formatListTimestamp(last)
    : ', cache ' + state.settings.sync_window_days + ' j';
  return accounts + when + '.';
}

function renderSyncFooter() {
  const dot = byId('sync-dot');
  const label = byId('sync-status-label');
  const meta = byId('sync-meta');
  if (!dot || !label || !meta) return;
  const [dotClass, badgeClass, text] = syncFooterLook();
  // Called with every list answer: a write of the same value would still make the page's style computed again.
  const badge = dot.parentElement;
  badge.classList.toggle('sync-warn', badgeClass === 'sync-warn');
  badge.classList.toggle('sync-error', badgeClass === 'sync-error');
  if (dot.className !== 'dot ' + dotClass) dot.className = 'dot ' + dotClass;
  setNodeText(label, text);
  // The label shows two lines at most: a server's long words are read whole in its tooltip.
  if (label.title !== text) label.title = text;
  setNodeText(meta, syncMetaText());
}

function syncDoneToast(answer) {
  const n = answer && typeof answer.new_count === 'number' ? answer.new_count : 0;
  return n > 0 ? 'Synchronisation terminée : ' + n + ' nouveau(x) message(s).' : 'Boîtes synchronisées.';
}

// A pass tells what it stored, moved or removed ("mail:new-messages", "mail:messages-changed"), and each of
// those events reads the open list again: a synchronisation that told one reads it no more on its answer,
// or one click would read the list twice. One that changed nothing still reads it once, as before.
let listFollowedDuringSync = false;

function noteListFollowedDuringSync() {
  if (state.syncing) listFollowedDuringSync = true;
}

function triggerSyncNow() {
  if (state.syncing) return;
  const button = byId('btn-sync-now');
  state.syncing = true;
  listFollowedDuringSync = false;
  renderSyncFooter();
  if (button) button.disabled = true;
  const ended = () => {
    state.syncing = false;
    if (button) button.disabled = false;
  };
  ipcInvoke('mail_sync_now', {
    account_id: state.view === 'account' ? state.activeAccountId : null,
    folder_id: state.view === 'folder' ? state.activeFolderId : null,
  }).then(
    (answer) => {
      ended();
      const syncedAt = answer && answer.synced_at !== null && answer.synced_at !== undefined ? answer.synced_at : null;
      state.lastSyncAt = syncedAt !== null ? syncedAt : Date.now();
      state.syncBannerState = 'ok';
      state.syncStatusText = 'Connecté en continu';
      const listFollowed = listFollowedDuringSync;
      return refreshFoldersAndCounts()
        .then(() => (listFollowed ? null : loadCurrentList(true)))
        .then(() => showToast(syncDoneToast(answer)));
    },
    (err) => {
      ended();
      renderSyncFooter();
      showFailure('Erreur de synchronisation', err);
    });
}

whenBinding(() => {
  byId('btn-sync-now')?.addEventListener('click', triggerSyncNow);
  for (const name of ['mail:new-messages', 'mail:messages-changed']) {
    ipcListen(name, noteListFollowedDuringSync).catch(() => {});
  }
});
