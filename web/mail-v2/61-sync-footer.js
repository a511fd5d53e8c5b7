// The sync footer sums up every account's synchronisation in one dot and a few words, the changes that wait
// for the server, and the manual synchronisation that the top bar, the palette, the keys and the tray start.

function anyAccountSyncStatus(statuses) {
  return state.accounts.some((account) => statuses.includes(account.sync_status));
}

// An account is named only when there are several: with one, every word of the footer is about it.
function footerAccountName(account) {
  return state.accounts.length > 1 ? account.email : '';
}

// What the footer tells beside its dot: the account it is about (empty when there is one account or the
// state is everyone's), the words, what the tooltip adds to them, and the addresses the footer names.
function footerLook(dotClass, badgeClass, words, account = '', detail = '', named = account ? [account] : []) {
  return { dotClass, badgeClass, account, words, detail, named };
}

// A refused sign-in holds the account's mail back until it signs in again: the user is told which account
// and that "Synchroniser" tries again (at once, where the task alone waits longer), in words that take two
// of the narrow sidebar's lines, the button's name kept whole on one; the core's reason is in the tooltip.
const REAUTH_WORDS = 'Reconnexion requise : «\u00a0Synchroniser\u00a0» réessaie.';

// Every account whose sign-in was refused is named, with the way back, which is the same for all. Several
// are counted ahead of their addresses, so that the count is seen however long the first address is and
// the line cut; the tooltip gives each one's reason under its address.
function refusedAccountsLook(refused) {
  if (refused.length === 1) {
    const [one] = refused;
    return footerLook('dot-red', 'sync-error', REAUTH_WORDS, footerAccountName(one), one.last_error_fr || '');
  }
  const named = refused.map((account) => account.email);
  const reasons = refused
    .map((account) => account.email + (account.last_error_fr ? ' : ' + account.last_error_fr : ''))
    .join('\n');
  return footerLook('dot-red', 'sync-error', REAUTH_WORDS, refused.length + ' comptes : ' + named.join(', '),
    reasons, named);
}

// What keeps an account's mail from being current, as the account's own status tells it: a sign-in refused
// asks the user to sign in again; any other fault (a folder the server refuses, a filing given up) is named
// in the core's words. None when every account is well.
function accountProblemLook() {
  const refused = state.accounts.filter((account) => account.sync_status === 'reauth_required');
  if (refused.length > 0) return refusedAccountsLook(refused);
  const failing = state.accounts.find((account) => account.sync_status === 'error');
  if (!failing) return null;
  return footerLook('dot-red', 'sync-error', failing.last_error_fr || 'Erreur de synchronisation',
    footerAccountName(failing));
}

// An account the synchronisation cannot reach, told in the words of its failure (the server's own when it
// answered: in maintenance, refusing encryption). None when no offline account holds words.
function offlineAccountLook() {
  const offline = state.accounts.find((account) => account.sync_status === 'offline' && account.last_error_fr);
  if (!offline) return null;
  return footerLook('dot-amber', 'sync-warn', offline.last_error_fr, footerAccountName(offline));
}

// Demo data are made up and reach no server: whatever a synchronisation there answers, the footer says so
// rather than tell a connection. With no account left (the last one removed, here or in another window)
// nothing is connected, whatever the last account's news said. An error is told as the accounts' stored
// statuses tell it, so that the failing account is named whichever account's event came last; the last
// event's own words serve only when no account holds the error. An account's stored error shows red even
// while the page's last event, another account's, said otherwise.
function syncFooterLook() {
  if (state.demoMode) return footerLook('dot-amber', 'sync-warn', 'Mode démonstration');
  if (state.accounts.length === 0) return footerLook('dot-amber', 'sync-warn', 'Aucun compte connecté');
  if (state.syncing || state.syncBannerState === 'syncing') {
    return footerLook('dot-blue', '', 'Synchronisation en cours...');
  }
  const problem = accountProblemLook();
  if (problem) return problem;
  if (state.syncBannerState === 'error') {
    return footerLook('dot-red', 'sync-error', state.syncStatusText || 'Erreur de synchronisation');
  }
  if (state.syncBannerState === 'offline' || anyAccountSyncStatus(['offline'])) {
    return offlineAccountLook() || footerLook('dot-amber', 'sync-warn', 'Mode hors-ligne (cache local)');
  }
  return footerLook('dot-green', '', state.syncStatusText || 'Connecté en continu');
}

// Reads, stars, moves, deletions and Sent copies the server was not told yet. An account listed by a core
// that does not count them has none.
function changesWaitingOf(account) {
  const count = account.changes_waiting;
  return typeof count === 'number' && Number.isFinite(count) && count > 0 ? count : 0;
}

function changesWaitingWords(count) {
  return count === 1 ? '1 modification en attente d\'envoi' : count + ' modifications en attente d\'envoi';
}

// The changes that wait for the server, summed over the accounts. The account is named when there are
// several and only one has changes waiting, unless the footer's first words already name it; the tooltip
// gives each account's own count. None when nothing waits.
function changesWaitingLook(namedAccounts) {
  const waiting = state.accounts.filter((account) => changesWaitingOf(account) > 0);
  if (waiting.length === 0) return null;
  const total = waiting.reduce((sum, account) => sum + changesWaitingOf(account), 0);
  const words = changesWaitingWords(total);
  const only = waiting.length === 1 ? footerAccountName(waiting[0]) : '';
  const account = namedAccounts.includes(only) ? '' : only;
  const tooltip = state.accounts.length > 1
    ? waiting.map((one) => one.email + ' : ' + changesWaitingWords(changesWaitingOf(one)) + ' au serveur').join('\n')
    : words + ' au serveur';
  return { account, words, tooltip };
}

// Every reading of the accounts carries their counts of changes waiting: this one after the account's news,
// the folders' refresh after a send, a filed copy or new mail. The core answers readings side by side, so a
// reading started before the store forgot a change may answer after one started since: the counts shown
// are those of the reading started last that answered, and an older one that answers later leaves them, or
// the footer would keep "1 modification en attente d'envoi" that the store no longer counts.
let accountsReadingsStarted = 0;
let changesWaitingShownFrom = 0;

// The number of a reading of the accounts about to be asked for, to give `changesWaitingAsRead` with its
// answer.
function startAccountsReading() {
  accountsReadingsStarted += 1;
  return accountsReadingsStarted;
}

// `accounts` as `reading` answered them, their counts of changes waiting taken from the accounts shown when
// a reading started after it was shown already. Answers whether the reading's own counts were taken.
function changesWaitingAsRead(accounts, reading) {
  if (reading >= changesWaitingShownFrom) {
    changesWaitingShownFrom = reading;
    return true;
  }
  for (const listed of accounts) {
    const shown = state.accounts.find((account) => account.id === listed.id);
    if (shown) listed.changes_waiting = shown.changes_waiting;
  }
  return false;
}

// The count of changes that wait is part of the account's record: the core tells that it moved through the
// account's "mail:sync-status", and the page reads the accounts again for it.
// News in a burst (a change made on each of many messages) share one reading and one more after it, so the
// last count is the one shown.
let changesWaitingReading = false;
let changesWaitingReadAgain = false;

function followChangesWaiting(payload) {
  const told = state.accounts.find((account) => account.id === payload.account_id);
  if (!told || state.demoMode) return;
  if (changesWaitingReading) {
    changesWaitingReadAgain = true;
    return;
  }
  changesWaitingReading = true;
  const reading = startAccountsReading();
  ipcInvoke('mail_list_accounts', {})
    .then((accounts) => {
      const listed = asList(accounts);
      if (!changesWaitingAsRead(listed, reading)) return;
      for (const one of listed) {
        const shown = state.accounts.find((account) => account.id === one.id);
        if (shown) shown.changes_waiting = one.changes_waiting;
      }
      renderSyncFooter();
    })
    .catch(() => {})
    .finally(() => {
      changesWaitingReading = false;
      if (!changesWaitingReadAgain) return;
      changesWaitingReadAgain = false;
      followChangesWaiting(payload);
    });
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

// The label holds the account's address on a line of its own, cut with an ellipsis, and the words below it
// on two lines at most, so that a long address never takes the room of a server's words and the footer
// keeps its size. The separator is not drawn but keeps the label's text whole for what reads it as text.
// The whole is in the tooltip.
function footerTextParts(holder) {
  if (!holder.querySelector(':scope > .sync-words')) {
    holder.textContent = '';
    for (const part of ['sync-account', 'sync-separator', 'sync-words']) {
      const span = document.createElement('span');
      span.className = part;
      holder.appendChild(span);
    }
  }
  return [...holder.children];
}

function drawFooterText(holder, account, words, tooltip) {
  const [accountLine, separator, wordsLines] = footerTextParts(holder);
  setNodeText(accountLine, account);
  setNodeHidden(accountLine, !account);
  setNodeText(separator, account ? ' : ' : '');
  setNodeText(wordsLines, words);
  if (holder.title !== tooltip) holder.title = tooltip;
}

// The changes that wait for the server have a place of their own below the state, shown only while some
// wait.
function changesWaitingHolder(footer, meta) {
  let holder = byId('sync-waiting');
  if (!holder) {
    holder = document.createElement('span');
    holder.id = 'sync-waiting';
    holder.className = 'sync-label sync-waiting';
    footer.insertBefore(holder, meta);
  }
  return holder;
}

function renderSyncFooter() {
  const dot = byId('sync-dot');
  const label = byId('sync-status-label');
  const meta = byId('sync-meta');
  if (!dot || !label || !meta) return;
  const look = syncFooterLook();
  // Called with every list answer: a write of the same value would still make the page's style computed again.
  const badge = dot.parentElement;
  badge.classList.toggle('sync-warn', look.badgeClass === 'sync-warn');
  badge.classList.toggle('sync-error', look.badgeClass === 'sync-error');
  if (dot.className !== 'dot ' + look.dotClass) dot.className = 'dot ' + look.dotClass;
  const told = (look.account ? look.account + ' : ' : '') + look.words;
  drawFooterText(label, look.account, look.words, look.detail ? told + '\n' + look.detail : told);
  const waiting = state.demoMode ? null : changesWaitingLook(look.named);
  const waitingHolder = badge.parentElement ? changesWaitingHolder(badge.parentElement, meta) : null;
  if (waitingHolder) {
    setNodeHidden(waitingHolder, !waiting);
    if (waiting) drawFooterText(waitingHolder, waiting.account, waiting.words, waiting.tooltip);
  }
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
