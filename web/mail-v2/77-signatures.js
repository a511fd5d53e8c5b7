// The signatures' tab of the rules and signatures dialog. A signature is written as plain text; its HTML
// form is that text escaped, one paragraph with line breaks, so no markup typed here reaches a message.

function signatureTags(signature) {
  const tags = [];
  if (signature.is_default_new) tags.push('Défaut nouveau');
  if (signature.is_default_reply) tags.push('Défaut réponse');
  return tags.length ? tags.join(', ') : 'Signature manuelle';
}

function signatureItem(signature) {
  const button = el('button', 'entity-item-btn');
  button.type = 'button';
  button.append(el('span', 'entity-item-title', String(signature.name || '')),
    el('span', 'entity-item-sub', signatureTags(signature)));
  button.addEventListener('click', () => fillSignatureForm(signature));
  const item = el('li', 'entity-item');
  item.append(button);
  return item;
}

function renderSignaturesList() {
  const items = state.signatures.length === 0
    ? [el('li', 'empty-state', 'Aucune signature enregistrée.')]
    : state.signatures.map(signatureItem);
  replaceChildrenOf(byId('signatures-list'), items);
}

function fillSignatureForm(signature) {
  byId('sig-form-heading').textContent = 'Modifier la signature';
  setFieldValue('sig-id', signature.id);
  setFieldValue('sig-name', signature.name);
  setFieldValue('sig-account', signature.account_id || '');
  setFieldValue('sig-body', signature.body_text);
  byId('sig-default-new').checked = !!signature.is_default_new;
  byId('sig-default-reply').checked = !!signature.is_default_reply;
  byId('btn-sig-delete').hidden = false;
}

function resetSignatureForm() {
  byId('sig-form-heading').textContent = 'Nouvelle signature';
  setFieldValue('sig-name', '');
  setFieldValue('sig-body', '');
  setFieldValue('sig-account', '');
  byId('sig-default-new').checked = false;
  byId('sig-default-reply').checked = false;
  setFieldValue('sig-id', '');
  byId('btn-sig-delete').hidden = true;
}

function signaturePayload() {
  const id = fieldValue('sig-id');
  const account = fieldValue('sig-account');
  const text = fieldValue('sig-body').trim();
  return {
    id: id === '' ? null : id,
    account_id: account === '' ? null : account,
    name: fieldValue('sig-name').trim(),
    body_text: text,
    body_html: bodyHtmlFromText(text),
    is_default_new: byId('sig-default-new').checked,
    is_default_reply: byId('sig-default-reply').checked,
  };
}

function saveSignature(event) {
  event.preventDefault();
  const payload = signaturePayload();
  if (payload.name === '' || payload.body_text === '') {
    showToast('Indiquez un nom et un texte pour la signature.');
    return;
  }
  ipcInvoke('mail_save_signature', payload).then(
    () => {
      showToast('Signature enregistrée.');
      resetSignatureForm();
      return loadRulesAndSignatures();
    },
    (err) => showFailure('Erreur signature', err));
}

function deleteSignature() {
  const id = fieldValue('sig-id');
  if (id === '') return;
  ipcInvoke('mail_delete_signature', { signature_id: id }).then(
    () => {
      showToast('Signature supprimée.');
      resetSignatureForm();
      return loadRulesAndSignatures();
    },
    (err) => showFailure('Erreur suppression', err));
}

whenBinding(() => {
  byId('btn-sig-reset').addEventListener('click', resetSignatureForm);
  byId('signature-form').addEventListener('submit', saveSignature);
  byId('btn-sig-delete').addEventListener('click', deleteSignature);
});
