// The address book dialog: the contacts as the core lists them, filtered as the user types, and one form
// that creates, edits or deletes a contact. The same contacts feed the composer's suggestions and the
// reader's trust in remote images; this dialog only lists, saves and deletes them.

const CONTACT_TEXT_FIELDS = Object.freeze(['contact-name', 'contact-email', 'contact-company', 'contact-phone',
  'contact-notes']);

function contactsFilterText() {
  return fieldValue('contacts-search').trim();
}

// Every keystroke asks again; the answer that arrives last is the one shown.
function loadContactsModal(filter) {
  const text = filter === null || filter === undefined ? '' : String(filter);
  return ipcInvoke('mail_list_contacts', { filter: text === '' ? null : text }).then(
    (contacts) => {
      state.contacts = asList(contacts);
      renderContactsList();
    },
    (err) => showFailure('Contacts', err));
}

function contactItemButton(contact) {
  const button = el('button', 'entity-item-btn');
  button.type = 'button';
  const name = String(contact.display_name || '');
  const title = (name === '' ? String(contact.email || '') : name) + (contact.is_vip ? ' (VIP)' : '');
  const company = String(contact.company || '');
  const sub = String(contact.email || '') + (company === '' ? '' : ' | ' + company);
  button.append(el('span', 'entity-item-title', title), el('span', 'entity-item-sub', sub));
  button.addEventListener('click', () => fillContactForm(contact));
  return button;
}

function contactItem(contact) {
  const item = el('li', 'entity-item');
  const write = el('button', 'btn-inline', 'Écrire');
  write.type = 'button';
  write.addEventListener('click', () => {
    toggleModal('contacts-backdrop', false);
    openComposer({ to: formatAddress(contact.display_name, contact.email) });
  });
  const actions = el('div', 'entity-item-actions');
  actions.append(write);
  item.append(contactItemButton(contact), actions);
  return item;
}

function renderContactsList() {
  const items = state.contacts.length === 0
    ? [el('li', 'empty-state', 'Aucun contact enregistré.')]
    : state.contacts.map(contactItem);
  replaceChildrenOf(byId('contacts-list'), items);
}

function fillContactForm(contact) {
  byId('contact-form-heading').textContent = 'Modifier le contact';
  setFieldValue('contact-id', contact.id);
  setFieldValue('contact-name', contact.display_name);
  setFieldValue('contact-email', contact.email);
  setFieldValue('contact-company', contact.company);
  setFieldValue('contact-phone', contact.phone);
  setFieldValue('contact-notes', contact.notes);
  byId('contact-vip').checked = !!contact.is_vip;
  byId('contact-allow-images').checked = !!contact.allow_remote_images;
  byId('btn-contact-delete').hidden = false;
}

function resetContactForm() {
  byId('contact-form-heading').textContent = 'Nouveau contact';
  for (const id of CONTACT_TEXT_FIELDS) setFieldValue(id, '');
  byId('contact-vip').checked = false;
  byId('contact-allow-images').checked = false;
  setFieldValue('contact-id', '');
  byId('btn-contact-delete').hidden = true;
}

function openContactsModal() {
  resetContactForm();
  setFieldValue('contacts-search', '');
  toggleModal('contacts-backdrop', true);
  return loadContactsModal(null);
}

function contactPayload() {
  const id = fieldValue('contact-id');
  return {
    id: id === '' ? null : id,
    display_name: fieldValue('contact-name').trim(),
    email: fieldValue('contact-email').trim().toLowerCase(),
    company: fieldValue('contact-company').trim(),
    phone: fieldValue('contact-phone').trim(),
    notes: fieldValue('contact-notes').trim(),
    is_vip: byId('contact-vip').checked,
    allow_remote_images: byId('contact-allow-images').checked,
  };
}

function saveContact(event) {
  event.preventDefault();
  const payload = contactPayload();
  if (payload.email === '' || !payload.email.includes('@')) {
    showToast('Saisissez une adresse e-mail valide pour ce contact.');
    return;
  }
  ipcInvoke('mail_save_contact', payload).then(
    () => {
      showToast('Contact enregistré.');
      resetContactForm();
      return loadContactsModal(contactsFilterText());
    },
    (err) => showFailure('Erreur contact', err));
}

function deleteContact() {
  const id = fieldValue('contact-id');
  if (id === '') return;
  ipcInvoke('mail_delete_contact', { contact_id: id }).then(
    () => {
      showToast('Contact supprimé.');
      resetContactForm();
      return loadContactsModal(contactsFilterText());
    },
    (err) => showFailure('Erreur suppression', err));
}

// A dialog closes by its button or by a click on its own backdrop. A selection dragged from a field out
// of the card also ends in a click on the backdrop: only a press that began outside the card closes it,
// so that what was typed stays.
function bindDialogClose(backdropId, closeButtonId) {
  const backdrop = byId(backdropId);
  const close = () => toggleModal(backdropId, false);
  byId(closeButtonId)?.addEventListener('click', close);
  let pressedOutside = false;
  backdrop?.addEventListener('mousedown', (event) => {
    pressedOutside = event.target === backdrop;
  });
  backdrop?.addEventListener('click', (event) => {
    if (event.target === backdrop && pressedOutside) close();
    pressedOutside = false;
  });
}

whenBinding(() => {
  bindDialogClose('contacts-backdrop', 'btn-contacts-close');
  byId('contacts-search').addEventListener('input', () => loadContactsModal(contactsFilterText()));
  byId('btn-contact-reset').addEventListener('click', resetContactForm);
  byId('contact-form').addEventListener('submit', saveContact);
  byId('btn-contact-delete').addEventListener('click', deleteContact);
});
