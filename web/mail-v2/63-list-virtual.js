// Above the threshold only the rows in view, and a margin of rows on either side, are in the document;
// two spacers keep the scroll height that of every row. Rows have one fixed height per density.
//
// Drawing the list costs a frame only for what changed: a row already in the document is kept while its
// message shows the same texts, and a new selection, read state or check only changes its classes. The
// scroll offset and the view height are noted when the browser reports them (scroll events, resize
// observations): reading them while drawing would force the browser to lay out the whole page first.

const ROW_HEIGHT_COMFORTABLE = 94;
const ROW_HEIGHT_COMPACT = 56;
const OVERSCAN_ROWS = 10;
const FALLBACK_VIEW_HEIGHT = 640;

const listView = { scrollTop: 0, viewHeight: 0 };

// The rows in the document, by message id in list order, and the message each row element shows.
const drawnRows = { rows: new Map(), spacers: null, first: -1, end: -1, messages: null };
const rowMessages = new WeakMap();

function virtualRowHeight() {
  return state.settings.density === 'compact' ? ROW_HEIGHT_COMPACT : ROW_HEIGHT_COMFORTABLE;
}

// A shorter list may arrive while the pane is scrolled past its end: the window is then the list's last
// screen, where the browser will put the scroll offset.
function virtualWindow(n, h, scrollTop, viewHeight) {
  const v = viewHeight > 0 ? viewHeight : FALLBACK_VIEW_HEIGHT;
  const s = Math.min(Math.max(0, scrollTop || 0), Math.max(0, n * h - v));
  const first = Math.max(0, Math.floor(s / h) - OVERSCAN_ROWS);
  const end = Math.min(n, Math.ceil((s + v) / h) + OVERSCAN_ROWS);
  return { first, end };
}

function virtualSpacer() {
  const spacer = el('li', 'virtual-spacer');
  spacer.setAttribute('aria-hidden', 'true');
  return spacer;
}

function setSpacerHeight(spacer, px) {
  const height = px + 'px';
  if (spacer.style.height !== height) spacer.style.height = height;
}

function drawnMessageOfRow(row) {
  return row ? rowMessages.get(row) || null : null;
}

function forgetDrawnRows() {
  drawnRows.rows = new Map();
  drawnRows.messages = null;
  drawnRows.first = -1;
  drawnRows.end = -1;
}

// The row of each message of the window, kept or built; rows of a message seen twice get keys of their own.
function wantedRows(first, end) {
  const wanted = new Map();
  for (let i = first; i < end; i += 1) {
    const msg = state.messages[i];
    let key = String(msg.id);
    for (let k = 1; wanted.has(key); k += 1) key = msg.id + '\u0000' + k;
    const texts = messageRowTexts(msg);
    let entry = drawnRows.rows.get(key);
    if (!entry || entry.texts !== texts) entry = { row: buildMessageRowElement(msg), texts };
    rowMessages.set(entry.row, msg);
    updateMessageRowState(entry.row, msg);
    wanted.set(key, entry);
  }
  return wanted;
}

// Puts the rows of the window in the document in list order, moving only the rows that are not already in
// place: a scroll step adds the rows that come into the window and takes out those that left.
function drawRowWindow(list, first, end, virtual) {
  const wanted = wantedRows(first, end);
  if (drawnRows.rows.size === 0) list.replaceChildren();
  for (const [key, entry] of drawnRows.rows) {
    if (wanted.get(key) !== entry) entry.row.remove();
  }
  if (!drawnRows.spacers) drawnRows.spacers = [virtualSpacer(), virtualSpacer()];
  const [top, bottom] = drawnRows.spacers;
  if (virtual) {
    const h = virtualRowHeight();
    setSpacerHeight(top, first * h);
    setSpacerHeight(bottom, (state.messages.length - end) * h);
    if (list.firstChild !== top) list.prepend(top);
  } else {
    top.remove();
    bottom.remove();
  }
  let cursor = virtual ? top.nextSibling : list.firstChild;
  for (const entry of wanted.values()) {
    if (entry.row === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(entry.row, cursor);
  }
  if (virtual && list.lastChild !== bottom) list.append(bottom);
  drawnRows.rows = wanted;
  drawnRows.messages = state.messages;
  drawnRows.first = first;
  drawnRows.end = end;
}

function drawMessageRows(list) {
  const n = state.messages.length;
  const virtual = n > VIRTUAL_THRESHOLD;
  const { first, end } = virtual
    ? virtualWindow(n, virtualRowHeight(), listView.scrollTop, listView.viewHeight)
    : { first: 0, end: n };
  drawRowWindow(list, first, end, virtual);
}

function onMessageListScroll(event) {
  const list = event.currentTarget;
  listView.scrollTop = list.scrollTop;
  const n = state.messages.length;
  if (n <= VIRTUAL_THRESHOLD) return;
  if (drawnRows.messages !== state.messages) {
    drawMessageRows(list);
    return;
  }
  const { first, end } = virtualWindow(n, virtualRowHeight(), listView.scrollTop, listView.viewHeight);
  // Most scroll steps stay within the margin of rows already drawn.
  if (first !== drawnRows.first || end !== drawnRows.end) drawRowWindow(list, first, end, true);
}

// Called after the browser's layout, when reading the height costs nothing.
function onMessageListResize() {
  const list = byId('message-list');
  const height = list ? list.clientHeight : 0;
  if (height === listView.viewHeight) return;
  listView.viewHeight = height;
  if (list && state.messages.length > VIRTUAL_THRESHOLD) drawMessageRows(list);
}
