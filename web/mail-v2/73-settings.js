// The settings dialog: the mail preferences saved in the core's settings, the bridge to Kelvo (intake
// folder and cloud token, kept by the bridge's own commands) and the configured accounts with their
// removal. The dialog holds nothing of its own: each opening fills it again from `state`.

const NO_KELVO_DIR_TEXT = 'Aucun dossier local sélectionné';
const KELVO_TOKEN_HELD_TEXT =
  'Jeton Kelvo Cloud enregistré dans le trousseau OS (saisissez un nouveau jeton pour le remplacer).';
const KELVO_NO_TOKEN_TEXT = 'Aucun jeton Kelvo Cloud enregistré (optionnel si vous utilisez Kelvo Cabinet local).';
const DEFAULT_SYNC_WINDOW_DAYS = 90;

function undoChoiceText(secs) {
  return secs === 1 ? '1 seconde' : secs + ' secondes';
}

function syncWindowChoiceText(days) {
  return days + ' derniers jours';
}

// A stored number that none of the markup's choices offers (set by an earlier version, or by a value the
// core capped) gets a choice of its own, placed by value, so that saving the other preferences sends it
// back unchanged instead of silently replacing it.
function offerStoredNumber(select, text, choiceText) {
  if (!/^\d+$/.test(text) || Array.from(select.options).some((option) => option.value === text)) return;
  const option = el('option', '', choiceText(Number(text)));
  option.value = text;
  option.setAttribute('data-stored-choice', '');
  const next = Array.from(select.options).find((choice) => Number(choice.value) > Number(text));
  select.insertBefore(option, next || null);
}

function fillNumberChoice(id, value, choiceText) {
  const select = byId(id);
  if (!select) return;
  for (const stale of select.querySelectorAll('option[data-stored-choice]')) stale.remove();
  const text = value === null || value === undefined ? '' : String(value);
  offerStoredNumber(select, text, choiceText);
  select.value = text;
}

function fillWordChoice(id, value, fallback) {
  const select = byId(id);
  if (select) select.value = value ? String(value) : fallback;
}

function buildAccountEntry(account) {
  const email = account.email || '';
  const info = el('div', 'entity-item-btn');
  info.append(el('span', 'entity-item-title', email),
    el('span', 'entity-item-sub', (account.display_name || email) + ' | ' + (account.provider_id || 'imap')));
  const remove = el('button', 'btn-inline btn-inline-danger', 'Retirer');
  remove.type = 'button';
  remove.setAttribute('aria-label', 'Retirer ' + email);
  remove.addEventListener('click', () => removeAccount(account));
  const actions = el('div', 'entity-item-actions');
  actions.append(remove);
  const entry = el('li', 'entity-item');
  entry.append(info, actions);
  return entry;
}

function renderKelvoConfigSection() {
  const dir = state.kelvoConfig.kelvo_local_dir || '';
  const path = byId('setting-kelvo-local-dir');
  if (path) {
    path.textContent = dir === '' ? NO_KELVO_DIR_TEXT : dir;
    if (dir === '') path.removeAttribute('title');
    else path.title = dir;
  }
  const hint = byId('setting-kelvo-token-status');
  if (hint) hint.textContent = state.kelvoConfig.has_cloud_token ? KELVO_TOKEN_HELD_TEXT : KELVO_NO_TOKEN_TEXT;
}

function renderSettingsModal() {
  const settings = state.settings;
  fillNumberChoice('setting-undo-secs', settings.undo_send_secs, undoChoiceText);
  fillNumberChoice('setting-sync-days', settings.sync_window_days, syncWindowChoiceText);
  fillWordChoice('setting-kelvo-mode', settings.kelvo_mode, 'auto');
  fillWordChoice('setting-remote-policy', settings.remote_images_policy, 'block_all');
  // A token once typed is never shown again.
  const token = byId('setting-kelvo-cloud-token');
  if (token) token.value = '';
  renderKelvoConfigSection();
  replaceChildrenOf(byId('settings-accounts-list'), state.accounts.map(buildAccountEntry));
}

function takeKelvoConfig(answer) {
  state.kelvoConfig = {
    kelvo_local_dir: typeof answer.kelvo_local_dir === 'string' ? answer.kelvo_local_dir : '',
    has_cloud_token: Boolean(answer.has_cloud_token),
  };
}

// Never fails: without an answer the section keeps showing what was read last.
function loadKelvoConfig() {
  return ipcInvoke('mail_get_kelvo_config', {})
    .then((answer) => {
      if (answer && typeof answer === 'object') takeKelvoConfig(answer);
    })
    .catch(() => {})
    .then(renderKelvoConfigSection);
}

function openSettingsModal() {
  renderSettingsModal();
  toggleModal('settings-backdrop', true);
  loadKelvoConfig();
}

function closeSettingsModal() {
  toggleModal('settings-backdrop', false);
}

function chosenValue(id) {
  const select = byId(id);
  return select ? select.value : '';
}

function settingsPatchFromDialog() {
  const undo = Number(chosenValue('setting-undo-secs'));
  const days = Number(chosenValue('setting-sync-days'));
  return {
    undo_send_secs: Number.isFinite(undo) ? undo : 0,
    sync_window_days: Number.isFinite(days) && days !== 0 ? days : DEFAULT_SYNC_WINDOW_DAYS,
    kelvo_mode: chosenValue('setting-kelvo-mode'),
    remote_images_policy: chosenValue('setting-remote-policy'),
  };
}

function saveSettings() {
  const patch = settingsPatchFromDialog();
  ipcInvoke('mail_update_settings', { patch }).then(
    (merged) => {
      // The core's merge wins: it keeps a stored word it does not accept and holds numbers in range.
      Object.assign(state.settings, patch, merged && typeof merged === 'object' ? merged : {});
      renderSyncFooter();
      closeSettingsModal();
      showToast('Réglages enregistrés.');
    },
    (err) => showFailure('Erreur réglages', err));
}

// The folder is saved by the pick itself; a cancelled dialog answers the configuration unchanged.
function pickKelvoFolder() {
  ipcInvoke('mail_pick_kelvo_folder', {}).then(
    (answer) => {
      const dir = answer && typeof answer.kelvo_local_dir === 'string' ? answer.kelvo_local_dir : '';
      if (dir === '') {
        loadKelvoConfig();
        return;
      }
      state.kelvoConfig.kelvo_local_dir = dir;
      renderKelvoConfigSection();
      showToast('Dossier Kelvo Cabinet sélectionné : ' + dir);
    },
    (err) => showFailure('Dossier Kelvo Cabinet', err));
}

// An empty token leaves the stored one in place: the page offers no way to delete it.
function saveKelvoConfig() {
  const field = byId('setting-kelvo-cloud-token');
  const token = field ? field.value.trim() : '';
  const dir = state.kelvoConfig.kelvo_local_dir || '';
  ipcInvoke('mail_set_kelvo_config', {
    kelvo_local_dir: dir === '' ? null : dir,
    kelvo_cloud_token: token === '' ? null : token,
  }).then(
    (answer) => {
      takeKelvoConfig(answer && typeof answer === 'object' ? answer : {});
      if (field) field.value = '';
      renderKelvoConfigSection();
      showToast('Configuration Pont Zerbanix Kelvo enregistrée.');
    },
    (err) => showFailure('Erreur Pont Zerbanix Kelvo', err));
}

// `told` is what the removal's toast said: what became of a composition from the account follows it.
function accountsLeftAfterRemoval(accounts, told) {
  state.accounts = asList(accounts);
  const composer = compositionsFollowAccounts();
  if (composer !== null) showToast((told.endsWith('.') ? told : told + '.') + ' ' + composer);
  if (state.accounts.length === 0) {
    closeSettingsModal();
    state.demoMode = false;
    switchAppMode(false);
    return;
  }
  renderSettingsModal();
  loadWorkspaceData();
}

// The send waiting in its undo countdown, when it leaves from `account`: the account's removal takes it
// along, so that "Annuler" would find nothing to give back. Null for none, or when the outbox cannot be
// read (the removal is not held up for it).
function countdownLeavingFrom(account) {
  const waiting = state.undoOutboxId;
  if (!waiting) return Promise.resolve(null);
  return ipcInvoke('mail_list_outbox', { outbox_id: waiting })
    .then((items) => asList(items).some((item) => item.id === waiting && item.account_id === account.id))
    .then((leaves) => (leaves ? waiting : null), () => null);
}

// A countdown still running when the removal is answered ends with it, and the user learns that the
// message went with the account. One ended meanwhile has already handed its message on. Answers what it
// told, so that what went with the account in the composer is told after it.
const WAITING_SEND_REMOVED = "Le message qui attendait d'être envoyé depuis ce compte a été supprimé avec lui.";

function tellRemoval(account, waiting) {
  const removed = 'Compte retiré : ' + (account.email || '');
  let told = removed;
  if (waiting !== null && state.undoOutboxId === waiting) {
    hideUndoToast();
    told = removed + '. ' + WAITING_SEND_REMOVED;
  }
  showToast(told);
  return told;
}

// Removals started in this window and not yet followed through: the core's recount that comes with one
// lists the accounts left before its answer, and this window tells what became of its composition only
// once, with the removal's own toast.
let removalsUnderway = 0;

function removeAccount(account) {
  removalsUnderway += 1;
  countdownLeavingFrom(account)
    .then((waiting) => ipcInvoke('mail_remove_account', { account_id: account.id, delete_local_cache: true })
      .then(() => tellRemoval(account, waiting)))
    .then((told) => ipcInvoke('mail_list_accounts', {})
      .then((accounts) => accountsLeftAfterRemoval(accounts, told)))
    .catch((err) => showFailure('Impossible de retirer le compte', err))
    .finally(() => {
      removalsUnderway -= 1;
    });
}

// Every window hears of a removal by the core's recount that follows it ("mail:folder-counts") and the
// listing of the accounts it reads then. An account gone from that listing was removed in another window:
// a composition from it here passes to an account left, with the user told, as after a removal here.
// A countdown here from an account gone ends as after a removal here: its message went with the account.
// `before` is the listing the page held until then.
function followAccountsRemovedElsewhere(before) {
  if (removalsUnderway > 0) return;
  const gone = asList(before).filter((account) => !findListedAccount(account.id));
  if (gone.length === 0) return;
  const countdownGone = endCountdownFrom(gone);
  const composer = compositionsFollowAccounts();
  if (composer === null && !countdownGone) return;
  const told = ['Compte retiré : ' + gone.map((account) => account.email || '').join(', ') + '.'];
  if (countdownGone) told.push(WAITING_SEND_REMOVED);
  if (composer !== null) told.push(composer);
  showToast(told.join(' '));
}

// Answers whether the countdown running here was one of `gone`'s sends, ended now.
function endCountdownFrom(gone) {
  if (!state.undoOutboxId || !gone.some((account) => account.id === state.undoAccountId)) return false;
  hideUndoToast();
  return true;
}

function findListedAccount(id) {
  return state.accounts.some((account) => account.id === id);
}

function addAccountFromSettings() {
  closeSettingsModal();
  if (typeof openAddAccountModal === 'function') openAddAccountModal();
}

whenBinding(() => {
  byId('btn-settings-close')?.addEventListener('click', closeSettingsModal);
  byId('btn-settings-save')?.addEventListener('click', saveSettings);
  byId('btn-pick-kelvo-folder')?.addEventListener('click', pickKelvoFolder);
  byId('btn-save-kelvo-config')?.addEventListener('click', saveKelvoConfig);
  byId('btn-settings-add-account')?.addEventListener('click', addAccountFromSettings);
  const backdrop = byId('settings-backdrop');
  backdrop?.addEventListener('click', (event) => {
    if (event.target === backdrop) closeSettingsModal();
  });
});
