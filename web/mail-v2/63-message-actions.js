// The actions on messages by id that the list's star buttons and bulk bar use. A failed action changes
// nothing on the page; rows changed in place are found by id, since the list may have been reloaded.

function changeRowsInPlace(ids, change) {
  const wanted = new Set(ids);
  for (const row of state.messages) {
    if (wanted.has(row.id)) change(row);
  }
  if (state.selectedDetail && wanted.has(state.selectedDetail.id)) change(state.selectedDetail);
  renderMessageList();
  renderReader();
}

function toggleStarMessages(ids, starred) {
  if (ids.length === 0) return Promise.resolve();
  return ipcInvoke('mail_toggle_star', { message_ids: ids.slice(), starred: !!starred })
    .then(() => {
      changeRowsInPlace(ids, (row) => {
        row.is_starred = !!starred;
      });
      refreshFoldersAndCounts();
    })
    .catch((err) => showFailure('Erreur suivi', err));
}

function markReadMessages(ids, read) {
  if (ids.length === 0) return Promise.resolve();
  return ipcInvoke('mail_mark_read', { message_ids: ids.slice(), read: !!read })
    .then(() => {
      state.checkedIds = emptyIdMap();
      changeRowsInPlace(ids, (row) => {
        row.is_unread = !read;
      });
      refreshFoldersAndCounts();
    })
    .catch((err) => showFailure('Erreur statut de lecture', err));
}

// Actions that take messages out of the view: the list is read again after the counts.
function removeFromViewThen(toast) {
  state.checkedIds = emptyIdMap();
  showToast(toast);
  return refreshFoldersAndCounts().then(() => loadCurrentList(false));
}

function archiveMessages(ids) {
  if (ids.length === 0) return Promise.resolve();
  return ipcInvoke('mail_archive_messages', { message_ids: ids.slice() })
    .then(() => removeFromViewThen(ids.length === 1 ? 'Message archivé.' : ids.length + ' messages archivés.'))
    .catch((err) => showFailure('Erreur archivage', err));
}

function deletesPermanently() {
  if (state.view === 'trash') return true;
  const folder = state.view === 'folder' ? findFolder(state.activeFolderId) : null;
  return !!folder && folder.special_use === 'trash';
}

function deleteMessages(ids) {
  if (ids.length === 0) return Promise.resolve();
  const permanent = deletesPermanently();
  return ipcInvoke('mail_delete_messages', { message_ids: ids.slice(), permanent })
    .then(() => removeFromViewThen(permanent ? 'Suppression définitive effectuée.' : 'Déplacé vers la corbeille.'))
    .catch((err) => showFailure('Erreur suppression', err));
}
