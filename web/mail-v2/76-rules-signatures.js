// The dialog of filing rules and signatures: two tabs, each a list beside a form. Its frame, the loading of
// both lists and the rules' tab live here; the signatures' tab has the next file.
//
// The form shows one condition and one action of a rule. A rule made elsewhere may hold more of each:
// saving it from the form replaces only the first ones and keeps the others, which the user never saw.

const RULE_DEFAULTS = Object.freeze({ field: 'from_email', op: 'contains', value: '', action: 'archive' });
const NEW_RULE_PRIORITY = 100;

// The rule whose first condition and action the form shows, or null for a new rule.
let ruleInForm = null;

function switchRulesSigsTab(tab) {
  const rules = tab !== 'signatures';
  byId('tab-rules').setAttribute('aria-selected', rules ? 'true' : 'false');
  byId('tab-signatures').setAttribute('aria-selected', rules ? 'false' : 'true');
  byId('panel-rules').hidden = !rules;
  byId('panel-signatures').hidden = rules;
}

function openRulesSignaturesModal(initialTab) {
  switchRulesSigsTab(initialTab === undefined ? 'rules' : initialTab);
  toggleModal('rules-sigs-backdrop', true);
  return loadRulesAndSignatures();
}

function optionOf(value, text) {
  const option = el('option', '', text);
  option.value = value;
  return option;
}

function accountOptions() {
  return [optionOf('', 'Tous les comptes')]
    .concat(state.accounts.map((account) => optionOf(account.id, String(account.email || ''))));
}

function folderOptionText(folder) {
  return folderLabel(folder) + ' (' + findAccount(folder.account_id).email + ')';
}

function rebuildSelect(id, options) {
  const select = byId(id);
  replaceChildrenOf(select, options);
  select.selectedIndex = options.length ? 0 : -1;
}

// Rules run over the mail arriving in an inbox: a move into one would leave the message where it is, and
// the server would hand it over again as new mail. The servers read the name INBOX in any case.
function isInboxFolder(folder) {
  return folder.special_use === 'inbox' || String(folder.remote_name || '').toLowerCase() === 'inbox';
}

// The target is chosen by the user: the first entry only asks for one, and cannot be picked back.
function ruleTargetOptions() {
  const ask = optionOf('', 'Choisissez un dossier');
  ask.disabled = true;
  return [ask].concat(state.folders.filter((folder) => !isInboxFolder(folder))
    .map((folder) => optionOf(folder.id, folderOptionText(folder))));
}

function populateAccountAndFolderSelectsInRules() {
  rebuildSelect('rule-account', accountOptions());
  rebuildSelect('sig-account', accountOptions());
  rebuildSelect('rule-action-folder', ruleTargetOptions());
}

// A stored target the form does not offer (an inbox, a folder gone since) leaves the question shown.
function showRuleTarget(folderId) {
  const select = byId('rule-action-folder');
  setFieldValue('rule-action-folder', folderId);
  if (select.selectedIndex < 0) select.selectedIndex = 0;
}

// A list that fails to load is drawn empty, without a message.
function loadRulesAndSignatures() {
  populateAccountAndFolderSelectsInRules();
  return Promise.all([
    ipcInvoke('mail_list_rules', {}).catch(() => []),
    ipcInvoke('mail_list_signatures', {}).catch(() => []),
  ]).then(([rules, signatures]) => {
    state.rules = asList(rules);
    state.signatures = asList(signatures);
    renderRulesList();
    renderSignaturesList();
  });
}

function firstOf(list) {
  const items = asList(list);
  return items.length ? items[0] : null;
}

// The stored codes, not the form's labels: the list must tell rules apart that the form cannot show.
function ruleSummary(rule) {
  const condition = firstOf(rule.conditions) || {};
  const action = firstOf(rule.actions) || {};
  return (condition.field || RULE_DEFAULTS.field) + ' ' + (condition.op || RULE_DEFAULTS.op) + ' "' +
    (condition.value || RULE_DEFAULTS.value) + '" -> ' + (action.type || RULE_DEFAULTS.action);
}

function ruleItem(rule) {
  const button = el('button', 'entity-item-btn');
  button.type = 'button';
  const title = String(rule.name || '') + (rule.is_enabled === false ? ' (Désactivée)' : '');
  button.append(el('span', 'entity-item-title', title), el('span', 'entity-item-sub', ruleSummary(rule)));
  button.addEventListener('click', () => fillRuleForm(rule));
  const item = el('li', 'entity-item');
  item.append(button);
  return item;
}

function renderRulesList() {
  const items = state.rules.length === 0
    ? [el('li', 'empty-state', 'Aucune règle automatique configurée.')]
    : state.rules.map(ruleItem);
  replaceChildrenOf(byId('rules-list'), items);
}

function showFolderRowForAction() {
  byId('rule-action-folder-wrap').hidden = fieldValue('rule-action-type') !== 'move_folder';
}

// A code the form does not offer leaves its select without a choice: the command then refuses it.
function fillRuleForm(rule) {
  const condition = firstOf(rule.conditions);
  const action = firstOf(rule.actions);
  ruleInForm = rule;
  byId('rule-form-heading').textContent = 'Modifier la règle';
  setFieldValue('rule-id', rule.id);
  setFieldValue('rule-name', rule.name);
  setFieldValue('rule-account', rule.account_id || '');
  setFieldValue('rule-match-mode', rule.match_mode || 'all');
  setFieldValue('rule-cond-field', condition ? condition.field : RULE_DEFAULTS.field);
  setFieldValue('rule-cond-op', condition ? condition.op : RULE_DEFAULTS.op);
  setFieldValue('rule-cond-value', condition ? condition.value : '');
  setFieldValue('rule-action-type', action ? action.type : 'move_folder');
  showRuleTarget(action && action.folder_id);
  showFolderRowForAction();
  byId('rule-enabled').checked = rule.is_enabled !== false;
  byId('rule-stop').checked = rule.stop_processing !== false;
  byId('btn-rule-delete').hidden = false;
}

function resetRuleForm() {
  ruleInForm = null;
  byId('rule-form-heading').textContent = 'Nouvelle règle';
  setFieldValue('rule-name', '');
  setFieldValue('rule-cond-value', '');
  for (const id of ['rule-account', 'rule-match-mode', 'rule-cond-field', 'rule-cond-op', 'rule-action-type',
    'rule-action-folder']) {
    const select = byId(id);
    select.selectedIndex = select.options.length ? 0 : -1;
  }
  byId('rule-enabled').checked = true;
  byId('rule-stop').checked = true;
  setFieldValue('rule-id', '');
  byId('rule-action-folder-wrap').hidden = false;
  byId('btn-rule-delete').hidden = true;
}

function ruleActionFromForm() {
  const type = fieldValue('rule-action-type');
  return type === 'move_folder' ? { type, folder_id: fieldValue('rule-action-folder') } : { type };
}

// The conditions and actions after the first ones of the rule being edited, kept as they are stored.
function keptBeyondFirst(id, key) {
  if (!ruleInForm || ruleInForm.id !== id) return [];
  return asList(ruleInForm[key]).slice(1);
}

function rulePayload() {
  const id = fieldValue('rule-id');
  const account = fieldValue('rule-account');
  const condition = { field: fieldValue('rule-cond-field'), op: fieldValue('rule-cond-op'),
    value: fieldValue('rule-cond-value').trim() };
  return {
    id: id === '' ? null : id,
    account_id: account === '' ? null : account,
    name: fieldValue('rule-name').trim(),
    priority: NEW_RULE_PRIORITY,
    is_enabled: byId('rule-enabled').checked,
    match_mode: fieldValue('rule-match-mode'),
    conditions: [condition].concat(keptBeyondFirst(id, 'conditions')),
    actions: [ruleActionFromForm()].concat(keptBeyondFirst(id, 'actions')),
    stop_processing: byId('rule-stop').checked,
  };
}

function saveRule(event) {
  event.preventDefault();
  const payload = rulePayload();
  if (payload.name === '' || payload.conditions[0].value === '') {
    showToast('Indiquez un nom et une valeur de condition.');
    return;
  }
  if (payload.actions[0].type === 'move_folder' && !payload.actions[0].folder_id) {
    showToast('Choisissez le dossier dans lequel déplacer les messages.');
    return;
  }
  ipcInvoke('mail_save_rule', payload).then(
    () => {
      showToast('Règle enregistrée.');
      resetRuleForm();
      return loadRulesAndSignatures();
    },
    (err) => showFailure('Erreur règle', err));
}

function deleteRule() {
  const id = fieldValue('rule-id');
  if (id === '') return;
  ipcInvoke('mail_delete_rule', { rule_id: id }).then(
    () => {
      showToast('Règle supprimée.');
      resetRuleForm();
      return loadRulesAndSignatures();
    },
    (err) => showFailure('Erreur suppression', err));
}

whenBinding(() => {
  bindDialogClose('rules-sigs-backdrop', 'btn-rules-sigs-close');
  byId('tab-rules').addEventListener('click', () => switchRulesSigsTab('rules'));
  byId('tab-signatures').addEventListener('click', () => switchRulesSigsTab('signatures'));
  byId('rule-action-type').addEventListener('change', showFolderRowForAction);
  byId('btn-rule-reset').addEventListener('click', resetRuleForm);
  byId('rule-form').addEventListener('submit', saveRule);
  byId('btn-rule-delete').addEventListener('click', deleteRule);
});
