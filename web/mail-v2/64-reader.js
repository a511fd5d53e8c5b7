// The reader: the shown message's header, its thread, the remote-image banner, the body in the sandboxed
// frame and the attachments. It keeps no state but what its frame shows: every redraw starts again from
// `selectedDetail` and `selectedThread`, and the frame gets a fresh srcdoc for each message, so nothing of an
// earlier message survives in it. The same message drawn again with the same body (a list read again around
// it) keeps its frame as it is: loading it again would take the reader back to the top of the text.

const EMPTY_READER_HTML = '<p>Sélectionnez un message dans la liste.</p>';
const STANDARD_ACTION_IDS = ['btn-reply', 'btn-reply-all', 'btn-forward', 'btn-archive', 'btn-delete',
  'btn-star-reader', 'btn-toggle-unread', 'btn-spam', 'btn-classify-kelvo'];
const BANNER_EMPTY = 'Affichage sécurisé : aucun contenu externe chargé par défaut.';
const BANNER_LOADED = 'Affichage sécurisé : images distantes chargées via le relais local (sans pistage direct).';
const BANNER_DEFAULT = 'Affichage sécurisé : contenu externe bloqué par défaut.';

function setText(id, text) {
  const node = byId(id);
  if (node) node.textContent = text;
}

function setHidden(id, hidden) {
  const node = byId(id);
  if (node) node.hidden = !!hidden;
}

function setDisabled(id, disabled) {
  const node = byId(id);
  if (node) node.disabled = !!disabled;
}

function senderNameOf(record) {
  return record.from_name || record.from_email || '(Inconnu)';
}

function setAvatar(initials, index) {
  const avatar = byId('reader-avatar');
  if (!avatar) return;
  avatar.textContent = initials;
  avatar.className = 'avatar av-' + index;
}

function setBanner(text, showActions) {
  setText('security-banner-text', text);
  setHidden('security-banner-actions', !showActions);
}

function renderToolbar(record) {
  const outbox = !!(record && record.is_outbox);
  // A sent message is listed only for why its copy is missing: nothing is left to retry or cancel.
  const sent = outbox && record.outbox_status === 'sent';
  for (const id of STANDARD_ACTION_IDS) setDisabled(id, !record || outbox);
  setDisabled('select-move-folder', !record || outbox);
  setHidden('btn-outbox-retry', !outbox || sent);
  setHidden('btn-outbox-cancel', !outbox || sent);
  setHidden('btn-outbox-dismiss', !sent);
  setHidden('btn-resume-draft', !record || !(state.view === 'drafts' || record.is_draft === true));
  const star = byId('btn-star-reader');
  if (star) {
    const starred = !!(record && record.is_starred);
    star.setAttribute('aria-pressed', starred ? 'true' : 'false');
    star.textContent = starred ? 'Suivi' : 'Suivre';
  }
  setText('btn-toggle-unread', record && record.is_unread ? 'Marquer lu' : 'Marquer non lu');
  const kelvo = byId('btn-classify-kelvo');
  if (kelvo) {
    const done = !!(record && record.kelvo_status === 'classified');
    kelvo.textContent = done ? 'Classé dans Kelvo' : 'Envoyer dans Kelvo';
    kelvo.classList.toggle('btn-kelvo-done', done);
  }
}

function renderAccountPill(record) {
  const pill = byId('reader-account-pill');
  if (!pill) return;
  if (!record) {
    pill.hidden = true;
    pill.replaceChildren();
    return;
  }
  const account = findAccount(record.account_id);
  pill.replaceChildren(el('span', 'dot ' + dotClassForColor(account.badge_color)), el('span', '', account.email));
  pill.hidden = false;
}

function renderHeader(record) {
  if (!record) {
    setText('reader-subject', 'Aucun message sélectionné');
    setAvatar('ZM', 0);
    setText('reader-from', '');
    setText('reader-to', '');
    setText('reader-cc', '');
    setHidden('reader-cc', true);
    setText('reader-time', '');
    renderAccountPill(null);
    return;
  }
  const name = senderNameOf(record);
  setText('reader-subject', record.subject || '(Sans objet)');
  setAvatar(initialsFromName(name), avatarIndex(name));
  setText('reader-from', record.from_email ? 'De : ' + name + ' <' + record.from_email + '>' : 'De : ' + name);
  setText('reader-to', 'À : ' + (formatAddressList(record.to) || findAccount(record.account_id).email));
  const cc = formatAddressList(record.cc);
  setText('reader-cc', cc ? 'Cc : ' + cc : '');
  setHidden('reader-cc', !cc);
  setText('reader-time', formatDateCh(record.received_at || record.sent_at, true));
  renderAccountPill(record);
}

function textAsParagraph(text) {
  return '<p>' + escapeHtml(text).replace(/\n/g, '<br>') + '</p>';
}

function bodyHtmlOf(record) {
  if (record.body_html_sanitized) return record.body_html_sanitized;
  if (record.body_html) return record.body_html;
  if (record.body_text) return textAsParagraph(record.body_text);
  return '<p>' + escapeHtml(record.snippet || '') + '</p>';
}

let frameShows = { id: null, srcdoc: null };

// A frame's srcdoc changed in place is a navigation that the window's history keeps, so that "Page
// précédente" would walk back through the messages shown, under the header of the last. Taken out of the
// document and put back, the frame starts a new browsing context whose first load adds nothing.
function showInFrame(id, srcdoc) {
  const frame = byId('email-frame');
  if (!frame || (frameShows.id === id && frameShows.srcdoc === srcdoc)) return;
  frameShows = { id, srcdoc };
  const parent = frame.parentNode;
  const next = frame.nextSibling;
  frame.remove();
  frame.setAttribute('srcdoc', srcdoc);
  parent.insertBefore(frame, next);
}

function renderBody(record) {
  if (!record) {
    showInFrame(null, sanitizeEmailHtml(EMPTY_READER_HTML, false).srcdoc);
    setBanner(BANNER_EMPTY, false);
    return;
  }
  const allowed = record.remote_images_allowed === true;
  const shown = sanitizeEmailHtml(bodyHtmlOf(record), allowed);
  showInFrame(record.id, shown.srcdoc);
  const stored = Number(record.remote_images_count) || 0;
  const blocked = Math.max(stored, shown.blockedExternal);
  if (allowed) {
    setBanner(BANNER_LOADED, false);
  } else if (record.is_outbox && record.outbox_status === 'sent') {
    // The whole reason, which the list's line cuts short.
    setBanner(record.outbox_error_fr, false);
  } else if (blocked > 0 && !record.is_outbox) {
    setBanner(blocked === 1 ? 'Affichage sécurisé : 1 image distante bloquée.'
      : 'Affichage sécurisé : ' + blocked + ' images distantes bloquées.', true);
  } else {
    setBanner(BANNER_DEFAULT, false);
  }
}

function inlineButton(text, onClick) {
  const button = el('button', 'btn-inline', text);
  button.type = 'button';
  button.addEventListener('click', onClick);
  return button;
}

function attachmentCard(record, attachment) {
  const card = el('div', 'attachment-card');
  const size = Number(attachment.size_bytes) ? formatBytes(attachment.size_bytes) : '';
  card.append(el('span', 'attachment-name', attachment.filename || 'piece-jointe'),
    el('span', 'attachment-size tabular-nums', size));
  if (!record.is_outbox) {
    const actions = el('span', 'attachment-actions');
    actions.append(
      inlineButton('Enregistrer sous...', () => saveAttachment(record.id, attachment)),
      inlineButton('Envoyer dans Kelvo', () => sendMessageToKelvo(record.id, [attachment.id])));
    card.append(actions);
  }
  return card;
}

function renderAttachments(record) {
  const bar = byId('attachments-bar');
  if (!bar) return;
  const attachments = record ? asList(record.attachments).filter((a) => a && a.is_inline !== true) : [];
  if (attachments.length === 0) {
    bar.replaceChildren();
    bar.hidden = true;
    return;
  }
  const cards = attachments.map((attachment) => attachmentCard(record, attachment));
  if (attachments.length >= 2 && !record.is_outbox) {
    cards.push(inlineButton('Tout enregistrer...', () => saveAllAttachments(record.id)));
  }
  bar.replaceChildren(...cards);
  bar.hidden = false;
}

function renderReader() {
  const record = state.selectedDetail;
  renderToolbar(record);
  renderHeader(record);
  populateMoveFolderSelect();
  renderBody(record);
  renderAttachments(record);
  renderThreadHistory();
}

function threadEntryButton(entry, shownId) {
  const button = el('button', 'thread-item-btn');
  button.type = 'button';
  button.setAttribute('aria-current', entry.id === shownId ? 'true' : 'false');
  const summary = entry.snippet || entry.subject || '';
  button.append(el('span', 'thread-item-text', (entry.from_name || entry.from_email || '') + ' : ' + summary),
    el('span', 'thread-item-time tabular-nums', formatListTimestamp(entry.received_at || entry.sent_at)));
  button.addEventListener('click', () => {
    // Only the reader follows the entry: the list keeps its selection and nothing is marked read.
    state.selectedDetail = entry;
    state.threadEntryOpenedFor = state.selectedId;
    renderReader();
  });
  return button;
}

function renderThreadHistory() {
  const history = byId('thread-history');
  const badge = byId('reader-thread-badge');
  const thread = asList(state.selectedThread);
  if (thread.length < 2) {
    if (history) {
      history.replaceChildren();
      history.hidden = true;
    }
    if (badge) badge.hidden = true;
    return;
  }
  if (badge) {
    badge.textContent = thread.length + ' messages dans ce fil';
    badge.hidden = false;
  }
  if (history) {
    const shownId = state.selectedDetail ? state.selectedDetail.id : null;
    history.replaceChildren(...thread.map((entry) => threadEntryButton(entry, shownId)));
    history.hidden = false;
  }
}

// [value, text] of each choice of the move list for the shown record: its account's folders, every folder
// when nothing is shown.
function moveChoicesFor(record) {
  const folders = state.folders.filter((folder) => !record || folder.account_id === record.account_id);
  return [['', 'Déplacer vers...'], ...folders.map((folder) => [String(folder.id), folderLabel(folder)])];
}

function offersChoices(select, choices) {
  const options = select.options;
  return options.length === choices.length && choices.every(([value, text], index) =>
    options[index].value === value && options[index].textContent === text);
}

// Folder news comes with every read, star, synchronisation pass and change sent, nearly always with the
// same folders, and the reader is drawn again with every message shown. The choices are put in again only
// when the folders they offer differ (one added, removed or renamed, a role changed, a message of another
// account shown): a list the user is reading stays under the hand, and a choice still offered stays chosen.
//
// A list under the keyboard keeps its choices while they are the folders of the shown message's account:
// its pick (an arrow on the closed list) is taken by the row's place among the options, and options put in
// meanwhile would give that place to another folder than the one the user saw there; that news waits until
// the focus leaves the list or a folder is picked. A message of another account shown there (the next one
// after a move, the list keeping the focus) gets its own account's folders at once, or every pick would be
// one of a folder it cannot go to. An open list is not touched while it shows the folders of the shown
// message's account: its pick (Return or a click on a row) is also taken by the row's place, among options
// it no longer draws. One opened just before a message of another account came (the next one asked a
// moment before, its answer slower than the keys) offers nothing the message shown can go to: it closes,
// keeping the focus, and offers that account's folders.
let moveChoicesWaiting = false;
// The account whose folders the list offers (none: every account's, nothing being shown), and whether its
// own popup is open.
let moveChoicesAccount = null;
let moveListOpen = false;
// The keys the user typed for a list closed under them land on the closed list, where an arrow or a letter
// is a pick of a row the user never saw there: those that reach it within a moment of its closing pick
// nothing. The moment is counted from the end of the page's work that closed it, so that the keys typed
// meanwhile on a busy machine, all handed over at once when it ends, are in it. The keys typed after it
// act on the list as on any list, on the message it now offers folders for.
const CLOSED_UNDER_KEYS_MOMENT_MS = 500;
// When that work ended (the page's clock); Infinity while it goes on, null when the list was not closed so
// (or was opened again or left since).
let moveListClosedAt = null;

function accountShown() {
  return state.selectedDetail ? state.selectedDetail.account_id : null;
}

function moveChoicesHeld(select) {
  return document.activeElement === select && (moveListOpen || moveChoicesAccount === accountShown());
}

function populateMoveFolderSelect() {
  const select = byId('select-move-folder');
  if (!select) return;
  const choices = moveChoicesFor(state.selectedDetail);
  if (offersChoices(select, choices)) {
    // The shown message's account's folders, also when put in for nothing shown: with one account they
    // are every folder.
    moveChoicesAccount = accountShown();
    return;
  }
  if (moveListOpenOnAnotherAccount(select)) {
    closeMoveList(select);
  } else if (moveChoicesHeld(select)) {
    moveChoicesWaiting = true;
    return;
  }
  putInMoveChoices(select, choices);
}

function moveListOpenOnAnotherAccount(select) {
  return moveListOpen && document.activeElement === select && accountShown() !== null &&
    accountShown() !== moveChoicesAccount;
}

// Taking the focus away is the page's one way to close a list's popup; given back at once, it stays where
// the user left it (unless the list no longer takes it: nothing to pick for). The timer runs once the work
// under way is done; the keys typed meanwhile come then, one after another, within the moment.
function closeMoveList(select) {
  select.blur();
  moveListOpen = false;
  select.focus();
  if (document.activeElement !== select) return;
  moveListClosedAt = Infinity;
  setTimeout(() => {
    if (moveListClosedAt === Infinity) moveListClosedAt = performance.now();
  }, 0);
}

function moveListTakesPicks() {
  return moveListClosedAt === null || performance.now() - moveListClosedAt >= CLOSED_UNDER_KEYS_MOMENT_MS;
}

function putInMoveChoices(select, choices) {
  moveChoicesWaiting = false;
  moveChoicesAccount = accountShown();
  const chosen = select.value;
  select.replaceChildren(...choices.map(([value, text]) => {
    const option = el('option', '', text);
    option.value = value;
    return option;
  }));
  select.value = choices.some(([value]) => value === chosen) ? chosen : '';
}

// Once the list is left or its pick taken, the folders it waited for are offered.
function takeWaitingMoveChoices() {
  const select = byId('select-move-folder');
  if (select && moveChoicesWaiting) putInMoveChoices(select, moveChoicesFor(state.selectedDetail));
}

// The list loses the focus also when its own popup opens, while it stays the page's focused element: that
// is no leaving. It gets the focus back when the popup closes, picked or not. Opened again or left, a list
// closed under the keys takes picks again.
function moveListBlurred(select) {
  moveListOpen = document.activeElement === select;
  moveListClosedAt = null;
  if (!moveListOpen) takeWaitingMoveChoices();
}

function moveListFocused() {
  moveListOpen = false;
  populateMoveFolderSelect();
}

// Fichier > "Imprimer…" prints this copy of the shown message, made when asked: its header as the reader
// shows it and its whole body, which on screen lives in the frame and would print as the frame's one
// window of it. The body is the same sanitised document the frame shows, parsed inert and put in a closed
// shadow root, so that its own looks stay in it; the page's policy still blocks every remote content and
// script, and the copy is only ever seen on paper.
const NOTHING_TO_PRINT = 'Aucun message à imprimer : sélectionnez un message dans la liste.';

function printHeaderLine(id, prefix) {
  const node = byId(id);
  const text = node && !node.hidden ? node.textContent : '';
  return text ? el('p', 'print-line', prefix + text) : null;
}

function printBody(srcdoc) {
  const host = el('div', 'print-body');
  const shadow = host.attachShadow({ mode: 'closed' });
  const parsed = parseInert(srcdoc);
  shadow.append(...[...parsed.head.querySelectorAll('style'), ...parsed.body.childNodes]
    .map((node) => document.importNode(node, true)));
  return host;
}

function preparePrint() {
  const record = state.selectedDetail;
  if (!record || frameShows.srcdoc === null || frameShows.id !== record.id) {
    showToast(NOTHING_TO_PRINT);
    return false;
  }
  let copy = byId('print-message');
  if (!copy) {
    copy = el('section', 'print-message');
    copy.id = 'print-message';
    document.body.append(copy);
  }
  const lines = [printHeaderLine('reader-from', ''), printHeaderLine('reader-to', ''),
    printHeaderLine('reader-cc', ''), printHeaderLine('reader-time', 'Date : ')].filter(Boolean);
  copy.replaceChildren(el('h1', 'print-subject', 'Objet : ' + (record.subject || '(Sans objet)')), ...lines,
    printBody(frameShows.srcdoc));
  return true;
}

whenBinding(() => {
  if (window.ZerbanixIPC && typeof window.ZerbanixIPC.beforePrint === 'function') {
    window.ZerbanixIPC.beforePrint(preparePrint);
  }
});
