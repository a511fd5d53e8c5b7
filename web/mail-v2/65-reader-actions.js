// What the reader's toolbar, banner and attachment cards do: the moves that the list's own actions file
// does not hold, the hand-off to Kelvo, remote images, saving attachments, and the hand-overs to the
// composer and the outbox. Star, read state, archive and delete are shared with the list and live there.

function moveMessages(ids, targetFolderId) {
  if (ids.length === 0 || !targetFolderId) return Promise.resolve();
  return ipcInvoke('mail_move_messages', { message_ids: ids.slice(), target_folder_id: targetFolderId })
    .then(() => removeFromViewThen('Message déplacé.'))
    .catch((err) => showFailure('Erreur déplacement', err));
}

function markSpamMessages(ids, isSpam) {
  if (ids.length === 0) return Promise.resolve();
  return ipcInvoke('mail_mark_spam', { message_ids: ids.slice(), is_spam: !!isSpam })
    .then(() => removeFromViewThen(isSpam ? 'Déplacé dans Indésirables.' : 'Restauré en boîte de réception.'))
    .catch((err) => showFailure('Erreur indésirables', err));
}

function sendMessageToKelvo(messageId, attachmentIds) {
  if (!messageId) return Promise.resolve();
  return ipcInvoke('mail_send_to_kelvo', {
    message_id: messageId,
    attachment_ids: Array.isArray(attachmentIds) ? attachmentIds.slice() : null,
    mode: state.settings.kelvo_mode || 'auto',
  })
    .then((answer) => {
      // A hand-off of one attachment classifies the whole message.
      changeRowsInPlace([messageId], (row) => {
        row.kelvo_status = 'classified';
      });
      showToast((answer && answer.message_fr) || 'Envoyé dans Kelvo avec succès.');
    })
    .catch((err) => showFailure('Kelvo', err));
}

function loadRemoteImages(trustSender) {
  const shown = state.selectedDetail;
  if (!shown) return Promise.resolve();
  const trust = !!trustSender;
  return ipcInvoke('mail_load_remote_images', { message_id: shown.id, trust_sender: trust })
    .then((answer) => {
      // The answer carries no request number: when the user has moved on meanwhile, the images belong to
      // a message no longer shown and must not be laid over the one that is.
      if (state.selectedDetail && state.selectedDetail.id === shown.id) {
        const base = state.selectedDetail;
        state.selectedDetail = answer && typeof answer === 'object'
          ? Object.assign({}, base, answer, { remote_images_allowed: true })
          : Object.assign(base, { remote_images_allowed: true });
        renderReader();
      }
      showToast(trust ? 'Expéditeur autorisé et images chargées.' : 'Images chargées via le proxy sécurisé.');
    })
    .catch((err) => showFailure('Impossible de charger les images', err));
}

// A closed save dialog answers without a path: nothing was written, so nothing is told.
function saveAttachment(messageId, attachment) {
  return ipcInvoke('mail_save_attachment', { attachment_id: attachment.id, message_id: messageId })
    .then((answer) => {
      if (answer && answer.saved_path) showToast('Pièce jointe enregistrée : ' + answer.saved_path);
    })
    .catch((err) => showFailure('Erreur enregistrement', err));
}

function saveAllAttachments(messageId) {
  return ipcInvoke('mail_save_all_attachments', { message_id: messageId })
    .then((answer) => {
      if (answer && answer.saved_dir) showToast('Toutes les pièces jointes enregistrées dans ' + answer.saved_dir);
    })
    .catch((err) => showFailure('Erreur', err));
}

function resumeShownDraft() {
  const record = state.selectedDetail;
  if (!record || typeof openComposer !== 'function') return;
  openComposer({
    title: 'Modifier le brouillon',
    draftId: record.draft_id || record.id,
    accountId: record.account_id,
    to: formatAddressList(record.to),
    cc: formatAddressList(record.cc),
    bcc: formatAddressList(record.bcc),
    subject: record.subject || '',
    bodyHtml: record.body_html_sanitized || record.body_html || '',
    bodyText: record.body_text || '',
    attachments: asList(record.attachments),
    // A reply's thread headers, kept with its draft.
    inReplyTo: record.in_reply_to || null,
    references: asList(record.references),
  });
}

function shownOutboxRow() {
  const record = state.selectedDetail;
  return record && record.is_outbox ? record : null;
}

function retryShownOutbox() {
  const row = shownOutboxRow();
  if (!row) return Promise.resolve();
  return ipcInvoke('mail_retry_outbox', { outbox_id: row.id })
    .then(() => {
      showToast("Nouvelle tentative d'envoi lancée.");
      return loadCurrentList(true);
    })
    .catch((err) => showFailure('Erreur', err));
}

// The button waits for the answer: a second click would ask for a row already taken off and be refused.
function dismissShownOutbox() {
  const row = shownOutboxRow();
  if (!row) return Promise.resolve();
  setDisabled('btn-outbox-dismiss', true);
  return ipcInvoke('mail_cancel_outbox', { outbox_id: row.id, dismiss: true })
    .then(() => loadCurrentList(false))
    .catch((err) => showFailure('Erreur', err))
    .finally(() => setDisabled('btn-outbox-dismiss', false));
}

function cancelShownOutbox() {
  const row = shownOutboxRow();
  // The composer's file brings the cancel with its restored draft; until it is there the button is inert.
  if (row && typeof cancelPendingOutbox === 'function') cancelPendingOutbox(row.id);
}

// The record the toolbar acts on: a shown message, never an outbox row.
function shownMessage() {
  const record = state.selectedDetail;
  return record && !record.is_outbox ? record : null;
}

function onShownMessage(act) {
  return () => {
    const record = shownMessage();
    if (record) act(record);
  };
}

function replyToShown(mode) {
  return onShownMessage(() => {
    if (typeof replyAction === 'function') replyAction(mode);
  });
}

// The pick is the folder id the chosen option carries, read before the list takes the news it waited for.
function onMoveFolderChosen(event) {
  const select = event.target;
  const target = select.value;
  select.value = '';
  takeWaitingMoveChoices();
  const record = shownMessage();
  if (target && record && moveListTakesPicks()) moveMessages([record.id], target);
}

whenBinding(() => {
  const clicks = [
    ['btn-reply', replyToShown('reply')],
    ['btn-reply-all', replyToShown('reply-all')],
    ['btn-forward', replyToShown('forward')],
    ['btn-archive', onShownMessage((record) => archiveMessages([record.id]))],
    ['btn-delete', onShownMessage((record) => deleteMessages([record.id]))],
    ['btn-star-reader', onShownMessage((record) => toggleStarMessages([record.id], !record.is_starred))],
    ['btn-toggle-unread', onShownMessage((record) => markReadMessages([record.id], !!record.is_unread))],
    ['btn-spam', onShownMessage((record) => markSpamMessages([record.id], state.view !== 'junk'))],
    ['btn-classify-kelvo', onShownMessage((record) => sendMessageToKelvo(record.id, null))],
    ['btn-resume-draft', resumeShownDraft],
    ['btn-outbox-retry', retryShownOutbox],
    ['btn-outbox-cancel', cancelShownOutbox],
    ['btn-outbox-dismiss', dismissShownOutbox],
    ['btn-load-remote-images', () => loadRemoteImages(false)],
    ['btn-trust-sender', () => loadRemoteImages(true)],
    ['btn-mobile-back', () => setMobilePane('list')],
  ];
  for (const [id, act] of clicks) byId(id)?.addEventListener('click', act);
  byId('select-move-folder')?.addEventListener('change', onMoveFolderChosen);
  byId('select-move-folder')?.addEventListener('blur', (event) => moveListBlurred(event.target));
  byId('select-move-folder')?.addEventListener('focus', moveListFocused);
});
