// The mail page's items in the shared command palette: thirteen fixed actions, then the messages a
// full-text search finds for what the user types. Items are built anew at each call, and their actions
// read the page's state when they run.

const PALETTE_SEARCH_LIMIT = 6;

function switchDensity() {
  applyDensity(state.settings.density === 'compact' ? 'comfortable' : 'compact', true);
}

// The dialogs of contacts, rules and settings come from their own files; while one is missing its item
// does nothing.
function fixedPaletteItems() {
  const item = (label, subtitle, group, shortcut, action) => ({ label, subtitle, group, shortcut, action });
  return [
    item('Nouveau message', 'Ouvrir le compositeur', 'Action', 'c', () => openComposer(null)),
    item('Synchroniser tous les comptes', 'Relever les nouveaux messages IMAP', 'Action', 'Ctrl+Shift+R',
      triggerSyncNow),
    item('Boîte de réception unifiée', 'Afficher tous les comptes', 'Navigation', '', () => navigateToView('unified')),
    item('Messages suivis', 'Filtrer les messages avec étoile', 'Navigation', '', () => navigateToView('starred')),
    item('Brouillons', 'Reprendre un message en cours', 'Navigation', '', () => navigateToView('drafts')),
    item("Boîte d'envoi / Hors-ligne", 'Voir les messages en file', 'Navigation', '', () => navigateToView('outbox')),
    item('Ouvrir les Contacts', "Carnet d'adresses et contacts VIP", 'Outils', '',
      () => typeof openContactsModal === 'function' && openContactsModal()),
    item('Règles automatiques & Signatures', 'Filtres de réception et signatures HTML', 'Outils', '',
      () => typeof openRulesSignaturesModal === 'function' && openRulesSignaturesModal('rules')),
    item('Réglages Zerbanix Mail', "Délai d'annulation, cache, Kelvo et comptes", 'Outils', '',
      () => typeof openSettingsModal === 'function' && openSettingsModal()),
    item('Ajouter un compte e-mail', 'Zerbanix, Infomaniak, Gmail, Outlook, Bluewin, IMAP', 'Compte', '',
      openAddAccountModal),
    item('Basculer densité Confortable / Compact', "Changer l'espacement de la liste", 'Affichage', '', switchDensity),
    item('Envoyer le message actif dans Kelvo', 'Classer les pièces jointes comptables', 'Kelvo', 't',
      () => withShownMessage((record) => sendMessageToKelvo(record.id, null))),
    item('Raccourcis clavier', 'Afficher la liste des raccourcis', 'Aide', '?', openShortcutsDialog),
  ];
}

function foundMessageItem(summary) {
  const sender = summary.from_name || summary.from_email || '';
  return {
    label: summary.subject || '(Sans objet)',
    subtitle: sender + ' | ' + formatListTimestamp(summary.received_at),
    group: 'Message',
    action: () => selectMessage(summary.id, { markRead: true, mobileSwitch: true, summary }),
  };
}

// Plain lower-case containment: accents count and the words are not split, as the labels are meant to be
// found by what they say.
function matchesQuery(entry, q) {
  return [entry.label, entry.subtitle, entry.group].join(' ').toLowerCase().includes(q);
}

function paletteItems(query) {
  const q = String(query === null || query === undefined ? '' : query).trim().toLowerCase();
  const fixed = fixedPaletteItems();
  const kept = q === '' ? fixed : fixed.filter((entry) => matchesQuery(entry, q));
  if (q === '' || Array.from(q).length === 1 || !hasAccounts()) return kept;
  return ipcInvoke('mail_search_messages', { query: q, limit: PALETTE_SEARCH_LIMIT }).then(
    (answer) => kept.concat(answer && Array.isArray(answer.items) ? answer.items.map(foundMessageItem) : []),
    () => kept);
}

function initCommandPalette() {
  const palette = window.ZerbanixPalette;
  if (!palette || typeof palette.init !== 'function') return;
  palette.init({
    title: 'Palette Zerbanix Mail',
    placeholder: 'Rechercher une action, un dossier ou un message...',
    emptyMessage: 'Aucune action ni message trouvé.',
    bindShortcut: true,
    getItems: paletteItems,
  });
  byId('btn-palette')?.addEventListener('click', () => palette.open());
}
