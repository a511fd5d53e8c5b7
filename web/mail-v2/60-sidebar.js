// The sidebar: the unified views with their counts, the accounts with their folder trees, and the
// new-folder dialog. Each call makes the counts and the current markers match `state`; the account tree is
// built again only when what it shows changed, since every list answer calls for the sidebar.

const UNIFIED_VIEWS = Object.freeze(['unified', 'starred', 'drafts', 'outbox', 'sent', 'archive', 'junk', 'trash']);

function countOf(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

function sumOverFolders(specialUse, measure) {
  return state.folders
    .filter((folder) => folder.special_use === specialUse)
    .reduce((sum, folder) => sum + measure(folder), 0);
}

// Unread messages for the inbox, all messages for most other folders: a junk folder counts its unread
// ones when it has some.
function unreadElseTotal(folder) {
  const unread = countOf(folder.unread_count);
  return unread !== 0 ? unread : countOf(folder.total_count);
}

function unifiedViewCounts() {
  const total = (folder) => countOf(folder.total_count);
  const starred = state.accounts.reduce((sum, account) => sum + countOf(account.starred_count), 0);
  return {
    unified: sumOverFolders('inbox', (folder) => countOf(folder.unread_count)),
    starred: starred === 0 && state.view === 'starred' ? state.messages.length : starred,
    drafts: sumOverFolders('drafts', total),
    outbox: countOf(state.outboxQueued),
    sent: sumOverFolders('sent', total),
    archive: sumOverFolders('archive', total),
    junk: sumOverFolders('junk', unreadElseTotal),
    trash: sumOverFolders('trash', total),
  };
}

function accountUnreadCount(account, folders) {
  if (folders.length === 0 && typeof account.unread_count === 'number') return account.unread_count;
  return folders
    .filter((folder) => folder.special_use === 'inbox')
    .reduce((sum, folder) => sum + countOf(folder.unread_count), 0);
}

function folderCount(folder) {
  return folder.special_use === 'inbox' ? countOf(folder.unread_count) : unreadElseTotal(folder);
}

function markCurrent(element, current) {
  const value = current ? 'true' : 'false';
  if (element.getAttribute('aria-current') !== value) element.setAttribute('aria-current', value);
}

// The tree's buttons that can be the current place, each with the test that tells whether it is.
let accountTreeMarks = [];
let drawnAccountTree = null;

function showAccountOrFolder(view, accountId, folderId) {
  state.view = view;
  state.activeAccountId = accountId;
  state.activeFolderId = folderId;
  setMobilePane('list');
  loadCurrentList(false);
}

function buildFolderButton(account, folder) {
  const button = el('button', 'nav-item nav-item-sub');
  button.type = 'button';
  button.setAttribute('data-folder-id', folder.id);
  accountTreeMarks.push([button, () => state.view === 'folder' && state.activeFolderId === folder.id]);
  const label = folderLabel(folder);
  button.title = label;  // a folder deep down may not fit the sidebar's width
  button.append(el('span', 'nav-item-label', label));
  const count = folderCount(folder);
  if (count > 0) button.append(el('span', 'count-pill tabular-nums', String(count)));
  button.addEventListener('click', () => showAccountOrFolder('folder', account.id, folder.id));
  return button;
}

function buildNewFolderButton(account) {
  const button = el('button', 'nav-item nav-item-sub nav-item-new-folder', '+ Nouveau dossier');
  button.type = 'button';
  button.addEventListener('click', () => openNewFolderDialog(account.id));
  return button;
}

function accountFolders(account) {
  return foldersInPlace(state.folders.filter((folder) => folder.account_id === account.id));
}

function buildAccountGroup(account) {
  const folders = accountFolders(account);
  const expanded = state.expandedAccounts[account.id] === true;
  const group = el('div', 'account-group');
  group.setAttribute('data-account-id', account.id);

  const expand = el('button', 'account-expand-btn', expanded ? '▾' : '▸');
  expand.type = 'button';
  expand.setAttribute('aria-expanded', expanded ? 'true' : 'false');
  expand.setAttribute('aria-label', (expanded ? 'Replier' : 'Déplier') + ' les dossiers de ' + (account.email || ''));
  expand.addEventListener('click', () => {
    if (expanded) delete state.expandedAccounts[account.id];
    else state.expandedAccounts[account.id] = true;
    renderSidebar();
  });

  const button = el('button', 'nav-item account-btn');
  button.type = 'button';
  accountTreeMarks.push([button, () => state.view === 'account' && state.activeAccountId === account.id]);
  const dot = el('span', 'dot ' + dotClassForColor(account.badge_color));
  dot.setAttribute('aria-hidden', 'true');
  button.append(dot, el('span', 'nav-item-label', account.email || ''),
    el('span', 'count-pill tabular-nums', String(accountUnreadCount(account, folders))));
  button.addEventListener('click', () => showAccountOrFolder('account', account.id, null));

  const row = el('div', 'account-row');
  row.append(expand, button);
  group.append(row);
  if (expanded) {
    const list = el('div', 'account-folders-list');
    list.append(...folders.map((folder) => buildFolderButton(account, folder)), buildNewFolderButton(account));
    group.append(list);
  }
  return group;
}

// Everything the tree shows but its current markers.
function accountTreeText() {
  return JSON.stringify(state.accounts.map((account) => {
    const folders = accountFolders(account);
    return [account.id, account.email, account.badge_color, accountUnreadCount(account, folders),
      state.expandedAccounts[account.id] === true, folders.map((f) => [f.id, folderLabel(f), folderCount(f)])];
  }));
}

function renderAccountTree() {
  const nav = byId('accounts-nav');
  const text = accountTreeText();
  if (nav && text !== drawnAccountTree) {
    accountTreeMarks = [];
    nav.replaceChildren(...state.accounts.map(buildAccountGroup));
    drawnAccountTree = text;
  }
  for (const [button, isCurrent] of accountTreeMarks) markCurrent(button, isCurrent());
}

function renderSidebar() {
  const counts = unifiedViewCounts();
  for (const view of UNIFIED_VIEWS) {
    setNodeText(byId('count-' + view), String(counts[view]));
    const button = byId('nav-' + view);
    if (button) markCurrent(button, state.view === view);
  }
  renderAccountTree();
  renderSyncFooter();
}

function navigateToView(viewKey) {
  state.view = viewKey;
  state.activeAccountId = null;
  state.activeFolderId = null;
  state.checkedIds = emptyIdMap();
  setMobilePane('list');
  loadCurrentList(false);
}

function openNewFolderDialog(accountId) {
  byId('folder-account-id').value = accountId;
  byId('folder-name-input').value = '';
  toggleModal('folder-backdrop', true);
}

function submitNewFolder(event) {
  event.preventDefault();
  const accountId = byId('folder-account-id').value;
  const name = byId('folder-name-input').value.trim();
  if (accountId === '' || name === '') {
    showToast('Indiquez un nom de dossier.');
    return;
  }
  ipcInvoke('mail_create_folder', { account_id: accountId, name })
    .then(() => {
      toggleModal('folder-backdrop', false);
      showToast('Dossier créé : ' + name);
      return refreshFoldersAndCounts();
    })
    .catch((err) => showFailure('Erreur création dossier', err));
}

function toggleSidebarCollapsed() {
  state.sidebarCollapsed = !state.sidebarCollapsed;
  document.body.classList.toggle('sidebar-collapsed', state.sidebarCollapsed);
  byId('btn-toggle-sidebar')?.setAttribute('aria-expanded', state.sidebarCollapsed ? 'false' : 'true');
}

whenBinding(() => {
  for (const view of UNIFIED_VIEWS) {
    byId('nav-' + view)?.addEventListener('click', () => navigateToView(view));
  }
  byId('btn-toggle-sidebar')?.addEventListener('click', toggleSidebarCollapsed);
  byId('btn-compose')?.addEventListener('click', () => openComposer(null));
  // The dialogs these buttons open belong to other parts of the page, which may not be loaded.
  byId('btn-add-account')?.addEventListener('click', () => {
    if (typeof openAddAccountModal === 'function') openAddAccountModal();
  });
  byId('btn-open-contacts')?.addEventListener('click', () => {
    if (typeof openContactsModal === 'function') openContactsModal();
  });
  byId('btn-open-rules-sigs')?.addEventListener('click', () => {
    if (typeof openRulesSignaturesModal === 'function') openRulesSignaturesModal('rules');
  });
  byId('btn-open-settings')?.addEventListener('click', () => {
    if (typeof openSettingsModal === 'function') openSettingsModal();
  });

  byId('folder-form')?.addEventListener('submit', submitNewFolder);
  const closeFolderDialog = () => toggleModal('folder-backdrop', false);
  byId('btn-folder-close')?.addEventListener('click', closeFolderDialog);
  byId('btn-folder-cancel')?.addEventListener('click', closeFolderDialog);
  const backdrop = byId('folder-backdrop');
  backdrop?.addEventListener('click', (event) => {
    if (event.target === backdrop) closeFolderDialog();
  });
});
