// The account form, in its two places: the onboarding screen and the add-account dialog. Step 1 takes the
// address and asks the core where its servers are; step 2 lays that answer over the page's own presets and
// offers exactly one way on. The password lives in its field only: it is read at the submit into a payload
// that lives as long as the two calls, and the field is emptied whenever its form is left.

const ACCOUNT_DEFAULT_COLOR = '#123A63';
const FALLBACK_DETECTED_TITLE = 'Serveur mail détecté automatiquement';
const OAUTH_DEFAULT_COPY =
  "La connexion s'ouvre dans votre navigateur habituel. Aucun mot de passe n'est enregistré dans l'application.";
const OAUTH_MICROSOFT_COPY = "La connexion Microsoft s'ouvre dans votre navigateur habituel. Aucun mot de passe "
  + "n'est enregistré dans l'application.";
const PORT_ERRORS = Object.freeze({
  imap: 'Le port entrant doit être un nombre entier de 1 à 65535.',
  smtp: 'Le port sortant doit être un nombre entier de 1 à 65535.',
});

let accountDialogForm = null;
// Room kept around a field scrolled into view, for its focus ring.
const FOCUS_RING_ROOM = 8;

function setAccountBoxText(box, text) {
  if (!box) return;
  box.textContent = text || '';
  box.hidden = !text;
}

function scrollingPaneOf(node) {
  for (let up = node.parentElement; up; up = up.parentElement) {
    if (/(auto|scroll)/.test(getComputedStyle(up).overflowY) && up.scrollHeight > up.clientHeight) return up;
  }
  return null;
}

// Where each error box stands when it names no field, or a field above it.
const accountBoxHomes = new WeakMap();

// The first field of the row `wrap` is on, in a grid of fields.
function rowStartOf(wrap) {
  let first = wrap;
  for (let before = wrap.previousElementSibling; before && before.offsetTop === wrap.offsetTop;
    before = before.previousElementSibling) {
    first = before;
  }
  return first;
}

// A field further down the form than the box (a server or a port of the advanced settings) gets the box right
// above its row, so that both are seen together however tall the form; the box lies in the form's flow
// there, over no control.
function placeAccountBox(box, field) {
  if (!accountBoxHomes.has(box)) accountBoxHomes.set(box, { parent: box.parentNode, next: box.nextSibling });
  const home = accountBoxHomes.get(box);
  const wrap = field ? field.closest('.account-field') : null;
  const anchor = home.next || home.parent;
  if (wrap && anchor !== wrap && anchor.compareDocumentPosition(wrap) & Node.DOCUMENT_POSITION_FOLLOWING) {
    const row = rowStartOf(wrap);
    row.parentNode.insertBefore(box, row);
  } else if (box.parentNode !== home.parent || box.nextSibling !== home.next) {
    home.parent.insertBefore(box, home.next);
  }
}

// Scrolls the pane the least that shows from `top` to `bottom`, the top first when both do not fit.
function showSpanInPane(pane, top, bottom) {
  const viewTop = pane.getBoundingClientRect().top + pane.clientTop;
  const viewBottom = viewTop + pane.clientHeight;
  const wantedTop = top - FOCUS_RING_ROOM;
  const wantedBottom = bottom + FOCUS_RING_ROOM;
  if (wantedTop < viewTop || wantedBottom - wantedTop > pane.clientHeight) pane.scrollTop -= viewTop - wantedTop;
  else if (wantedBottom > viewBottom) pane.scrollTop += wantedBottom - viewBottom;
}

// An error shows where the user looks: the field it names gets the focus, and the field, its label and the
// error are brought into view together.
function showAccountError(box, text, field) {
  setAccountBoxText(box, text);
  if (!box) return;
  placeAccountBox(box, field);
  box.scrollIntoView({ block: 'nearest' });
  if (!field) return;
  field.focus({ preventScroll: true });
  field.scrollIntoView({ block: 'nearest' });
  const pane = scrollingPaneOf(field);
  if (!pane) return;
  const rects = [box, field, ...(field.labels || [])].map((node) => node.getBoundingClientRect());
  showSpanInPane(pane, Math.min(...rects.map((r) => r.top)), Math.max(...rects.map((r) => r.bottom)));
}

function isAnswerObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function firstGivenValue(...values) {
  return values.find((value) => value !== null && value !== undefined && value !== '' && value !== 0);
}

// An empty or zero field means the usual port; anything else typed must be a port.
function readPortField(input, usual) {
  if (input.validity && input.validity.badInput) return null;
  const raw = input.value.trim();
  if (raw === '' || Number(raw) === 0) return usual;
  const port = Number(raw);
  return Number.isInteger(port) && port >= 1 && port <= 65535 ? port : null;
}

function stepTwoCase(providerId, detected, googleReady, microsoftReady) {
  if (providerId === 'gmail' && googleReady) return 'google-oauth';
  if (providerId === 'outlook' && microsoftReady) return 'microsoft-oauth';
  if (providerId === 'outlook') return 'microsoft-pending';
  if (providerId === 'gmail') return 'gmail-password';
  if (!detected) return 'guess';
  return 'detected';
}

function detectedTitle(providerId, merged, preset) {
  if (providerId === 'autoconfig' || providerId === 'srv') return FALLBACK_DETECTED_TITLE;
  if (merged.detection_source === 'mx' && merged.display_name) return merged.display_name + ' détecté';
  return preset.detected_label || FALLBACK_DETECTED_TITLE;
}

function bindAccountForm(prefix, options) {
  const opts = options || {};
  const onboarding = prefix === 'onb';
  if (!buildAccountFormElements(prefix, { onboarding, continueBtnId: opts.continueBtnId, submitBtnId: opts.submitBtnId })) {
    return { reset() {} };
  }
  const part = (name) => byId(prefix + '-' + name);
  const stepOne = part('step-1');
  const stepTwo = part('step-2');
  const emailInput = part('email');
  const passwordInput = part('password');
  const toggle = part('toggle-pwd');
  const advanced = part('advanced-details');
  const continueBtn = byId(opts.continueBtnId);
  const submitBtn = byId(opts.submitBtnId);
  const oauthBtn = part('btn-oauth-connect');
  let currentEmail = '';
  let currentProviderId = 'imap';
  let currentOAuthProvider = null;

  function preset() {
    return presetHas(PROVIDERS, currentProviderId) ? PROVIDERS[currentProviderId] : PROVIDERS.imap;
  }

  function forgetPassword() {
    passwordInput.value = '';
    passwordInput.type = 'password';
    toggle.textContent = 'Afficher';
    toggle.setAttribute('aria-pressed', 'false');
  }

  function clearMessages() {
    for (const name of ['email-error', 'error-box', 'oauth-error-box', 'status-line']) setAccountBoxText(part(name), '');
    part('auth-help-box').hidden = true;
  }

  function showStepOne(focus) {
    stepTwo.hidden = true;
    stepOne.hidden = false;
    clearMessages();
    forgetPassword();
    advanced.open = false;
    if (focus) {
      emailInput.focus();
      emailInput.select();
    }
  }

  function reset() {
    stepOne.reset();
    stepTwo.reset();
    currentEmail = '';
    currentProviderId = 'imap';
    currentOAuthProvider = null;
    showStepOne(false);
  }

  function fillServers(merged, p, domain) {
    const guessHost = 'mail.' + domain;
    part('imap-host').value = firstGivenValue(merged.imap_host, p.imap_host, guessHost);
    part('imap-port').value = String(firstGivenValue(merged.imap_port, p.imap_port, 993));
    part('imap-sec').value = firstGivenValue(merged.imap_security, p.imap_security, 'implicit_tls');
    part('smtp-host').value = firstGivenValue(merged.smtp_host, p.smtp_host, guessHost);
    part('smtp-port').value = String(firstGivenValue(merged.smtp_port, p.smtp_port, 465));
    part('smtp-sec').value = firstGivenValue(merged.smtp_security, p.smtp_security, 'implicit_tls');
    part('color').value = p.badge_color || ACCOUNT_DEFAULT_COLOR;
  }

  function showPasswordWay(labelText, placeholder) {
    part('password-panel').hidden = false;
    part('password-label').textContent = labelText;
    passwordInput.placeholder = placeholder;
  }

  function drawStepTwo(email, answer) {
    const fallback = buildLocalFallbackDiscovery(email);
    const merged = Object.assign({}, fallback, isAnswerObject(answer) ? answer : {});
    const providerId = presetHas(PROVIDERS, merged.provider_id) ? merged.provider_id : fallback.provider_id;
    const p = presetHas(PROVIDERS, providerId) ? PROVIDERS[providerId] : PROVIDERS.imap;
    let detected;
    if (typeof merged.detected === 'boolean') detected = merged.detected;
    else if (merged.detection_source) detected = merged.detection_source !== 'heuristic';
    else detected = providerId !== 'imap';
    const googleReady = !!merged.google_oauth_ready || (!!merged.oauth_ready && providerId === 'gmail');
    const microsoftReady = !!merged.microsoft_oauth_ready || (!!merged.oauth_ready && providerId === 'outlook');
    currentEmail = email;
    currentProviderId = providerId;
    currentOAuthProvider = p.oauth_provider || null;
    const domain = addressDomain(email);
    fillServers(merged, p, domain);

    part('detected-email').textContent = email;
    clearMessages();
    forgetPassword();
    for (const name of ['oauth-panel', 'microsoft-pending-panel', 'gmail-app-notice', 'heuristic-notice',
      'password-panel']) part(name).hidden = true;
    setAccountBoxText(part('password-note'), '');
    advanced.open = false;

    let dot = 'green';
    let title;
    switch (stepTwoCase(providerId, detected, googleReady, microsoftReady)) {
      case 'google-oauth':
        title = merged.display_name === 'Google Workspace' ? 'Google Workspace détecté' : 'Gmail détecté';
        part('oauth-copy').textContent = OAUTH_DEFAULT_COPY;
        oauthBtn.textContent = 'Se connecter avec Google';
        part('oauth-panel').hidden = false;
        break;
      case 'microsoft-oauth':
        title = merged.display_name === 'Microsoft 365' ? 'Microsoft 365 détecté' : 'Outlook détecté';
        part('oauth-copy').textContent = OAUTH_MICROSOFT_COPY;
        oauthBtn.textContent = 'Se connecter avec Microsoft';
        part('oauth-panel').hidden = false;
        break;
      case 'microsoft-pending':
        dot = 'amber';
        title = merged.display_name === 'Microsoft 365' ? 'Microsoft 365 détecté' : 'Compte Microsoft détecté';
        part('microsoft-pending-panel').hidden = false;
        break;
      case 'gmail-password':
        dot = 'blue';
        title = 'Connexion Gmail';
        part('gmail-app-notice').hidden = false;
        showPasswordWay("Votre mot de passe d'application", 'Code à 16 caractères');
        break;
      case 'guess':
        dot = 'amber';
        title = 'Serveur à confirmer';
        part('heuristic-copy').textContent = 'Aucun réglage automatique n\'a été trouvé pour ' + domain
          + '. Vérifiez les serveurs pré-remplis ci-dessous.';
        part('heuristic-notice').hidden = false;
        showPasswordWay('Votre mot de passe', 'Mot de passe de votre boîte');
        advanced.open = true;
        break;
      default:
        title = detectedTitle(providerId, merged, p);
        showPasswordWay('Votre mot de passe', 'Mot de passe de votre boîte');
        setAccountBoxText(part('password-note'), p.password_note || '');
    }
    part('detected-dot').className = 'dot dot-' + dot;
    part('detected-title').textContent = title;

    stepOne.hidden = true;
    stepTwo.hidden = false;
    if (!part('password-panel').hidden) passwordInput.focus();
    else if (!part('oauth-panel').hidden) oauthBtn.focus();
    else part('btn-microsoft-other').focus();
  }

  function typedAddress() {
    return emailInput.value.trim().toLowerCase();
  }

  function submitStepOne(event) {
    event.preventDefault();
    if (continueBtn.disabled) return;
    setAccountBoxText(part('email-error'), '');
    const email = typedAddress();
    if (!isValidEmailAddress(email)) {
      showAccountError(part('email-error'),
        'Veuillez saisir une adresse e-mail valide, par exemple ' + EXAMPLE_ADDRESS + '.', emailInput);
      return;
    }
    continueBtn.disabled = true;
    continueBtn.textContent = 'Détection en cours...';
    const done = (answer) => {
      continueBtn.disabled = false;
      continueBtn.textContent = 'Continuer';
      drawStepTwo(email, answer);
    };
    ipcInvoke('mail_autodiscover', { email }).then(done, () => done(null));
  }

  // Builds the payload from the fields, or answers the refusal to show; nothing is sent on a refusal.
  function buildPayload(email) {
    const imapHost = part('imap-host').value.trim();
    const smtpHost = part('smtp-host').value.trim();
    if (imapHost === '' || smtpHost === '') {
      return { refusal: 'Indiquez les serveurs entrant et sortant dans les réglages avancés.',
        field: part(imapHost === '' ? 'imap-host' : 'smtp-host') };
    }
    const imapPort = readPortField(part('imap-port'), 993);
    if (imapPort === null) return { refusal: PORT_ERRORS.imap, field: part('imap-port') };
    const smtpPort = readPortField(part('smtp-port'), 465);
    if (smtpPort === null) return { refusal: PORT_ERRORS.smtp, field: part('smtp-port') };
    const displayName = part('display-name').value.trim();
    const username = part('username').value.trim();
    return {
      payload: {
        email,
        display_name: displayName || email.split('@')[0],
        provider_id: currentProviderId,
        auth_mode: 'password',
        username: username || email,
        password: passwordInput.value,
        imap_host: imapHost,
        imap_port: imapPort,
        imap_security: part('imap-sec').value || 'implicit_tls',
        smtp_host: smtpHost,
        smtp_port: smtpPort,
        smtp_security: part('smtp-sec').value || 'implicit_tls',
        badge_color: part('color').value || ACCOUNT_DEFAULT_COLOR,
      },
    };
  }

  function applyResolved(payload, answer) {
    for (const side of ['imap', 'smtp']) {
      const port = answer['resolved_' + side + '_port'];
      const security = answer['resolved_' + side + '_security'];
      if (port !== null && port !== undefined) payload[side + '_port'] = Number(port);
      if (security !== null && security !== undefined) payload[side + '_security'] = String(security);
    }
  }

  // The answer may come while the user, who saw the try going, already corrects the password or types in
  // another field: the keys go on where they were going.
  function typedOnSince(refused) {
    const focused = document.activeElement;
    const inAnotherField = focused !== passwordInput && focused instanceof HTMLElement
      && focused.matches('input, select, textarea');
    return passwordInput.value !== refused || inAnotherField;
  }

  // A refused password is corrected where it was typed: the focus goes back to it, its text selected, so
  // that the next keys replace it.
  function showFailureOfConnection(text, authFailed, refused) {
    submitBtn.disabled = false;
    setAccountBoxText(part('status-line'), '');
    const backToPassword = authFailed && !typedOnSince(refused);
    showAccountError(part('error-box'), text, backToPassword ? passwordInput : null);
    if (backToPassword) passwordInput.select();
    const p = preset();
    if ((authFailed || p.app_password_help) && p.app_password_help) {
      part('auth-help-text').textContent = p.app_password_help;
      const helpBtn = part('btn-auth-help');
      helpBtn.textContent = p.help_link_label || '';
      helpBtn.hidden = !p.help_link_label;
      part('auth-help-box').hidden = false;
    }
  }

  function submitStepTwo(event) {
    event.preventDefault();
    if (part('password-panel').hidden || submitBtn.disabled) return;
    setAccountBoxText(part('error-box'), '');
    part('auth-help-box').hidden = true;
    const email = currentEmail || typedAddress();
    if (passwordInput.value === '') {
      showAccountError(part('error-box'), 'Veuillez saisir le mot de passe de votre boîte mail.', passwordInput);
      return;
    }
    const built = buildPayload(email);
    if (built.refusal) {
      advanced.open = true;
      showAccountError(part('error-box'), built.refusal, built.field);
      return;
    }
    const payload = built.payload;
    submitBtn.disabled = true;
    setAccountBoxText(part('status-line'), 'Connexion sécurisée en cours...');
    ipcInvoke('mail_test_connection', payload)
      .then((answer) => {
        const result = isAnswerObject(answer) ? answer : {};
        if (result.ok === false) {
          const failure = { message_fr: result.message_fr || 'Impossible de se connecter à votre boîte mail.' };
          failure.authFailed = result.auth_failed === true;
          throw failure;
        }
        applyResolved(payload, result);
        setAccountBoxText(part('status-line'), 'Boîte vérifiée. Enregistrement en cours...');
        return ipcInvoke('mail_add_account', payload);
      })
      .then((account) => {
        forgetPassword();
        submitBtn.disabled = false;
        setAccountBoxText(part('status-line'), '');
        if (typeof opts.onConnected === 'function') opts.onConnected(account);
      })
      .catch((err) => showFailureOfConnection(extractErrorText(err), !!(err && err.authFailed), payload.password))
      .finally(() => {
        payload.password = '';
      });
  }

  function openProviderHelp(providerId) {
    ipcInvoke('mail_open_provider_help', { provider_id: providerId })
      .then(() => showToast('Page officielle ouverte dans votre navigateur.'))
      .catch((err) => showToast(extractErrorText(err)));
  }

  function startOAuth() {
    setAccountBoxText(part('oauth-error-box'), '');
    const provider = currentOAuthProvider || (currentProviderId === 'outlook' ? 'microsoft' : 'google');
    oauthBtn.disabled = true;
    ipcInvoke('mail_start_oauth2_flow', { provider, email_hint: currentEmail })
      .then((answer) => {
        oauthBtn.disabled = false;
        part('oauth-copy').textContent = (isAnswerObject(answer) && answer.message_fr)
          || 'Validez la connexion dans votre navigateur habituel : Zerbanix Mail basculera automatiquement.';
      })
      .catch((err) => {
        oauthBtn.disabled = false;
        showAccountError(part('oauth-error-box'), extractErrorText(err), null);
      });
  }

  function togglePassword() {
    const shown = passwordInput.type === 'password';
    passwordInput.type = shown ? 'text' : 'password';
    toggle.textContent = shown ? 'Masquer' : 'Afficher';
    toggle.setAttribute('aria-pressed', shown ? 'true' : 'false');
  }

  stepOne.addEventListener('submit', submitStepOne);
  stepTwo.addEventListener('submit', submitStepTwo);
  toggle.addEventListener('click', togglePassword);
  oauthBtn.addEventListener('click', startOAuth);
  part('btn-change-email').addEventListener('click', () => showStepOne(true));
  part('btn-microsoft-other').addEventListener('click', () => showStepOne(true));
  part('btn-gmail-help').addEventListener('click', () => openProviderHelp('gmail'));
  part('btn-auth-help').addEventListener('click', () => openProviderHelp(currentProviderId));

  // However the form is left (a close button, Escape, the backdrop, a change of screen), its password goes.
  const host = onboarding ? byId('onboarding-screen') : byId('account-backdrop');
  if (host && typeof MutationObserver === 'function') {
    new MutationObserver(() => {
      if (host.hidden) forgetPassword();
    }).observe(host, { attributes: true, attributeFilter: ['hidden'] });
  }

  showStepOne(false);
  return { reset };
}

function openAddAccountModal() {
  if (accountDialogForm) accountDialogForm.reset();
  toggleModal('account-backdrop', true);
  byId('acc-email')?.focus();
}

whenBinding(() => {
  const close = () => toggleModal('account-backdrop', false);
  byId('btn-account-close')?.addEventListener('click', close);
  byId('btn-account-cancel')?.addEventListener('click', close);
  const backdrop = byId('account-backdrop');
  backdrop?.addEventListener('click', (event) => {
    if (event.target === backdrop) close();
  });
});
