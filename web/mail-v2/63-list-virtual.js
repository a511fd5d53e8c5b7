// Above the threshold only the rows in view, and a margin of rows on either side, are in the document;
// two spacers keep the scroll height that of every row. Rows have one fixed height per density.

const ROW_HEIGHT_COMFORTABLE = 94;
const ROW_HEIGHT_COMPACT = 56;
const OVERSCAN_ROWS = 10;
const FALLBACK_VIEW_HEIGHT = 640;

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

function virtualSpacer(rows, h) {
  const spacer = el('li', 'virtual-spacer');
  spacer.setAttribute('aria-hidden', 'true');
  spacer.style.height = rows * h + 'px';
  return spacer;
}

function renderVirtualRows(list) {
  const n = state.messages.length;
  const h = virtualRowHeight();
  const { first, end } = virtualWindow(n, h, list.scrollTop, list.clientHeight);
  const items = [];
  if (first > 0) items.push(virtualSpacer(first, h));
  for (let i = first; i < end; i += 1) items.push(buildMessageRowElement(state.messages[i]));
  if (n - end > 0) items.push(virtualSpacer(n - end, h));
  const scrollTop = list.scrollTop;
  list.replaceChildren(...items);
  list.scrollTop = scrollTop;
}

function onMessageListScroll() {
  if (state.messages.length > VIRTUAL_THRESHOLD) renderMessageList();
}
