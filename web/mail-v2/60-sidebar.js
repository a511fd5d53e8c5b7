// The sidebar and its sync footer. Placeholder until they are built: the accounts with their inbox unread
// counts, and the footer's text, are enough for the workspace to show what the core holds.

function renderSidebar() {
  const accounts = state.accounts.map((account) => {
    const row = el('div', 'nav-item');
    row.append(el('span', 'dot ' + dotClassForColor(account.badge_color)),
      el('span', 'nav-label', account.display_name || account.email));
    const unread = state.folders
      .filter((folder) => folder.account_id === account.id && folder.special_use === 'inbox')
      .reduce((sum, folder) => sum + (Number(folder.unread_count) || 0), 0);
    if (unread > 0) row.append(el('span', 'nav-count tabular-nums', String(unread)));
    return row;
  });
  replaceChildrenOf(byId('accounts-nav'), accounts);
}

function renderSyncFooter() {
  const footer = byId('sync-footer');
  if (!footer) return;
  footer.setAttribute('data-state', state.syncBannerState);
  footer.textContent = state.syncStatusText;
}
