// The keyboard help: the keys of the page's handler, listed in the dialog that "?" opens. Ctrl+Enter and
// Ctrl+Shift+R are left out on purpose: the first is the composer's own, the second is named on the
// synchronise button.

const SHORTCUT_LIST = Object.freeze([
  ['Message suivant', 'j'],
  ['Message précédent', 'k'],
  ['Nouveau message', 'c'],
  ['Répondre', 'r'],
  ['Répondre à tous', 'a'],
  ['Transférer', 'f'],
  ['Archiver', 'e'],
  ['Suivre / retirer le suivi', 's'],
  ['Marquer lu / non lu', 'u'],
  ['Envoyer dans Kelvo', 't'],
  ['Rechercher dans tous les comptes', '/'],
  ['Palette de commandes', 'Ctrl+K'],
  ['Afficher ou fermer cette aide', '?'],
  ['Fermer le tiroir ou la fenêtre', 'Échap'],
]);

function buildShortcutList() {
  const list = el('dl', 'shortcut-list');
  for (const [action, key] of SHORTCUT_LIST) {
    const row = el('div', 'shortcut-row');
    const keyCap = el('dd', 'shortcut-key');
    keyCap.append(el('kbd', 'kbd', key));
    row.append(el('dt', 'shortcut-action', action), keyCap);
    list.append(row);
  }
  return list;
}

function openShortcutsDialog() {
  toggleModal('shortcuts-backdrop', true);
}

whenBinding(() => {
  const backdrop = byId('shortcuts-backdrop');
  if (!backdrop) return;
  replaceChildrenOf(backdrop.querySelector('.modal-body'), [buildShortcutList()]);
  const close = () => toggleModal('shortcuts-backdrop', false);
  byId('btn-shortcuts')?.addEventListener('click', openShortcutsDialog);
  byId('btn-shortcuts-close')?.addEventListener('click', close);
  backdrop.addEventListener('click', (event) => {
    if (event.target === backdrop) close();
  });
});
