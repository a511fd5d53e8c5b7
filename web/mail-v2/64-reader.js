// The reader and its message actions. Placeholder until they are built: the subject, and the body in the
// sandboxed frame after the page's second sanitising pass, so that no message reaches the frame unsanitised
// even now.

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

function populateMoveFolderSelect() {}

function triggerSyncNow() {}
