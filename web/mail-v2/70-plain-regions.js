// Plain drawings of the regions the shell redraws, and the controls it needs bound: enough for the
// workspace to show its accounts, list and reader. Each region's own part replaces its functions here.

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

function renderMessageList() {
  const list = byId('message-list');
  if (!list) return;
  const rows = state.messages.map((message) => {
    const row = el('button', 'message-row');
    row.type = 'button';
    row.setAttribute('data-id', message.id);
    row.setAttribute('aria-selected', message.id === state.selectedId ? 'true' : 'false');
    row.append(el('span', 'message-sender', message.from_name || message.from_email || ''),
      el('span', 'message-subject', message.subject || ''),
      el('span', 'message-time tabular-nums', formatListTimestamp(message.received_at)));
    return row;
  });
  list.replaceChildren(...rows);
  const count = byId('list-count');
  if (count) count.textContent = String(state.messages.length);
}

function clearStaleChecks() {
  const listed = new Set(state.messages.map((row) => row.id));
  for (const id of Object.keys(state.checkedIds)) {
    if (!listed.has(id)) delete state.checkedIds[id];
  }
}

function populateMoveFolderSelect() {}

const EMPTY_READER_HTML = '<p>Sélectionnez un message dans la liste.</p>';

function renderReader() {
  const detail = state.selectedDetail;
  const frame = byId('email-frame');
  const html = !detail ? EMPTY_READER_HTML
    : detail.body_html_sanitized || '<p>' + escapeHtml(detail.body_text || detail.snippet || '') + '</p>';
  const shown = sanitizeEmailHtml(html, !!(detail && detail.remote_images_allowed));
  if (frame) frame.setAttribute('srcdoc', shown.srcdoc);
  const header = document.querySelector('.reader-header');
  if (header) replaceChildrenOf(header, detail ? [el('h2', 'reader-subject', detail.subject || '')] : []);
}

function renderThreadHistory() {}

function triggerSyncNow() {}

function openComposer(prefill) {
  const title = byId('composer-title');
  if (title && prefill && prefill.title) title.textContent = prefill.title;
  toggleModal('composer-backdrop', true);
}

function bindAccountForm() {
  return { reset() {} };
}

function initCommandPalette() {
  const palette = window.ZerbanixPalette;
  if (!palette) return;
  palette.init({ bindShortcut: true });
  byId('btn-palette')?.addEventListener('click', () => palette.open());
}

function bindEvents() {
  byId('message-list')?.addEventListener('click', (event) => {
    const row = event.target.closest('.message-row');
    if (row) selectMessage(row.getAttribute('data-id'), { markRead: true, mobileSwitch: true });
  });
  for (const button of document.querySelectorAll('[data-density]')) {
    button.addEventListener('click', () => applyDensity(button.getAttribute('data-density'), true));
  }
  byId('btn-compose-close')?.addEventListener('click', () => toggleModal('composer-backdrop', false));
  bindModeChanges();
}
