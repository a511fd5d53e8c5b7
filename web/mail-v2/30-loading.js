// Loading what the workspace shows: settings, the sidebar's data, the visible list and the selected
// message. Only the answer to the latest list request and to the latest detail request may change what is
// shown: answers and events arrive in any order, and an older answer must not paint over a newer one.

const OUTBOX_STATUS_LABELS = Object.freeze({
  undo_wait: 'Envoi dans 5 s',
  pending: 'En attente hors-ligne',
  sending: 'Envoi en cours',
  sent: 'Envoyé',
  failed: "Échec d'envoi",
  cancelled: 'Annulé',
});

function normalizeOutboxAsMessage(item) {
  const status = item.status || 'pending';
  const to = asList(item.to);
  const recipients = formatAddressList(to);
  const attachments = asList(item.attachments);
  return {
    id: item.id,
    account_id: item.account_id,
    is_outbox: true,
    outbox_status: status,
    outbox_error_fr: item.last_error_fr === null || item.last_error_fr === undefined ? '' : item.last_error_fr,
    from_name: 'À : ' + (recipients || '(Destinataire)'),
    from_email: findAccount(item.account_id).email,
    to,
    cc: asList(item.cc),
    subject: item.subject || '(Sans objet)',
    // A retry keeps the text of the failure before it, but while it runs the item is being sent.
    snippet: status === 'sending' ? OUTBOX_STATUS_LABELS.sending
      : item.last_error_fr || item.body_text || OUTBOX_STATUS_LABELS[status] || 'En file',
    body_html: item.body_html || '',
    body_text: item.body_text || '',
    received_at: item.created_at || Date.now(),
    is_unread: false,
    is_starred: false,
    has_attachments: attachments.length > 0,
    attachments,
    kelvo_status: 'none',
  };
}

function loadSettings() {
  return ipcInvoke('mail_get_settings', {}).then(
    (settings) => {
      if (settings && typeof settings === 'object') Object.assign(state.settings, settings);
      applyDensity(state.settings.density, false);
    },
    () => applyDensity(state.settings.density, false));
}

// Refreshes overlap (an event comes while the workspace loads) and their answers may arrive in any
// order: one started earlier, read before a synchronisation counted its mail, must not undo a later one.
let foldersRefreshStarted = 0;
let foldersRefreshShown = 0;

function refreshFoldersAndCounts() {
  const started = ++foldersRefreshStarted;
  return Promise.all([
    ipcInvoke('mail_list_accounts', {}).catch(() => state.accounts),
    ipcInvoke('mail_list_folders', {}).catch(() => []),
    ipcInvoke('mail_list_outbox', {}).catch(() => []),
  ]).then(([accounts, folders, outbox]) => {
    if (started < foldersRefreshShown) return;
    foldersRefreshShown = started;
    const accountsBefore = state.accounts;
    state.accounts = asList(accounts);
    followAccountsRemovedElsewhere(accountsBefore);
    followDemoModeOf(state.accounts);
    state.folders = asList(folders);
    state.outbox = asList(outbox);
    renderSidebar();
    populateMoveFolderSelect();
  });
}

function rowsOf(answer) {
  if (answer && Array.isArray(answer.items)) return answer.items;
  return asList(answer);
}

// One request for the visible list: answers the rows and the search latency.
function requestList() {
  const query = state.query.trim();
  if (query !== '') {
    return ipcInvoke('mail_search_messages', {
      query,
      account_id: state.view === 'account' ? state.activeAccountId : null,
      folder_id: state.view === 'folder' ? state.activeFolderId : null,
      filter: state.filter,
      limit: SEARCH_LIMIT,
    }).then((answer) => ({
      rows: rowsOf(answer),
      latency: answer && typeof answer.latency_ms === 'number' ? answer.latency_ms : null,
    }));
  }
  if (state.view === 'outbox') {
    return ipcInvoke('mail_list_outbox', {}).then((answer) => {
      state.outbox = asList(answer);
      return { rows: state.outbox.map(normalizeOutboxAsMessage), latency: null };
    });
  }
  return ipcInvoke('mail_list_messages', {
    view: state.view,
    account_id: state.activeAccountId,
    folder_id: state.activeFolderId,
    filter: state.filter,
    limit: LIST_LIMIT,
    offset: 0,
  }).then((answer) => ({ rows: rowsOf(answer), latency: null }));
}

// Every change of the selection makes pending detail answers stale, not only a new detail request: a
// late answer must not replace an outbox row or the empty reader with the message left behind.
function forgetPendingDetail() {
  state.detailRequestSeq += 1;
  return state.detailRequestSeq;
}

function clearSelection() {
  forgetPendingDetail();
  state.selectedId = null;
  state.selectedDetail = null;
  state.selectedThread = [];
  renderReader();
}

function loadCurrentList(keepSelection) {
  state.listRequestSeq += 1;
  const seq = state.listRequestSeq;
  const isLatest = () => seq === state.listRequestSeq;
  return requestList()
    .then((answer) => {
      if (!isLatest()) return;
      const anchor = keepSelection ? noteListAnchor() : null;
      state.messages = answer.rows;
      state.searchLatencyMs = answer.latency;
      clearStaleChecks();
      renderSidebar();
      renderMessageList();
      keepListAnchor(anchor);
      if (state.messages.length === 0) {
        clearSelection();
        return;
      }
      const kept = keepSelection && state.messages.some((row) => row.id === state.selectedId);
      selectMessage(kept ? state.selectedId : state.messages[0].id,
        { markRead: false, mobileSwitch: false, keepReader: kept });
    })
    .catch((err) => {
      if (isLatest()) showFailure('Impossible de charger les messages', err);
    });
}

function markShownRead(summary) {
  summary.is_unread = false;
  if (state.selectedDetail && state.selectedDetail !== summary) state.selectedDetail.is_unread = false;
  ipcInvoke('mail_mark_read', { message_ids: [summary.id], read: true })
    .then(() => refreshFoldersAndCounts())
    .catch(() => {});
}

function loadThreadOf(detail, seq) {
  const count = typeof detail.thread_count === 'number' ? detail.thread_count : 1;
  if (!detail.thread_id || count <= 1) {
    // A thread kept through a reload may have lost its other messages meanwhile.
    if (state.selectedThread.length > 0) {
      state.selectedThread = [];
      renderThreadHistory();
    }
    return;
  }
  ipcInvoke('mail_get_thread', { thread_id: detail.thread_id })
    .then((thread) => {
      if (seq !== state.detailRequestSeq) return;
      state.selectedThread = asList(thread);
      renderThreadHistory();
    })
    .catch(() => {});
}

function selectMessage(messageId, opts) {
  const options = opts || {};
  const seq = forgetPendingDetail();
  const inThread = (id) => state.selectedThread.some((entry) => entry.id === id);
  const keepThread = options.keepReader === true && inThread(messageId);
  const keepEntry = keepThread && state.threadEntryOpenedFor === messageId && !!state.selectedDetail &&
    inThread(state.selectedDetail.id);
  if (!keepEntry) state.threadEntryOpenedFor = null;
  state.selectedId = messageId;
  renderMessageList();
  // A message found outside the visible list (a palette hit) brings its own summary and is shown all the same.
  const summary = state.messages.find((row) => row.id === messageId) || options.summary;
  if (!summary) {
    state.selectedDetail = null;
    state.selectedThread = [];
    renderReader();
    return Promise.resolve();
  }
  if (summary.is_outbox) {
    state.selectedDetail = summary;
    state.selectedThread = [];
    renderReader();
    if (options.mobileSwitch) setMobilePane('reader');
    return Promise.resolve();
  }
  return ipcInvoke('mail_get_message_detail', { message_id: messageId })
    .then((detail) => {
      if (seq !== state.detailRequestSeq) return;
      // A list read again around the message shown keeps the reader as it is: its thread until the new one
      // is in (the history above the frame neither goes nor comes back), and the entry of that thread the
      // user opened, if any.
      const selected = detail || summary;
      if (!keepEntry) state.selectedDetail = selected;
      if (!keepThread) state.selectedThread = [];
      if (options.markRead && summary.is_unread) markShownRead(summary);
      renderReader();
      renderMessageList();
      if (options.mobileSwitch) setMobilePane('reader');
      loadThreadOf(selected, seq);
    })
    .catch((err) => {
      if (seq !== state.detailRequestSeq) return;
      state.selectedDetail = summary;
      renderReader();
      showFailure("Impossible d'ouvrir le message", err);
    });
}

function moveSelection(delta) {
  if (state.messages.length === 0) return;
  const at = Math.max(0, state.messages.findIndex((row) => row.id === state.selectedId));
  const target = Math.min(state.messages.length - 1, Math.max(0, at + delta));
  selectMessage(state.messages[target].id, { markRead: false, mobileSwitch: false });
}

function loadSignatures() {
  return ipcInvoke('mail_list_signatures', {}).then(
    (list) => {
      state.signatures = asList(list);
    },
    () => {});
}

function loadWorkspaceData() {
  switchAppMode(true);
  return Promise.all([loadSettings(), refreshFoldersAndCounts(), loadSignatures()]).then(() => loadCurrentList(true));
}
