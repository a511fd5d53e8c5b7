// The message list. Placeholder until it is built: one row per message (sender, subject, time) that a click
// selects, so that the workspace can show and open what the core lists.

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

whenBinding(() => {
  byId('message-list')?.addEventListener('click', (event) => {
    const row = event.target.closest('.message-row');
    if (row) selectMessage(row.getAttribute('data-id'), { markRead: true, mobileSwitch: true });
  });
});
