// The message list: one view of the store, narrowed by a quick filter or replaced by a search, its rows,
// the selected row and the checked ones. Every text of a row is put in as text.

const SEARCH_DELAY_MS = 120;

const FIXED_VIEW_TITLES = Object.freeze({
  unified: 'Boîte de réception',
  starred: 'Suivis',
  drafts: 'Brouillons',
  outbox: "Boîte d'envoi / Hors-ligne",
  sent: 'Envoyés',
  archive: 'Archives',
  junk: 'Indésirables',
  trash: 'Corbeille',
});

function trimmedQuery() {
  return state.query.trim();
}

function viewTitle() {
  const query = trimmedQuery();
  if (query !== '') return 'Recherche : ' + query;
  if (Object.prototype.hasOwnProperty.call(FIXED_VIEW_TITLES, state.view)) return FIXED_VIEW_TITLES[state.view];
  if (state.view === 'account') return findAccount(state.activeAccountId).email || 'Compte';
  if (state.view === 'folder') {
    const folder = findFolder(state.activeFolderId);
    return (folder && folderLabel(folder)) || 'Dossier';
  }
  return 'Messages';
}

function messagesCountText(n) {
  return n === 1 ? '1 message' : n + ' messages';
}

function latencyText(ms) {
  return ms < 1 ? '< 1 ms' : Math.round(ms) + ' ms';
}

function shownFolderSpecialUse() {
  if (state.view === 'folder') {
    const folder = findFolder(state.activeFolderId);
    return folder ? folder.special_use : null;
  }
  return state.view;
}

function isTrashOrJunkView() {
  const use = shownFolderSpecialUse();
  return use === 'trash' || use === 'junk';
}

function emptyListText() {
  if (state.view === 'outbox') return "Aucun message en attente dans la boîte d'envoi hors-ligne.";
  if (trimmedQuery() !== '') return 'Aucun message trouvé pour cette recherche.';
  return 'Aucun message dans ce dossier.';
}

function subjectForLabel(msg) {
  return msg.subject || 'ce message';
}

function rowAccountDotClass(msg) {
  const account = state.accounts.find((a) => a.id === msg.account_id) || state.accounts[0];
  return dotClassForColor(account ? account.badge_color : '#123A63');
}

function attachmentBadgeText(msg) {
  const listed = asList(msg.attachments).length;
  const c = listed > 0 ? listed : 1;
  return c === 1 ? '1 pièce jointe' : c + ' pièces jointes';
}

function rowBadges(msg) {
  const badges = [];
  if (msg.has_attachments === true || asList(msg.attachments).length > 0) {
    badges.push(el('span', 'mini-badge', attachmentBadgeText(msg)));
  }
  if (msg.kelvo_status === 'classified') badges.push(el('span', 'mini-badge mini-badge-kelvo', 'Kelvo'));
  if (msg.is_outbox) {
    if (msg.outbox_status === 'failed') badges.push(el('span', 'mini-badge mini-badge-danger', "Échec d'envoi"));
    else if (msg.outbox_status === 'undo_wait') badges.push(el('span', 'mini-badge mini-badge-warn', 'Envoi dans 5 s'));
    else if (msg.outbox_status === 'sending') badges.push(el('span', 'mini-badge mini-badge-warn', 'Envoi en cours'));
    else if (msg.outbox_status === 'sent') badges.push(el('span', 'mini-badge', 'Envoyé'));
    else badges.push(el('span', 'mini-badge mini-badge-warn', 'Hors-ligne'));
  }
  return badges;
}

// The rows carry no listeners of their own: the list listens once for its rows, so a row costs only its
// elements and can be kept as long as its message shows the same texts. Every row is a copy of one empty
// row, made in a single call, or a row that left the list, filled again for its new message.
let emptyMessageRow = null;

function buildEmptyMessageRow() {
  const box = el('input', 'row-checkbox');
  box.type = 'checkbox';
  const cell = el('span', 'row-check-cell');
  cell.append(box);
  const avatar = el('span', 'avatar');
  avatar.setAttribute('aria-hidden', 'true');
  const dot = el('span', 'dot');
  dot.setAttribute('aria-hidden', 'true');
  const senderLine = el('span', 'message-sender');
  senderLine.append(dot, el('span', 'message-sender-name'));
  const top = el('span', 'message-top');
  top.append(senderLine, el('span', 'message-time tabular-nums'));
  const body = el('span', 'message-body');
  body.append(top, el('span', 'message-subject'), el('span', 'message-snippet'));
  const button = el('button', 'message-btn');
  button.type = 'button';
  button.append(avatar, body);
  const star = el('button', 'star-btn');
  star.type = 'button';
  const row = el('li', 'message-row');
  row.append(cell, button, star);
  return row;
}

function newMessageRow() {
  if (!emptyMessageRow) emptyMessageRow = buildEmptyMessageRow();
  return emptyMessageRow.cloneNode(true);
}

function fillRowSender(button, msg) {
  const sender = msg.from_name || msg.from_email || '(Inconnu)';
  const avatar = button.firstChild;
  avatar.className = 'avatar av-' + avatarIndex(sender);
  avatar.textContent = initialsFromName(sender);
  const top = avatar.nextSibling.firstChild;
  const senderLine = top.firstChild;
  senderLine.firstChild.className = 'dot ' + rowAccountDotClass(msg);
  senderLine.lastChild.textContent = sender;
  top.lastChild.textContent = formatListTimestamp(msg.received_at || msg.sent_at);
}

function fillRowContent(body, msg) {
  const threadCount = typeof msg.thread_count === 'number' ? msg.thread_count : 1;
  const subject = body.children[1];
  subject.textContent = (msg.subject || '(Sans objet)') + (threadCount > 1 ? ' (' + threadCount + ')' : '');
  subject.nextSibling.textContent = msg.snippet || '';
  if (body.children.length > 3) body.lastChild.remove();
  const badges = rowBadges(msg);
  if (badges.length > 0) {
    const line = el('span', 'message-badges');
    line.append(...badges);
    body.append(line);
  }
}

function fillRowStar(star, msg) {
  const starred = msg.is_starred === true;
  star.textContent = starred ? '★' : '☆';
  star.setAttribute('aria-pressed', starred ? 'true' : 'false');
  star.setAttribute('aria-label', (starred ? 'Retirer le suivi pour ' : 'Suivre ') + subjectForLabel(msg));
  star.disabled = msg.is_outbox === true;
}

function fillMessageRow(row, msg) {
  row.setAttribute('data-id', msg.id);
  const [cell, button, star] = row.children;
  cell.firstChild.setAttribute('aria-label', 'Sélectionner ' + subjectForLabel(msg));
  fillRowSender(button, msg);
  fillRowContent(button.lastChild, msg);
  fillRowStar(star, msg);
  return row;
}

// Everything a row shows but its selection, read state and check: a row whose texts are unchanged is kept.
function messageRowTexts(msg) {
  return [
    msg.id, msg.from_name, msg.from_email, msg.subject, msg.thread_count, msg.snippet, msg.received_at,
    msg.sent_at, msg.has_attachments, asList(msg.attachments).length, msg.kelvo_status, msg.is_outbox,
    msg.outbox_status, msg.is_starred, rowAccountDotClass(msg), formatListTimestamp(msg.received_at || msg.sent_at),
  ].join('\u0001');
}

function updateMessageRowState(row, msg) {
  const selected = msg.id === state.selectedId;
  row.classList.toggle('message-unread', !!msg.is_unread);
  row.classList.toggle('message-selected', selected);
  const button = row.children[1];
  const current = selected ? 'true' : 'false';
  if (button.getAttribute('aria-current') !== current) button.setAttribute('aria-current', current);
  const box = row.firstChild.firstChild;
  const checked = state.checkedIds[msg.id] === true;
  if (box.checked !== checked) box.checked = checked;
}

function onMessageListClick(event) {
  const target = event.target instanceof Element ? event.target : null;
  const msg = target ? drawnMessageOfRow(target.closest('.message-row')) : null;
  if (!msg) return;
  if (target.closest('.star-btn')) {
    toggleStarMessages([msg.id], !msg.is_starred);
  } else if (target.closest('.message-btn')) {
    selectMessage(msg.id, { markRead: true, mobileSwitch: true });
  }
}

function onMessageListChange(event) {
  const box = event.target;
  if (!(box instanceof HTMLInputElement) || !box.classList.contains('row-checkbox')) return;
  const msg = drawnMessageOfRow(box.closest('.message-row'));
  if (!msg) return;
  if (box.checked) state.checkedIds[msg.id] = true;
  else delete state.checkedIds[msg.id];
  renderBulkBar();
}

// Writing a text or a flag again, even unchanged, makes the browser compute the page's style again.
function setNodeText(node, text) {
  if (node && node.textContent !== text) node.textContent = text;
}

function setNodeHidden(node, hidden) {
  if (node && node.hidden !== hidden) node.hidden = hidden;
}

let firstRowsNoted = false;

function renderListHeader() {
  const query = trimmedQuery();
  setNodeText(byId('list-title'), viewTitle());
  setNodeText(byId('list-count'), messagesCountText(listedCount()));
  setNodeHidden(byId('btn-search-clear'), query === '');
  const shown = query !== '' && state.searchLatencyMs !== null && state.searchLatencyMs !== undefined;
  setNodeHidden(byId('search-latency'), !shown);
  const latency = shown ? state.messages.length + ' (' + latencyText(state.searchLatencyMs) + ')' : '';
  setNodeText(byId('search-latency'), latency);
  setNodeHidden(byId('btn-empty-folder'), !(state.messages.length > 0 && isTrashOrJunkView()));
}

function renderMessageList() {
  renderListHeader();
  renderBulkBar();
  const list = byId('message-list');
  if (!list) return;
  if (state.messages.length === 0) {
    forgetDrawnRows();
    list.replaceChildren(el('li', 'empty-state', emptyListText()));
    return;
  }
  drawMessageRows(list);
  if (!firstRowsNoted) {
    firstRowsNoted = true;
    // The start-up benchmark reads how long after the start the first rows reach the screen.
    requestAnimationFrame(() => performance.mark('zx-first-rows'));
  }
}

function clearStaleChecks() {
  const listed = new Set(state.messages.map((row) => row.id));
  for (const id of Object.keys(state.checkedIds)) {
    if (!listed.has(id)) delete state.checkedIds[id];
  }
}

function onSearchInput(event) {
  state.query = event.target.value;
  clearTimeout(state.searchTimer);
  state.searchTimer = setTimeout(() => loadCurrentList(false), SEARCH_DELAY_MS);
}

function clearSearch() {
  const input = byId('search-input');
  if (input) input.value = '';
  state.query = '';
  loadCurrentList(false);
}

function applyQuickFilter(filter) {
  state.filter = filter;
  for (const button of document.querySelectorAll('[data-filter]')) {
    button.setAttribute('aria-pressed', button.getAttribute('data-filter') === filter ? 'true' : 'false');
  }
  loadCurrentList(false);
}

// What "Vider" empties: the folder shown, or, in the trash or junk of all accounts, that folder of every
// account the view lists (by its messages or its count), each on its own server.
function emptyFolderTargets() {
  if (state.view === 'folder') {
    const folder = findFolder(state.activeFolderId);
    return folder ? [folder] : [];
  }
  if (state.view !== 'trash' && state.view !== 'junk') return [];
  const listed = new Set(state.messages.map((msg) => msg.account_id));
  return state.folders.filter((folder) =>
    folder.special_use === state.view && (listed.has(folder.account_id) || countOf(folder.total_count) > 0));
}

// Said to be emptied only when every folder was; an account whose server refused is named, and keeps
// its messages.
function emptyShownFolder() {
  const targets = emptyFolderTargets();
  if (targets.length === 0) return;
  const emptied = targets.map((folder) => ipcInvoke('mail_empty_folder', { folder_id: folder.id }));
  Promise.allSettled(emptied).then((answers) => {
    const refusals = [];
    answers.forEach((answer, k) => {
      if (answer.status === 'fulfilled') return;
      const why = extractErrorText(answer.reason);
      refusals.push(targets.length > 1 ? findAccount(targets[k].account_id).email + ' : ' + why : why);
    });
    showToast(refusals.length === 0 ? 'Dossier vidé.' : 'Erreur : ' + refusals.join(' ; '));
    return refreshFoldersAndCounts().then(() => loadCurrentList(false));
  });
}

whenBinding(() => {
  byId('search-input')?.addEventListener('input', onSearchInput);
  byId('btn-search-clear')?.addEventListener('click', clearSearch);
  for (const button of document.querySelectorAll('[data-filter]')) {
    button.addEventListener('click', () => applyQuickFilter(button.getAttribute('data-filter')));
  }
  const list = byId('message-list');
  if (list) {
    list.addEventListener('scroll', onMessageListScroll, { passive: true });
    list.addEventListener('click', onMessageListClick);
    list.addEventListener('change', onMessageListChange);
    new ResizeObserver(onMessageListResize).observe(list);
  }
  byId('btn-empty-folder')?.addEventListener('click', emptyShownFolder);
});
