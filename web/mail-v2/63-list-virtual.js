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
function virtualWindow(n, h, scrollTop, viewHeight, overscan) {
  const v = viewHeight > 0 ? viewHeight : FALLBACK_VIEW_HEIGHT;
  const s = Math.min(Math.max(0, scrollTop || 0), Math.max(0, n * h - v));
  const first = Math.max(0, Math.floor(s / h) - overscan);
  const end = Math.min(n, Math.ceil((s + v) / h) + overscan);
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

// The row of each message of the window that can be kept, and the messages whose row is still to be made;
// rows of a message seen twice get keys of their own. The map is in list order.
function wantedRows(first, end) {
  const wanted = new Map();
  const missing = [];
  for (let i = first; i < end; i += 1) {
    const msg = state.messages[i];
    let key = String(msg.id);
    for (let k = 1; wanted.has(key); k += 1) key = msg.id + '\u0000' + k;
    const texts = messageRowTexts(msg);
    const entry = drawnRows.rows.get(key);
    const kept = entry && entry.texts === texts;
    wanted.set(key, kept ? entry : null);
    if (!kept) missing.push({ key, msg, texts });
  }
  return { wanted, missing };
}

// Rows that left the window wait here to be filled again for the next message that comes in.
const spareRows = [];
const SPARE_ROWS_KEPT = 64;

function takeOutLeavingRows(wanted) {
  for (const [key, entry] of drawnRows.rows) {
    if (wanted.get(key) === entry) continue;
    entry.row.remove();
    if (spareRows.length < SPARE_ROWS_KEPT) spareRows.push(entry.row);
  }
}

function makeMissingRows(wanted, missing, first) {
  for (const { key, msg, texts } of missing) {
    wanted.set(key, { row: fillMessageRow(spareRows.pop() || newMessageRow(), msg), texts });
  }
  let i = first;
  for (const entry of wanted.values()) {
    const msg = state.messages[i++];
    rowMessages.set(entry.row, msg);
    updateMessageRowState(entry.row, msg);
  }
}

// Puts the rows of the window in the document in list order, moving only the rows that are not already in
// place: a scroll step adds the rows that come into the window and takes out those that left.
function drawRowWindow(list, first, end, virtual) {
  const { wanted, missing } = wantedRows(first, end);
  if (drawnRows.rows.size === 0) list.replaceChildren();
  takeOutLeavingRows(wanted);
  makeMissingRows(wanted, missing, first);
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

// A new list fills the rows in view at once and the margin around them after the next frame is drawn, so
// that the answer's frame makes only the rows a user sees. Every later draw until then keeps to the rows
// in view, or that frame would make the margin all the same.
let marginDrawPending = false;

function drawMarginLater(list) {
  marginDrawPending = true;
  requestAnimationFrame(() => setTimeout(() => {
    marginDrawPending = false;
    if (drawnRows.messages === state.messages && state.messages.length > VIRTUAL_THRESHOLD) drawMessageRows(list);
  }, 0));
}

function drawMessageRows(list) {
  const n = state.messages.length;
  const virtual = n > VIRTUAL_THRESHOLD;
  if (!virtual) {
    drawRowWindow(list, 0, n, false);
    return;
  }
  const inViewOnly = marginDrawPending || drawnRows.messages !== state.messages;
  const { first, end } = virtualWindow(n, virtualRowHeight(), listView.scrollTop, listView.viewHeight,
    inViewOnly ? 0 : OVERSCAN_ROWS);
  drawRowWindow(list, first, end, true);
  if (inViewOnly && !marginDrawPending) drawMarginLater(list);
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
  const { first, end } = virtualWindow(n, virtualRowHeight(), listView.scrollTop, listView.viewHeight, OVERSCAN_ROWS);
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

// A list read again while the user looks at it (a send filed its copy, new mail came) may gain or lose rows
// above the one the user's eye is on: the selected row when it is in view, else the first row in view. That
// row is noted before the new rows are drawn and kept at the same height on screen after. A list at its top
// stays there: new mail comes in at the top, where a user at the top looks for it, and keeping the row
// below it in place would scroll the new row out of view, just above it.
function noteListAnchor() {
  const list = byId('message-list');
  if (!list || state.messages.length === 0 || isListAtItsTop(list)) return null;
  const view = list.getBoundingClientRect();
  let anchor = null;
  for (const row of list.querySelectorAll('.message-row')) {
    const rect = row.getBoundingClientRect();
    if (rect.bottom <= view.top || rect.top >= view.bottom) continue;
    const msg = drawnMessageOfRow(row);
    if (!msg) continue;
    // The row may have been drawn from an earlier read of the list: its message is found again by id.
    const index = state.messages.findIndex((listed) => listed.id === msg.id);
    const noted = { id: msg.id, index, offset: rect.top - view.top };
    if (!anchor) anchor = noted;
    if (msg.id === state.selectedId) return noted;
  }
  return anchor;
}

// Less than a pixel: a zoomed page may leave the offset of a list at its top a fraction above 0.
function isListAtItsTop(list) {
  return list.scrollTop < 1;
}

function keepListAnchor(anchor) {
  const list = byId('message-list');
  const index = anchor ? state.messages.findIndex((msg) => msg.id === anchor.id) : -1;
  if (!list || index < 0) return;
  const row = list.querySelector('.message-row[data-id="' + CSS.escape(String(anchor.id)) + '"]');
  const moved = row ? row.getBoundingClientRect().top - list.getBoundingClientRect().top - anchor.offset
    : (index - anchor.index) * virtualRowHeight();
  if (moved === 0) return;
  list.scrollTop += moved;
  listView.scrollTop = list.scrollTop;
  if (state.messages.length > VIRTUAL_THRESHOLD) drawMessageRows(list);
}
