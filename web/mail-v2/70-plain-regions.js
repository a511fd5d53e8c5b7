// Plain drawings of the regions the shell redraws, and the controls it needs bound: enough for the
// workspace to show its accounts, list and reader. Each region's own part replaces its functions here.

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
  bindSidebar();
  bindSyncFooter();
  bindMessageList();
  bindBulkBar();
  for (const button of document.querySelectorAll('[data-density]')) {
    button.addEventListener('click', () => applyDensity(button.getAttribute('data-density'), true));
  }
  byId('btn-compose-close')?.addEventListener('click', () => toggleModal('composer-backdrop', false));
  bindModeChanges();
}
