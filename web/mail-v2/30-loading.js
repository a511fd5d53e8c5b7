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
    // A sent message listed for its missing copy comes with its reason only; the row opened reads it whole.
    outbox_message_read: status !== 'sent',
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
  const reading = startAccountsReading();
  return Promise.all([
    ipcInvoke('mail_list_accounts', {}).catch(() => state.accounts),
    ipcInvoke('mail_list_folders', {}).catch(() => []),
  ]).then(([accounts, folders]) => {
    if (started < foldersRefreshShown) return;
    foldersRefreshShown = started;
    const accountsBefore = state.accounts;
    const listed = asList(accounts);
    changesWaitingAsRead(listed, reading);
    state.accounts = listed;
    followAccountsRemovedElsewhere(accountsBefore);
    followDemoModeOf(state.accounts);
    state.folders = asList(folders);
    renderSidebar();
    populateMoveFolderSelect();
  });
}

// The outbox changes only with its own news, so the folders' refresh (every read, star, move and
// synchronisation) does not read it: it lists every sent message that lacks its copy, and those grow with
// each send while the copy keeps failing. Outside its own view only the count of waiting items is wanted:
// it is read at start from the queue alone, without holding back the first rows; in between,
// "mail:outbox-updated" brings it. Each piece of news counts: an answer asked before a newer one came is
// not shown.
let outboxNews = 0;

function queuedCountOf(items) {
  return asList(items).filter((item) => item && item.status !== 'sent' && item.status !== 'cancelled').length;
}

function noteOutboxListed(items) {
  outboxNews += 1;
  state.outbox = asList(items);
  state.outboxQueued = queuedCountOf(state.outbox);
}

function noteOutboxQueued(count) {
  outboxNews += 1;
  state.outboxQueued = count;
}

// `limit` 0: the queue, none of the sent messages.
function refreshOutbox() {
  const asked = outboxNews;
  return ipcInvoke('mail_list_outbox', { limit: 0 }).then((items) => {
    if (asked !== outboxNews) return;
    noteOutboxQueued(queuedCountOf(items));
    renderSidebar();
  }, () => {});
}

// The outbox view reads its sent messages lacking their copy a page at a time, the next one as the user
// scrolls near the end of those read, so that thousands of them cost its first rows no more than a few;
// the queue comes whole, first, with the first page. A list read again keeps as many as it showed, so
// that news of a send does not take the rows the user scrolled to from under the eye. The first answer
// also tells how many rows the outbox holds in all (`total`), which its header shows whatever was read.
const OUTBOX_SENT_PAGE = 200;
const OUTBOX_READ_AHEAD_SCREENS = 2;
const outboxPaging = { more: false, reading: false, total: null };

// The length of the list shown, as the header tells it: the outbox's whole length, read or not; elsewhere
// the rows read. Rows come and go between two reads of the total: it never tells fewer than are shown. An
// outbox holding any message shows some (the queue comes whole): a list emptied, as the workspace is
// left, tells no total read before.
function listedCount() {
  const shown = state.messages.length;
  const total = state.view === 'outbox' && trimmedQuery() === '' && shown > 0 ? outboxPaging.total : null;
  return typeof total === 'number' ? Math.max(total, shown) : shown;
}

function sentRowsShown() {
  return state.messages.filter((row) => row.is_outbox && row.outbox_status === 'sent').length;
}

function requestOutboxList() {
  const limit = Math.max(OUTBOX_SENT_PAGE, sentRowsShown());
  return ipcInvoke('mail_list_outbox', { limit, with_total: true }).then((answer) => {
    noteOutboxListed(rowsOf(answer));
    const sent = state.outbox.filter((item) => item && item.status === 'sent').length;
    const total = answer && typeof answer.total === 'number' ? answer.total : null;
    return { rows: state.outbox.map(normalizeOutboxAsMessage), latency: null, more: sent >= limit, total };
  });
}

function outboxRowsLeftBelow(scrollTop) {
  const height = listView.viewHeight > 0 ? listView.viewHeight : FALLBACK_VIEW_HEIGHT;
  const below = state.messages.length * virtualRowHeight() - (scrollTop + height);
  return below <= OUTBOX_READ_AHEAD_SCREENS * height;
}

function readMoreOutboxIfNearEnd(scrollTop) {
  if (!outboxPaging.more || outboxPaging.reading || state.messages.length === 0) return;
  if (!outboxRowsLeftBelow(typeof scrollTop === 'number' ? scrollTop : listView.scrollTop)) return;
  readOutboxPage();
}

// The page after the last row: an answer for a list read again meanwhile, or after rows came or went at
// its end, is dropped (the list read again brings its own), and a row listed already is not listed twice.
function readOutboxPage() {
  const seq = state.listRequestSeq;
  const last = state.messages[state.messages.length - 1];
  outboxPaging.reading = true;
  ipcInvoke('mail_list_outbox', { limit: OUTBOX_SENT_PAGE, before: last.id })
    .then((answer) => {
      outboxPaging.reading = false;
      if (seq !== state.listRequestSeq || state.messages[state.messages.length - 1] !== last) {
        readMoreOutboxIfNearEnd();
        return;
      }
      const items = asList(answer);
      const listed = new Set(state.messages.map((row) => row.id));
      const fresh = items.filter((item) => item && !listed.has(item.id));
      outboxPaging.more = items.length >= OUTBOX_SENT_PAGE;
      state.outbox = state.outbox.concat(fresh);
      state.messages = state.messages.concat(fresh.map(normalizeOutboxAsMessage));
      renderMessageList();
      readMoreOutboxIfNearEnd();
    }, (err) => {
      outboxPaging.reading = false;
      // Not asked again at every scroll step: the view opened again starts over.
      if (seq !== state.listRequestSeq) return;
      outboxPaging.more = false;
      showFailure('Impossible de charger les messages', err);
    });
}

whenBinding(() => {
  byId('message-list')?.addEventListener('scroll', (event) => readMoreOutboxIfNearEnd(event.currentTarget.scrollTop),
    { passive: true });
});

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
  if (state.view === 'outbox') return requestOutboxList();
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
  outboxPaging.more = false;
  const seq = state.listRequestSeq;
  const isLatest = () => seq === state.listRequestSeq;
  return requestList()
    .then((answer) => {
      if (!isLatest()) return;
      const anchor = keepSelection ? noteListAnchor() : null;
      state.messages = answer.rows;
      state.searchLatencyMs = answer.latency;
      outboxPaging.more = answer.more === true;
      outboxPaging.total = typeof answer.total === 'number' ? answer.total : null;
      clearStaleChecks();
      renderSidebar();
      renderMessageList();
      keepListAnchor(anchor);
      readMoreOutboxIfNearEnd();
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
    showOutboxRow(summary, seq);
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

// An outbox row shown again (read again with its list, clicked again) keeps the message the reader already
// holds for it: a sent message does not change.
function showOutboxRow(summary, seq) {
  const shown = state.selectedDetail;
  const kept = !!shown && shown.id === summary.id && shown.is_outbox && shown.outbox_message_read;
  state.selectedDetail = kept && !summary.outbox_message_read
    ? Object.assign({}, summary, { body_html: shown.body_html, body_text: shown.body_text, outbox_message_read: true })
    : summary;
  state.selectedThread = [];
  renderReader();
  if (!state.selectedDetail.outbox_message_read) readOutboxMessage(summary.id, seq);
}

// The one item, read alone through the outbox's list narrowed to it.
function readOutboxMessage(id, seq) {
  ipcInvoke('mail_list_outbox', { outbox_id: id })
    .then((answer) => {
      const item = asList(answer).find((entry) => entry && entry.id === id);
      if (seq !== state.detailRequestSeq || !item) return;
      state.selectedDetail = Object.assign(normalizeOutboxAsMessage(item), { outbox_message_read: true });
      renderReader();
    })
    .catch((err) => {
      if (seq === state.detailRequestSeq) showFailure("Impossible d'ouvrir le message", err);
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
  refreshOutbox();
  return Promise.all([loadSettings(), refreshFoldersAndCounts(), loadSignatures()]).then(() => loadCurrentList(true));
}
