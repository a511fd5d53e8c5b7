// The composer drawer: recipients, subject, the small rich editor, signatures, attachments under 35 Mo,
// the automatic draft save and sending with an undo countdown. The editor is filled only through
// `setEditorSafeHtml` and read only through `getEditorSafeHtml`, so no outside markup reaches the page
// and nothing but the serialiser's fixed tags leaves it.

const DRAFT_AUTOSAVE_MS = 2500;
const UNDO_TICK_MS = 1000;
const DEFAULT_UNDO_SECS = 5;
const SIGNATURE_ATTR = 'data-zx-signature';
// The editor's elements that stand within a line rather than make one.
const INLINE_TAGS = Object.freeze(['A', 'B', 'BR', 'EM', 'I', 'SPAN', 'STRONG', 'U']);

function composerVisible() {
  const backdrop = byId('composer-backdrop');
  return !!backdrop && !backdrop.hidden;
}

function fieldValue(id) {
  const field = byId(id);
  return field ? String(field.value || '') : '';
}

function setFieldValue(id, value) {
  const field = byId(id);
  if (field) field.value = value === null || value === undefined ? '' : String(value);
}

function setRecipientRowVisible(kind, visible) {
  const group = byId('compose-' + kind + '-group');
  const toggle = byId('btn-toggle-' + kind);
  if (group) group.hidden = !visible;
  if (toggle) toggle.setAttribute('aria-expanded', visible ? 'true' : 'false');
}

function accountLabel(account) {
  const name = String(account.display_name || '').trim();
  return name === '' ? String(account.email || '') : name + ' <' + account.email + '>';
}

// The web view tells of a choice in a select only when it differs from the option chosen at its last
// "change", also when the page has shown another one since: the next composer switched to the account the
// one before was switched to would tell nothing, and keep the first account's signature. A list the page
// fills is therefore put in a new select, which remembers no choice; it keeps the focus the old one had.
function refillSelect(id, options, onChange) {
  const old = byId(id);
  const fresh = old.cloneNode(false);
  fresh.append(...options);
  fresh.addEventListener('change', onChange);
  const focused = document.activeElement === old;
  old.replaceWith(fresh);
  if (focused) fresh.focus();
  return fresh;
}

function onSenderChosen() {
  refreshSignatureSelect(fieldValue('compose-from'), state.composerMode);
  scheduleDraftAutoSave();
}

function onSignatureChosen() {
  applySignatureToEditor(fieldValue('compose-signature'));
  scheduleDraftAutoSave();
}

function rebuildFromSelect(accountId) {
  const options = state.accounts.map((account) => {
    const option = el('option', '', accountLabel(account));
    option.value = account.id;
    return option;
  });
  const select = refillSelect('compose-from', options, onSenderChosen);
  const listed = (id) => !!id && state.accounts.some((account) => account.id === id);
  if (listed(accountId)) select.value = accountId;
  else if (listed(state.activeAccountId)) select.value = state.activeAccountId;
}

function bodyHtmlFromText(text) {
  return '<p>' + escapeHtml(text).replace(/\n/g, '<br>') + '</p>';
}

// A new composition takes the drawer at once, so that every key typed from then on goes to it. The one
// the drawer showed is kept as it stood and saved as closing saves it, behind its saves and send still on
// their way; a refusal says why and keeps it aside until the drawer is free again (see keepUnsaved).
function openComposer(prefill) {
  if (!state.accounts.length) {
    showToast("Connectez d'abord un compte e-mail.");
    return;
  }
  if (composerVisible()) setCompositionAside();
  fillComposer(prefill && typeof prefill === 'object' ? prefill : {});
}

// Without a change since, the saves on their way hold all of the composition; a send on its way takes the
// text itself. Either keeps the composition if refused.
function setCompositionAside() {
  const own = composition;
  const unsaved = state.draftTimer !== null;
  clearTimeout(state.draftTimer);
  state.draftTimer = null;
  own.left = captureComposition();
  if (unsaved && !own.sending) saveComposition(own, own.left.payload, false).catch(() => {});
}

// What the drawer shows, taken as its composition leaves it: the payload that saves it and the request
// that shows it again (the draft id stays with the composition). The signature chosen is shown again as
// it was, the body left as it is.
function captureComposition() {
  const payload = collectComposerPayload();
  const request = {
    title: byId('composer-title').textContent,
    mode: state.composerMode,
    accountId: payload.account_id,
    replyToMessageId: state.composerReplyToId,
    inReplyTo: state.composerInReplyTo,
    references: payload.references,
    to: fieldValue('compose-to'),
    cc: fieldValue('compose-cc'),
    bcc: fieldValue('compose-bcc'),
    subject: fieldValue('compose-subject'),
    bodyHtml: payload.body_html,
    attachments: payload.attachments,
    signatureId: fieldValue('compose-signature'),
  };
  return { payload, request };
}

// `own` is a composition shown again; without it the request starts a new one.
function fillComposer(request, own) {
  clearTimeout(state.draftTimer);
  state.draftTimer = null;
  composition = own || newComposition(request.draftId || null);
  composition.left = null;
  state.composerDraftId = composition.draftId;
  state.composerMode = request.mode || 'new';
  state.composerReplyToId = request.replyToMessageId || null;
  state.composerInReplyTo = request.inReplyTo || null;
  state.composerReferences = Array.isArray(request.references) ? request.references.slice() : [];
  state.composerFiles = Array.isArray(request.attachments) ? request.attachments.slice() : [];

  rebuildFromSelect(request.accountId);
  byId('composer-title').textContent = request.title || 'Nouveau message';
  byId('compose-draft-status').textContent = request.draftId ? 'Brouillon chargé' : '';

  setFieldValue('compose-to', request.to);
  setFieldValue('compose-cc', request.cc);
  setFieldValue('compose-bcc', request.bcc);
  setFieldValue('compose-subject', request.subject);
  setRecipientRowVisible('cc', fieldValue('compose-cc') !== '');
  setRecipientRowVisible('bcc', fieldValue('compose-bcc') !== '');

  byId('link-inline-bar').hidden = true;
  hideAutocomplete();

  const editor = byId('compose-editor');
  if (request.bodyHtml) setEditorSafeHtml(editor, request.bodyHtml);
  else if (request.bodyText) setEditorSafeHtml(editor, bodyHtmlFromText(request.bodyText));
  else setEditorSafeHtml(editor, '');

  updateAttachmentGauge();
  showDialog(byId('composer-backdrop'), true);
  tellShellWhatIsHeld();
  scrollPanesToTop(byId('composer-backdrop'));
  const kept = typeof request.signatureId === 'string' ? request.signatureId : null;
  refreshSignatureSelect(fieldValue('compose-from'), state.composerMode, { opening: true, kept });
  if (fieldValue('compose-to') !== '') focusEditorFirst();
  else byId('compose-to').focus();
}

// The editor's first focus in a composition puts the caret at its start, or above an untouched signature.
// The editor may have had the focus already, for the composition before: its caret was in the text gone.
function focusEditorFirst() {
  const editor = byId('compose-editor');
  composition.editorFocused = true;
  editor.focus();
  const selection = window.getSelection();
  const first = editor.firstChild;
  if (selection) selection.collapse(first && first.nodeType === Node.ELEMENT_NODE ? first : editor, 0);
  caretAboveLoneSignature();
}

// Closing keeps what was typed since the last save: it is saved as a draft at once, then the drawer goes.
// A refused save brings the drawer back with the text in it. A send under way needs no save: it takes the
// text, and gives the drawer back if it fails.
function closeComposer() {
  composition.left = captureComposition();
  if (state.draftTimer !== null && !composition.sending) saveDraftNow(false).catch(() => {});
  hideComposer();
}

// Compositions whose save or send was refused after another one took the drawer: each comes back, the last
// first, once the drawer is free.
let keptAside = [];

// Keeps a composition whose save or send was refused. The one the drawer is for brings the drawer back if it
// was closed meanwhile: hidden, it still holds what was typed. That text is still to be saved.
function keepUnsaved(own) {
  if (own !== composition) {
    if (own.left && !keptAside.includes(own)) keptAside.push(own);
    if (!composerVisible()) showKeptAside();
    tellShellWhatIsHeld();
    return;
  }
  if (!composerVisible()) {
    showDialog(byId('composer-backdrop'), true);
    byId('compose-editor').focus();
  }
  tellShellWhatIsHeld();
  scheduleDraftAutoSave();
}

// After an account's removal: a composition whose sender went with it passes to an account left, and is
// saved there as soon as it would be after a change (its draft went with the account), so that closing
// keeps it; with no account left nothing can keep it, and the drawer goes. Answers what the user is to
// be told, or null when no composition was the removed account's. The sender list drops the account
// either way.
function compositionsFollowAccounts() {
  const listed = (id) => state.accounts.some((account) => account.id === id);
  const shown = composerVisible() ? fieldValue('compose-from') : null;
  const orphans = keptAside.filter((own) => !listed(own.left.payload.account_id));
  const shownOrphan = shown !== null && !listed(shown);
  if (!state.accounts.length) return shownOrphan || orphans.length ? dropCompositionsWithoutAccount() : null;
  if (shown !== null) rebuildFromSelect(shown);
  const heir = state.accounts[0].id;
  for (const own of orphans) own.left.payload.account_id = own.left.request.accountId = heir;
  if (!shownOrphan && !orphans.length) return null;
  if (shownOrphan) {
    // The body stays as written: the new sender's default signature is not put in.
    refreshSignatureSelect(fieldValue('compose-from'), state.composerMode, { kept: fieldValue('compose-signature') });
    scheduleDraftAutoSave();
  }
  const sender = findAccount(shownOrphan ? fieldValue('compose-from') : heir);
  return 'Le message en cours de rédaction sera envoyé depuis ' + sender.email + '.';
}

function dropCompositionsWithoutAccount() {
  keptAside = [];
  composition.left = null;
  if (composerVisible()) hideComposer();
  tellShellWhatIsHeld();
  return 'Le message en cours de rédaction a été supprimé avec lui.';
}

function showKeptAside() {
  const own = keptAside.pop();
  fillComposer(own.left.request, own);
  scheduleDraftAutoSave();
}

function hideComposer() {
  clearTimeout(state.draftTimer);
  state.draftTimer = null;
  hideAutocomplete();
  const linkBar = byId('link-inline-bar');
  if (linkBar) linkBar.hidden = true;
  showDialog(byId('composer-backdrop'), false);
  if (keptAside.length) showKeptAside();
  tellShellWhatIsHeld();
}

function editorText(editor) {
  const text = typeof editor.innerText === 'string' ? editor.innerText : editor.textContent;
  return String(text || '').trim();
}

function collectComposerPayload() {
  const editor = byId('compose-editor');
  const signature = fieldValue('compose-signature');
  return {
    id: state.composerDraftId,
    account_id: fieldValue('compose-from'),
    compose_mode: state.composerMode,
    reply_to_message_id: state.composerReplyToId,
    in_reply_to: state.composerInReplyTo,
    references: state.composerReferences.slice(),
    to: parseAddressList(fieldValue('compose-to')),
    cc: parseAddressList(fieldValue('compose-cc')),
    bcc: parseAddressList(fieldValue('compose-bcc')),
    subject: fieldValue('compose-subject').trim(),
    body_html: getEditorSafeHtml(editor),
    body_text: editorText(editor),
    attachments: state.composerFiles.slice(),
    signature_id: signature === '' ? null : signature,
  };
}

function isEmptyComposition(payload) {
  return !payload.to.length && payload.subject === '' && payload.body_text === '' && !payload.attachments.length;
}

// One opening of the composer. Its saves and its send go one after the other, each with the draft id the
// one before was given, so that a save started while another is answered never makes a second draft; a
// save answered once the drawer has closed, or opened again on another message, still names its own draft
// only. It is unsettled until each has been answered and its answer dealt with, a refusal's drawer given
// back included (see onTheirWay). `sending` while the core takes its send (the button is disabled, and the
// keyboard path checks it too, so that a second Ctrl+Enter never queues the message twice); `left` holds
// what the drawer showed of it when it last left the drawer.
function newComposition(draftId) {
  return { draftId, saves: Promise.resolve(), sending: false, editorFocused: false, left: null };
}

let composition = newComposition(null);

// The saves and sends of every composition not yet settled: the end of the window waits for them.
const onTheirWay = new Set();

// Runs `step` once the composition's earlier saves and send are answered; answers what `step` answers.
function inTurn(own, step) {
  const done = own.saves.then(step).finally(() => {
    onTheirWay.delete(done);
    tellShellWhatIsHeld();
  });
  onTheirWay.add(done);
  tellShellWhatIsHeld();
  own.saves = done.catch(() => {});
  return done;
}

// The shell asks the page before its window ends only while it holds something to keep (the drawer open,
// a save or send on its way, a composition kept aside after a refusal), so that an end with none of them
// waits for nothing. Told as soon as it changes, long before an end could come.
let heldForShell = false;

function tellShellWhatIsHeld() {
  const holds = composerVisible() || onTheirWay.size > 0 || keptAside.length > 0;
  // Holding nothing, the page has nothing a refusal left unsaved.
  if (!holds) refusedSinceKept = false;
  if (holds === heldForShell) return;
  heldForShell = holds;
  ipcHoldsBeforeEnd(holds);
}

// Saves what the drawer shows; see saveComposition.
function saveDraftNow(silent) {
  if (!composerVisible() || composition.sending) return Promise.resolve(null);
  clearTimeout(state.draftTimer);
  state.draftTimer = null;
  return saveComposition(composition, collectComposerPayload(), silent);
}

// Answers the draft saved, or null when there was nothing to save. A refusal is shown unless silent, keeps
// the composition (see keepUnsaved), then is passed on.
function saveComposition(own, payload, silent) {
  if (isEmptyComposition(payload)) return Promise.resolve(null);
  return inTurn(own, () => ipcInvoke('mail_save_draft', Object.assign(payload, { id: own.draftId })).then(
    (draft) => {
      if (draft && draft.id) own.draftId = draft.id;
      refusedSinceKept = false;
      // A later save of a composition kept after a refusal has all of it.
      keptAside = keptAside.filter((kept) => kept !== own);
      tellShellWhatIsHeld();
      if (own === composition) {
        state.composerDraftId = own.draftId;
        byId('compose-draft-status').textContent = 'Brouillon enregistré à ' + formatTimeNow();
      }
      if (!silent) {
        showToast('Brouillon enregistré.');
        refreshFoldersAndCounts();
      }
      return draft;
    },
    (err) => {
      // An automatic save fails silently only while its composition is shown.
      if (!silent || own !== composition) showFailure('Erreur brouillon', err);
      keepUnsaved(own);
      throw err;
    }));
}

// The end of the window or of the program (its close button, "Quitter", the session's end) keeps every
// composition as closing the drawer does: one draft each, the same one when it was saved before, nothing
// for one left untouched, and the saves and sends already on their way are waited for. A refusal says why
// and keeps the window, the composition shown. The user asking again right after (`again`, told by the
// shell) ends it without saving, unless something was typed, saved or sent since that refusal: the end
// then saves as any end does. `endAnswer` is the answer being made; an ask that comes meanwhile is
// answered after it, for what changed since.
let endAnswer = null;
let refusedSinceKept = false;

function answerBeforeEnd(asked) {
  if (asked && asked.again === true && refusedSinceKept) return true;
  if (endAnswer !== null) return endAnswer.then(() => answerBeforeEnd(asked));
  endAnswer = keepCompositionsForEnd().then((refusal) => {
    endAnswer = null;
    refusedSinceKept = refusal !== null;
    if (refusal === null) return true;
    showFailure('Erreur brouillon', refusal);
    return false;
  });
  return endAnswer;
}

// Answers the first refusal, or null once everything is kept. Keys typed while a save is on its way are
// saved in the next turn; the shell's limit bounds the turns.
function keepCompositionsForEnd() {
  if (composerVisible() && state.draftTimer !== null) saveDraftNow(true).catch(() => {});
  for (const own of keptAside.slice()) saveComposition(own, own.left.payload, true).catch(() => {});
  if (!onTheirWay.size) return Promise.resolve(null);
  return Promise.allSettled(Array.from(onTheirWay)).then((answers) => {
    const refused = answers.find((answer) => answer.status === 'rejected');
    return refused ? refused.reason : keepCompositionsForEnd();
  });
}

function scheduleDraftAutoSave() {
  clearTimeout(state.draftTimer);
  state.draftTimer = setTimeout(() => {
    state.draftTimer = null;
    saveDraftNow(true).catch(() => {});
  }, DRAFT_AUTOSAVE_MS);
}

function attachmentTotal(files) {
  return files.reduce((sum, file) => {
    const size = Number(file && file.size_bytes);
    return sum + (Number.isFinite(size) ? size : 0);
  }, 0);
}

function undoDelaySecs() {
  const secs = Number(state.settings.undo_send_secs);
  return Number.isFinite(secs) && secs >= 0 ? secs : DEFAULT_UNDO_SECS;
}

function setSendBusy(own, busy) {
  own.sending = busy;
  const button = byId('btn-compose-send');
  if (button && own === composition) button.disabled = busy || attachmentTotal(state.composerFiles) > MAX_ATTACHMENT_BYTES;
}

function sendComposerMessage() {
  if (composition.sending) return;
  const payload = collectComposerPayload();
  if (!payload.to.length) {
    showToast("Indiquez au moins un destinataire avant l'envoi.");
    byId('compose-to').focus();
    return;
  }
  if (attachmentTotal(payload.attachments) > MAX_ATTACHMENT_BYTES) {
    showToast('La taille totale des pièces jointes dépasse 35 Mo.');
    return;
  }
  const delay = undoDelaySecs();
  const sendPayload = {
    account_id: payload.account_id,
    draft_id: payload.id,
    to: payload.to,
    cc: payload.cc,
    bcc: payload.bcc,
    subject: payload.subject === '' ? '(Sans objet)' : payload.subject,
    body_html: payload.body_html,
    body_text: payload.body_text,
    in_reply_to: payload.in_reply_to,
    references: payload.references,
    attachments: payload.attachments,
    undo_delay_secs: delay,
  };
  // The send takes the text as it is now: a save still to come would only leave a draft behind it, and one
  // already asked goes first, so that the send names the draft it made.
  clearTimeout(state.draftTimer);
  state.draftTimer = null;
  const own = composition;
  setSendBusy(own, true);
  inTurn(own, () => ipcInvoke('mail_queue_send', Object.assign(sendPayload, { draft_id: own.draftId })).then(
    (item) => {
      refusedSinceKept = false;
      setSendBusy(own, false);
      if (own === composition && composerVisible()) hideComposer();
      refreshFoldersAndCounts().then(() => {
        const shownDrafts = state.view === 'drafts' ||
          (state.view === 'folder' && findFolder(state.activeFolderId)?.special_use === 'drafts');
        if (state.view === 'outbox' || shownDrafts) loadCurrentList(false);
      });
      if (delay > 0 && item && item.id) startUndoCountdown(item.id, delay, sendPayload.account_id);
      else showToast('Message envoyé.');
    },
    (err) => {
      setSendBusy(own, false);
      showFailure("Impossible d'envoyer", err);
      keepUnsaved(own);
    }));
}

function undoToastText(secs) {
  return 'Envoi dans ' + secs + ' s';
}

// `accountId` is the sender's: a removal of that account in another window takes the message along.
function startUndoCountdown(outboxId, seconds, accountId) {
  hideUndoToast();
  const asNumber = Number(seconds);
  const secs = Number.isNaN(asNumber) || asNumber === 0 ? DEFAULT_UNDO_SECS : Math.max(1, asNumber);
  state.undoOutboxId = outboxId;
  state.undoAccountId = accountId;
  state.undoRemaining = secs;
  byId('undo-toast-text').textContent = undoToastText(secs);
  byId('undo-toast').hidden = false;
  state.undoInterval = setInterval(() => {
    state.undoRemaining -= 1;
    if (state.undoRemaining <= 0) {
      hideUndoToast();
      showToast("Message transmis à la file d'envoi.");
      refreshFoldersAndCounts();
    } else {
      byId('undo-toast-text').textContent = undoToastText(state.undoRemaining);
    }
  }, UNDO_TICK_MS);
}

function hideUndoToast() {
  clearInterval(state.undoInterval);
  state.undoInterval = null;
  state.undoOutboxId = null;
  state.undoAccountId = null;
  const toast = byId('undo-toast');
  if (toast) toast.hidden = true;
}

function cancelPendingOutbox(outboxId) {
  if (!outboxId) return;
  hideUndoToast();
  ipcInvoke('mail_cancel_outbox', { outbox_id: outboxId }).then(
    (answer) => {
      showToast('Envoi annulé. Brouillon restauré.');
      refreshFoldersAndCounts();
      if (state.view === 'outbox') loadCurrentList(false);
      const draft = answer && answer.restored_draft;
      if (draft) {
        openComposer({
          title: 'Brouillon restauré',
          draftId: draft.id,
          accountId: draft.account_id,
          to: formatAddressList(draft.to),
          cc: formatAddressList(draft.cc),
          bcc: formatAddressList(draft.bcc),
          subject: draft.subject || '',
          bodyHtml: draft.body_html,
          bodyText: draft.body_text,
          attachments: draft.attachments,
          // A reply given back keeps answering its message when it is sent again.
          inReplyTo: draft.in_reply_to || null,
          references: asList(draft.references),
        });
      }
    },
    (err) => showFailure("Impossible d'annuler l'envoi", err));
}

function defaultSignature(list, mode) {
  const flag = mode === 'reply' || mode === 'reply_all' ? 'is_default_reply' : mode === 'new' ? 'is_default_new' : null;
  return flag ? list.find((signature) => signature[flag]) || null : null;
}

// At an opening (`opening`), a signature block the user wrote in, come back inside a draft, stays the
// signature: the default is not put in beside it. A composition shown again (`kept`, the id chosen when it
// left the drawer) has its body as it was. Otherwise the default replaces the block.
function refreshSignatureSelect(accountId, mode, how) {
  const { opening = false, kept = null } = how || {};
  const own = composition;
  return ipcInvoke('mail_list_signatures', { account_id: accountId || null })
    .then((list) => asList(list), () => state.signatures)
    .then((list) => {
      state.signatures = list;
      learnSignatures(list);
      // The list of a composition that has since given the drawer to another is not this one's.
      if (own !== composition) return;
      const none = el('option', '', 'Sans signature');
      none.value = '';
      const options = [none].concat(list.map((signature) => {
        const option = el('option', '', String(signature.name || ''));
        option.value = signature.id;
        return option;
      }));
      const select = refillSelect('compose-signature', options, onSignatureChosen);
      const chosen = defaultSignature(list, mode);
      const block = byId('compose-editor').querySelector('[' + SIGNATURE_ATTR + ']');
      if (kept !== null) {
        select.value = kept;
        if (select.value !== kept) select.value = '';
      } else if (opening && block && !isUntouchedSignature(block)) {
        const held = signatureInBlock(block);
        const its = held && list.find((signature) => signatureLines(signature).join('\n') === held.text);
        select.value = its ? its.id : chosen ? chosen.id : '';
      } else if (chosen) {
        select.value = chosen.id;
        applySignatureToEditor(chosen.id);
      } else {
        select.value = '';
      }
    });
}

// The text of every signature met in this run, a line per paragraph: a block holding one of them, also a
// block that came back inside a draft or whose signature was edited since, is known by its own lines.
const knownSignatureTexts = new Set();

function signatureLines(signature) {
  return String(signature.body_text || '').split('\n');
}

function learnSignatures(list) {
  for (const signature of list) knownSignatureTexts.add(signatureLines(signature).join('\n'));
}

function hasText(node) {
  return String(node.textContent || '').trim() !== '';
}

function emptyLine() {
  const line = el('p');
  line.appendChild(el('br'));
  return line;
}

// A block's lines: its nodes after the empty line it starts with.
function blockLines(block) {
  const nodes = Array.from(block.childNodes);
  if (nodes.length && nodes[0].nodeName === 'BR') nodes.shift();
  return nodes;
}

// The paragraph holding each line, in their order, or null. A paragraph may hold words the user wrote
// beside its line; one that is the line alone is taken first, so that a line of the user's own that holds
// the line's text (a one-word signature, a line above it ending in that word) is never taken for it.
function linesHeld(nodes, lines) {
  const held = [];
  let rest = nodes.filter((node) => node.nodeName === 'P');
  for (const line of lines) {
    const node = rest.find((p) => (line === '' ? !hasText(p) : p.textContent === line)) ||
      rest.find((p) => line !== '' && p.textContent.includes(line));
    if (!node) return null;
    held.push({ node, line });
    rest = rest.slice(rest.indexOf(node) + 1);
  }
  return held;
}

// Where the signature of a block stands (see linesHeld), for the known signature with the most lines there
// (the longest on a tie, so that a shorter one within it leaves no line). Null when no known signature has
// all its lines there.
function signatureInBlock(block) {
  const nodes = blockLines(block);
  let found = null;
  for (const text of knownSignatureTexts) {
    const held = linesHeld(nodes, text.split('\n'));
    if (held === null) continue;
    const longer = found === null || held.length > found.held.length ||
      (held.length === found.held.length && text.length > found.text.length);
    if (longer) found = { text, held };
  }
  return found;
}

// A block holding a known signature and nothing the user wrote.
function isUntouchedSignature(block) {
  const found = signatureInBlock(block);
  if (found === null || found.held.some(({ node, line }) => node.textContent !== line)) return false;
  const own = found.held.map(({ node }) => node);
  return blockLines(block).every((node) => own.includes(node) || !hasText(node));
}

// Puts nodes before `block`, loose text and inline elements gathered into paragraphs.
function moveAbove(block, nodes) {
  let line = null;
  for (const node of nodes) {
    if (node.nodeType === Node.ELEMENT_NODE && !INLINE_TAGS.includes(node.nodeName)) {
      block.before(node);
      line = null;
    } else {
      if (!line) {
        line = el('p');
        block.before(line);
      }
      line.appendChild(node);
    }
  }
}

// The text node and offset at a character of `root`'s text.
function textPoint(root, offset) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  let left = offset;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (left <= node.length) return [node, left];
    left -= node.length;
  }
  return [root, root.childNodes.length];
}

// Takes a signature's line out of the paragraph holding it; words the user wrote beside it stay there.
function takeLineOut(paragraph, line) {
  const text = paragraph.textContent;
  if (line === '' || text === line) {
    paragraph.remove();
    return;
  }
  const start = text.indexOf(line);
  const range = document.createRange();
  range.setStart(...textPoint(paragraph, start));
  range.setEnd(...textPoint(paragraph, start + line.length));
  range.deleteContents();
}

// A signature goes without what the user wrote into its block, in its lines or beside them: that stays
// where the block was. A block whose signature lines are no longer all there is left as it is, as the
// user's own text.
function setSignatureAside(block) {
  const found = signatureInBlock(block);
  if (found === null) {
    moveAbove(block, Array.from(block.childNodes));
  } else {
    for (const { node, line } of found.held) takeLineOut(node, line);
    const written = blockLines(block);
    if (written.some(hasText)) moveAbove(block, written);
  }
  block.remove();
}

function applySignatureToEditor(signatureId) {
  const editor = byId('compose-editor');
  learnSignatures(state.signatures);
  for (const block of editor.querySelectorAll('[' + SIGNATURE_ATTR + ']')) setSignatureAside(block);
  if (!signatureId) return;
  const signature = state.signatures.find((item) => item.id === signatureId);
  if (!signature) return;
  const block = el('div');
  block.setAttribute(SIGNATURE_ATTR, 'true');
  block.appendChild(el('br'));
  for (const line of signatureLines(signature)) block.appendChild(el('p', '', line));
  // An editor holding nothing but the signature would take the user's first words into the signature
  // block: a line of its own comes first.
  if (!editor.firstChild) editor.appendChild(emptyLine());
  editor.appendChild(block);
  // The list of signatures comes after the drawer opened: an editor given the focus meanwhile (a link with
  // its recipient, a draft given back) has its caret before any line, where the first words would make a
  // line of their own above the empty one.
  if (document.activeElement === editor) caretAboveLoneSignature();
}

// Where the user has not placed the caret yet (a click in the editor, on the signature too, which fills
// most of its height, or the editor's first focus), an editor that holds nothing but its signature,
// untouched, gets the caret on the empty line above the block, so that the first words are written
// outside it.
function caretAboveLoneSignature() {
  const editor = byId('compose-editor');
  const block = editor.querySelector('[' + SIGNATURE_ATTR + ']');
  const selection = window.getSelection();
  if (!block || !selection || (selection.rangeCount && !selection.isCollapsed)) return;
  if (Array.from(editor.childNodes).some((node) => node !== block && hasText(node))) return;
  // A signature the user has written in is being edited: a click there stays where it lands.
  if (!isUntouchedSignature(block)) return;
  let line = block.previousElementSibling;
  if (!line) {
    line = emptyLine();
    block.before(line);
  }
  selection.collapse(line, 0);
}

function updateAttachmentGauge() {
  const total = attachmentTotal(state.composerFiles);
  const over = total > MAX_ATTACHMENT_BYTES;
  const progress = byId('compose-size-progress');
  progress.max = MAX_ATTACHMENT_BYTES;
  progress.value = Math.min(total, MAX_ATTACHMENT_BYTES);
  progress.classList.toggle('size-over-limit', over);
  const label = byId('compose-size-label');
  label.classList.toggle('size-over-limit', over);
  label.textContent = formatBytes(total) + ' / 35 Mo' + (over ? ' (limite dépassée)' : '');
  byId('btn-compose-send').disabled = over || composition.sending;
  const buttons = state.composerFiles.map((file, index) => {
    const name = String(file && file.filename ? file.filename : '');
    const button = el('button', 'mini-badge mini-badge-btn', name + ' (' + formatBytes(file && file.size_bytes) + ') ×');
    button.type = 'button';
    button.setAttribute('aria-label', 'Retirer la pièce jointe ' + name);
    button.addEventListener('click', () => {
      state.composerFiles.splice(index, 1);
      updateAttachmentGauge();
      scheduleDraftAutoSave();
    });
    return button;
  });
  replaceChildrenOf(byId('composer-files-list'), buttons);
}

function pickAttachments() {
  ipcInvoke('mail_pick_attachment_files', {}).then(
    (files) => {
      for (const file of asList(files)) state.composerFiles.push(file);
      updateAttachmentGauge();
      scheduleDraftAutoSave();
    },
    (err) => showFailure('Pièces jointes', err));
}

const EDITOR_COMMANDS = Object.freeze({ bold: 'bold', italic: 'italic', list: 'insertUnorderedList' });

function applyEditorFormat(cmd) {
  byId('compose-editor').focus();
  try {
    if (EDITOR_COMMANDS[cmd]) document.execCommand(EDITOR_COMMANDS[cmd], false, null);
  } catch (refused) {
    // a command the web view refuses leaves the text as it was
  }
  scheduleDraftAutoSave();
}

function insertLinkInEditor(url, label) {
  if (!isSafeLinkHref(url)) {
    showToast('Indiquez une adresse commençant par https:// ou mailto:.');
    return false;
  }
  const editor = byId('compose-editor');
  const selection = window.getSelection();
  const range = selection && selection.rangeCount ? selection.getRangeAt(0) : null;
  const inEditor = !!range && editor.contains(range.commonAncestorContainer);
  editor.focus();
  const link = el('a', '', label || url);
  link.setAttribute('href', url);
  link.setAttribute('rel', 'noopener noreferrer');
  if (inEditor) {
    range.deleteContents();
    range.insertNode(link);
    range.setStartAfter(link);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
  } else {
    editor.appendChild(link);
  }
  scheduleDraftAutoSave();
  return true;
}

// The range the user had selected in the editor is lost when the link fields take the focus; it is kept
// here so that the link replaces that selection.
let savedEditorRange = null;

function rememberEditorSelection() {
  const selection = window.getSelection();
  const editor = byId('compose-editor');
  savedEditorRange = selection && selection.rangeCount && editor.contains(selection.getRangeAt(0).commonAncestorContainer)
    ? selection.getRangeAt(0).cloneRange() : null;
}

function restoreEditorSelection() {
  if (!savedEditorRange) return;
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(savedEditorRange);
}

function toggleLinkBar() {
  const bar = byId('link-inline-bar');
  const opening = bar.hidden;
  if (opening) rememberEditorSelection();
  bar.hidden = !opening;
  if (opening) {
    setFieldValue('link-url-input', 'https://');
    setFieldValue('link-label-input', '');
    byId('link-url-input').focus();
  }
}

function toggleRecipientRow(kind) {
  const group = byId('compose-' + kind + '-group');
  const showing = group.hidden;
  setRecipientRowVisible(kind, showing);
  if (showing) byId('compose-' + kind).focus();
}

whenBinding(() => {
  ipcBeforeEnd(answerBeforeEnd);
  const backdrop = byId('composer-backdrop');
  byId('btn-compose-close').addEventListener('click', closeComposer);
  byId('btn-compose-cancel').addEventListener('click', closeComposer);
  // A selection dragged from the editor out of the drawer ends in a click on the backdrop: only a press
  // that also began outside the drawer closes it, so the text is not lost.
  let pressedOutside = false;
  backdrop.addEventListener('mousedown', (event) => {
    pressedOutside = event.target === backdrop;
  });
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop && pressedOutside) closeComposer();
    pressedOutside = false;
  });
  byId('btn-toggle-cc').addEventListener('click', () => toggleRecipientRow('cc'));
  byId('btn-toggle-bcc').addEventListener('click', () => toggleRecipientRow('bcc'));
  byId('compose-subject').addEventListener('input', scheduleDraftAutoSave);
  byId('compose-editor').addEventListener('input', scheduleDraftAutoSave);
  // What the user types after a refusal at the end is saved at the next end (see answerBeforeEnd).
  backdrop.addEventListener('input', () => {
    refusedSinceKept = false;
  });
  byId('compose-editor').addEventListener('click', caretAboveLoneSignature);
  // A focus coming back (the window given the focus again, a field left) leaves the caret where it was.
  byId('compose-editor').addEventListener('focus', () => {
    if (composition.editorFocused) return;
    composition.editorFocused = true;
    caretAboveLoneSignature();
  });
  byId('fmt-bold').addEventListener('click', () => applyEditorFormat('bold'));
  byId('fmt-italic').addEventListener('click', () => applyEditorFormat('italic'));
  byId('fmt-list').addEventListener('click', () => applyEditorFormat('list'));
  byId('fmt-link').addEventListener('click', toggleLinkBar);
  byId('btn-link-cancel').addEventListener('click', () => {
    byId('link-inline-bar').hidden = true;
  });
  byId('btn-link-insert').addEventListener('click', () => {
    restoreEditorSelection();
    if (insertLinkInEditor(fieldValue('link-url-input').trim(), fieldValue('link-label-input').trim())) {
      byId('link-inline-bar').hidden = true;
    }
  });
  byId('btn-compose-pick-files').addEventListener('click', pickAttachments);
  byId('btn-compose-draft').addEventListener('click', () => {
    // A composition opened while the save was on its way keeps the drawer.
    const own = composition;
    saveDraftNow(false).then(() => own === composition && closeComposer(), () => {});
  });
  byId('btn-compose-send').addEventListener('click', sendComposerMessage);
  byId('btn-undo-send').addEventListener('click', () => {
    if (state.undoOutboxId) cancelPendingOutbox(state.undoOutboxId);
  });
});
