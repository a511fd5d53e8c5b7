// The elements of the two account forms, built once into the empty step forms of the page. The onboarding
// screen and the add-account dialog differ only in their step-1 buttons and the length of the Microsoft
// notice; every element id is the form's prefix, "-" and the element's name.

const EXAMPLE_ADDRESS = 'lea@bluewin.ch';

const ACCOUNT_COLOURS = Object.freeze([
  ['#123A63', 'Bleu Léman'],
  ['#1F7A4D', 'Vert Sapin'],
  ['#B3402F', 'Terre Cuite'],
  ['#6B4C9A', 'Prune'],
  ['#7A5500', 'Ocre'],
  ['#0E6666', 'Ardoise'],
]);

const MICROSOFT_PENDING_TEXTS = Object.freeze([
  'Microsoft exige désormais la connexion sécurisée en 1 clic (OAuth2) pour les comptes Outlook, Hotmail, Live '
    + 'et Microsoft 365. Elle arrive dans la mise à jour gratuite v2.0.1 de Zerbanix Mail.',
  "En attendant, vous pouvez connecter dès aujourd'hui une adresse Bluewin, Infomaniak, Zerbanix, iCloud, "
    + "Hostpoint, Cyon ou votre domaine d'entreprise.",
]);

function accountFormElement(tag, prefix, name, className, text) {
  const node = el(tag, className, text);
  if (name) node.id = prefix + '-' + name;
  return node;
}

function accountFormButton(id, className, text, type) {
  const button = el('button', className, text);
  button.id = id;
  button.type = type || 'button';
  return button;
}

// A box that shows only while it has a text: error boxes and status lines.
function accountMessageBox(prefix, name, className, role) {
  const box = accountFormElement('div', prefix, name, className);
  box.setAttribute('role', role);
  if (role === 'status') box.setAttribute('aria-live', 'polite');
  box.hidden = true;
  return box;
}

function accountField(prefix, name, labelText, control) {
  const wrap = el('div', 'account-field');
  const label = el('label', 'field-label', labelText);
  label.htmlFor = prefix + '-' + name;
  control.id = prefix + '-' + name;
  wrap.append(label, control);
  return wrap;
}

function accountInput(type, attributes) {
  const input = el('input', 'field-control');
  input.type = type;
  for (const [key, value] of Object.entries(attributes || {})) input.setAttribute(key, value);
  return input;
}

function accountChoice(options, className) {
  const select = el('select', className || 'field-control');
  options.forEach(([value, text], index) => {
    const option = el('option', '', text);
    option.value = value;
    // The markup's choice is what a form reset brings back.
    if (index === 0) option.defaultSelected = true;
    select.append(option);
  });
  return select;
}

function accountPortInput(defaultPort) {
  return accountInput('number', { min: '1', max: '65535', step: '1', inputmode: 'numeric', value: String(defaultPort) });
}

function localNoteIcon() {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  for (const [key, value] of [['class', 'icon'], ['viewBox', '0 0 24 24'], ['width', '16'], ['height', '16'],
    ['aria-hidden', 'true'], ['focusable', 'false']]) svg.setAttribute(key, value);
  const body = document.createElementNS(ns, 'rect');
  for (const [key, value] of [['x', '5'], ['y', '11'], ['width', '14'], ['height', '9'], ['rx', '2']]) {
    body.setAttribute(key, value);
  }
  const shackle = document.createElementNS(ns, 'path');
  shackle.setAttribute('d', 'M8 11V8a4 4 0 0 1 8 0v3');
  svg.append(body, shackle);
  return svg;
}

function buildStepOne(form, prefix, options) {
  const email = accountInput('email', {
    autocomplete: 'username', inputmode: 'email', placeholder: EXAMPLE_ADDRESS, spellcheck: 'false',
  });
  email.classList.add('field-control-lg');
  const field = accountField(prefix, 'email', 'Votre adresse e-mail', email);
  field.querySelector('label').classList.add('field-label-lg');
  const error = accountMessageBox(prefix, 'email-error', 'form-error-box', 'alert');
  const parts = [field, error];
  if (options.onboarding) {
    parts.push(accountFormButton(options.continueBtnId, 'btn btn-primary btn-lg btn-block', 'Continuer', 'submit'));
    const note = el('p', 'account-local-note');
    note.append(localNoteIcon(),
      el('span', '', 'Courriels stockés localement sur votre ordinateur, accessibles hors-ligne.'));
    parts.push(note);
  } else {
    const actions = el('div', 'account-actions');
    actions.append(accountFormButton('btn-account-cancel', 'btn btn-ghost', 'Annuler'),
      accountFormButton(options.continueBtnId, 'btn btn-primary', 'Continuer', 'submit'));
    parts.push(actions);
  }
  // Whatever the page's markup already holds (the demo entry) stays last.
  form.prepend(...parts);
}

function buildDetectedSummary(prefix) {
  const summary = el('div', 'detected-summary');
  const head = el('div', 'detected-head');
  head.append(accountFormElement('span', prefix, 'detected-dot', 'dot dot-green'),
    accountFormElement('h2', prefix, 'detected-title', 'detected-title', 'Serveur mail détecté automatiquement'));
  const line = el('div', 'detected-line');
  line.append(accountFormElement('span', prefix, 'detected-email', 'detected-email'),
    accountFormButton(prefix + '-btn-change-email', 'btn-link', "Changer d'adresse"));
  summary.append(head, line);
  return summary;
}

function buildNotices(prefix, options) {
  const oauth = accountFormElement('div', prefix, 'oauth-panel', 'account-panel');
  oauth.append(accountFormElement('p', prefix, 'oauth-copy', 'account-copy',
    "La connexion s'ouvre dans votre navigateur habituel. Aucun mot de passe n'est enregistré dans l'application."),
  accountFormButton(prefix + '-btn-oauth-connect', 'btn btn-primary btn-lg btn-block', 'Se connecter avec Google'));

  const microsoft = accountFormElement('div', prefix, 'microsoft-pending-panel', 'info-callout account-panel');
  microsoft.append(el('h3', 'account-notice-title', 'Connexion Microsoft en 1 clic prévue dans la mise à jour v2.0.1'));
  for (const text of options.onboarding ? MICROSOFT_PENDING_TEXTS : MICROSOFT_PENDING_TEXTS.slice(0, 1)) {
    microsoft.append(el('p', 'account-copy', text));
  }
  microsoft.append(accountFormButton(prefix + '-btn-microsoft-other', 'btn btn-ghost', 'Utiliser une autre adresse'));

  const gmail = accountFormElement('div', prefix, 'gmail-app-notice', 'info-callout account-panel');
  gmail.append(el('p', 'account-copy', 'La connexion Google en 1 clic arrive en v2.0.1. Vous pouvez déjà connecter '
    + "votre boîte Gmail immédiatement avec un mot de passe d'application Google."),
  accountFormButton(prefix + '-btn-gmail-help', 'btn-inline', "Créer un mot de passe d'application Google"));

  const guess = accountFormElement('div', prefix, 'heuristic-notice', 'info-callout account-panel');
  guess.append(accountFormElement('p', prefix, 'heuristic-copy', 'account-copy',
    'Aucun réglage automatique n\'a été trouvé pour ce domaine. Vérifiez les serveurs pré-remplis ci-dessous.'));
  for (const panel of [oauth, microsoft, gmail, guess]) panel.hidden = true;
  return [oauth, microsoft, gmail, guess];
}

function buildAdvanced(prefix) {
  const details = accountFormElement('details', prefix, 'advanced-details', 'advanced-details');
  details.append(el('summary', 'advanced-summary', 'Réglages avancés (optionnel)'));
  const grid = el('div', 'advanced-grid');
  grid.append(
    accountField(prefix, 'display-name', 'Nom affiché',
      accountInput('text', { placeholder: 'Ex. Léa Muster', autocomplete: 'name' })),
    accountField(prefix, 'username', "Nom d'utilisateur distinct",
      accountInput('text', { placeholder: "Par défaut : l'adresse e-mail", autocomplete: 'off', spellcheck: 'false' })),
    accountField(prefix, 'imap-host', 'Serveur entrant (IMAP)', accountInput('text', { spellcheck: 'false' })),
    accountField(prefix, 'imap-port', 'Port entrant', accountPortInput(993)),
    accountField(prefix, 'imap-sec', 'Sécurité entrante',
      accountChoice([['implicit_tls', 'SSL / TLS (993)'], ['starttls', 'STARTTLS (143)']])),
    accountField(prefix, 'color', 'Couleur du compte', accountChoice(ACCOUNT_COLOURS)),
    accountField(prefix, 'smtp-host', 'Serveur sortant (SMTP)', accountInput('text', { spellcheck: 'false' })),
    accountField(prefix, 'smtp-port', 'Port sortant', accountPortInput(465)),
    accountField(prefix, 'smtp-sec', 'Sécurité sortante',
      accountChoice([['implicit_tls', 'SSL / TLS (465)'], ['starttls', 'STARTTLS (587)']])));
  details.append(grid);
  return details;
}

function buildPasswordPanel(prefix, options) {
  const panel = accountFormElement('div', prefix, 'password-panel', 'account-panel');
  const label = accountFormElement('label', prefix, 'password-label', 'field-label field-label-lg', 'Votre mot de passe');
  label.htmlFor = prefix + '-password';
  const row = el('div', 'password-row');
  const password = accountInput('password',
    { autocomplete: 'current-password', placeholder: 'Mot de passe de votre boîte' });
  password.id = prefix + '-password';
  password.classList.add('field-control-lg');
  const toggle = accountFormButton(prefix + '-toggle-pwd', 'btn btn-ghost', 'Afficher');
  toggle.setAttribute('aria-label', 'Afficher ou masquer le mot de passe');
  toggle.setAttribute('aria-pressed', 'false');
  row.append(password, toggle);
  const note = accountFormElement('p', prefix, 'password-note', 'field-hint');
  note.hidden = true;
  const help = accountFormElement('div', prefix, 'auth-help-box', 'auth-help-box');
  help.append(accountFormElement('p', prefix, 'auth-help-text', 'account-copy'),
    accountFormButton(prefix + '-btn-auth-help', 'btn-inline', 'Ouvrir la page officielle'));
  help.hidden = true;
  panel.append(label, row, note,
    accountMessageBox(prefix, 'status-line', 'account-status-line', 'status'),
    accountMessageBox(prefix, 'error-box', 'form-error-box', 'alert'),
    help,
    accountFormButton(options.submitBtnId, 'btn btn-primary btn-lg btn-block', 'Connecter ma boîte', 'submit'),
    buildAdvanced(prefix));
  panel.hidden = true;
  return panel;
}

function buildStepTwo(form, prefix, options) {
  form.replaceChildren(buildDetectedSummary(prefix), ...buildNotices(prefix, options),
    buildPasswordPanel(prefix, options), accountMessageBox(prefix, 'oauth-error-box', 'form-error-box', 'alert'));
}

function buildAccountFormElements(prefix, options) {
  const stepOne = byId(prefix + '-step-1');
  const stepTwo = byId(prefix + '-step-2');
  if (!stepOne || !stepTwo) return false;
  buildStepOne(stepOne, prefix, options);
  buildStepTwo(stepTwo, prefix, options);
  return true;
}
