// The checked rows and the bar of actions on them. Checks live in `state`, so the rows outside the drawn
// window of a long list keep theirs.

function checkedIdList() {
  return Object.keys(state.checkedIds).filter((id) => state.checkedIds[id] === true);
}

function renderBulkBar() {
  const bar = byId('bulk-bar');
  const selectAll = byId('chk-select-all');
  const ids = checkedIdList();
  setNodeHidden(bar, ids.length === 0);
  if (ids.length > 0) {
    setNodeText(byId('bulk-count'), ids.length === 1 ? '1 sélectionné' : ids.length + ' sélectionnés');
  }
  if (selectAll) {
    const all =
      ids.length > 0 && state.messages.length > 0 && state.messages.every((row) => state.checkedIds[row.id] === true);
    if (selectAll.checked !== all) selectAll.checked = all;
  }
}

function onSelectAllChange(event) {
  state.checkedIds = emptyIdMap();
  if (event.target.checked) {
    for (const row of state.messages) state.checkedIds[row.id] = true;
  }
  renderMessageList();
}

function clearChecks() {
  state.checkedIds = emptyIdMap();
  renderMessageList();
}

whenBinding(() => {
  byId('chk-select-all')?.addEventListener('change', onSelectAllChange);
  const actions = [
    ['btn-bulk-read', (ids) => markReadMessages(ids, true)],
    ['btn-bulk-unread', (ids) => markReadMessages(ids, false)],
    ['btn-bulk-archive', archiveMessages],
    ['btn-bulk-delete', deleteMessages],
  ];
  for (const [id, act] of actions) {
    byId(id)?.addEventListener('click', () => {
      const ids = checkedIdList();
      if (ids.length > 0) act(ids);
    });
  }
  byId('btn-bulk-clear')?.addEventListener('click', clearChecks);
});
