// What the account form knows without the core: the servers of the providers our users mostly have, the
// domains that lead to them, and a guess for any other domain. The core's discovery answer is laid over
// the record built here, so these fill what the core does not say and alone serve when it cannot answer.

function providerPreset(fields) {
  return Object.freeze(Object.assign({
    supports_oauth: false,
    imap_port: 993,
    imap_security: 'implicit_tls',
    smtp_port: 465,
    smtp_security: 'implicit_tls',
    badge_color: '#123A63',
  }, fields));
}

const PROVIDERS = Object.freeze({
  bluewin: providerPreset({
    id: 'bluewin', label: 'Bluewin', detected_label: 'Bluewin détecté',
    imap_host: 'imaps.bluewin.ch', smtp_host: 'smtpauths.bluewin.ch', badge_color: '#7A5500',
    app_password_help: 'Chez Swisscom, le mot de passe e-mail peut être différent de votre Swisscom Login.',
    help_link_label: "Ouvrir l'aide Swisscom Bluewin",
  }),
  infomaniak: providerPreset({
    id: 'infomaniak', label: 'Infomaniak', detected_label: 'Infomaniak détecté',
    imap_host: 'mail.infomaniak.com', smtp_host: 'mail.infomaniak.com', badge_color: '#1F7A4D',
    app_password_help:
      "Vérifiez le mot de passe de votre adresse mail ou votre mot de passe d'application kSuite.",
    help_link_label: "Ouvrir l'espace Infomaniak",
  }),
  zerbanix: providerPreset({
    id: 'zerbanix', label: 'Zerbanix Mail', detected_label: 'Zerbanix Mail détecté',
    imap_host: 'mail.zerbanix.ch', smtp_host: 'mail.zerbanix.ch',
  }),
  hostpoint: providerPreset({
    id: 'hostpoint', label: 'Hostpoint', detected_label: 'Hostpoint détecté',
    imap_host: 'imap.mail.hostpoint.ch', smtp_host: 'asmtp.mail.hostpoint.ch',
  }),
  cyon: providerPreset({
    id: 'cyon', label: 'Cyon', detected_label: 'Cyon détecté', imap_host: 'mail.cyon.ch', smtp_host: 'mail.cyon.ch',
  }),
  sunrise: providerPreset({
    id: 'sunrise', label: 'Sunrise', detected_label: 'Sunrise détecté',
    imap_host: 'imap.sunrise.ch', smtp_host: 'smtp.sunrise.ch', badge_color: '#7A5500',
  }),
  salt: providerPreset({
    id: 'salt', label: 'Salt', detected_label: 'Salt détecté',
    imap_host: 'imap.salt.ch', smtp_host: 'smtp.salt.ch', smtp_port: 587, smtp_security: 'starttls',
    badge_color: '#0E6666',
  }),
  netplus: providerPreset({
    id: 'netplus', label: 'Netplus', detected_label: 'Netplus détecté',
    imap_host: 'imap.netplus.ch', smtp_host: 'smtp.netplus.ch', badge_color: '#1F7A4D',
  }),
  vtx: providerPreset({
    id: 'vtx', label: 'VTX', detected_label: 'VTX détecté', imap_host: 'mail.vtx.ch', smtp_host: 'smtp.vtx.ch',
  }),
  icloud: providerPreset({
    id: 'icloud', label: 'iCloud Mail', detected_label: 'iCloud détecté',
    imap_host: 'imap.mail.me.com', smtp_host: 'smtp.mail.me.com', smtp_port: 587, smtp_security: 'starttls',
    badge_color: '#0E6666',
    app_password_help:
      'Apple exige un mot de passe spécifique pour application généré depuis votre compte Apple.',
    help_link_label: 'Ouvrir account.apple.com',
  }),
  gmail: providerPreset({
    id: 'gmail', label: 'Gmail', detected_label: 'Gmail détecté', supports_oauth: true, oauth_provider: 'google',
    imap_host: 'imap.gmail.com', smtp_host: 'smtp.gmail.com', badge_color: '#B3402F',
    app_password_help:
      "Utilisez un mot de passe d'application Google (16 caractères) généré dans la sécurité de votre compte.",
    help_link_label: "Créer un mot de passe d'application Google",
  }),
  outlook: providerPreset({
    id: 'outlook', label: 'Outlook / Microsoft 365', detected_label: 'Compte Microsoft détecté',
    supports_oauth: true, oauth_provider: 'microsoft',
    imap_host: 'outlook.office365.com', smtp_host: 'smtp.office365.com', smtp_port: 587, smtp_security: 'starttls',
    badge_color: '#6B4C9A',
  }),
  gmx: providerPreset({
    id: 'gmx', label: 'GMX Mail', detected_label: 'GMX détecté',
    imap_host: 'imap.gmx.net', smtp_host: 'mail.gmx.net', badge_color: '#0E6666',
    app_password_help: "Vérifiez que l'accès IMAP est activé dans les paramètres de votre boîte GMX.",
    help_link_label: "Ouvrir l'aide GMX",
  }),
  yahoo: providerPreset({
    id: 'yahoo', label: 'Yahoo Mail', detected_label: 'Yahoo Mail détecté',
    imap_host: 'imap.mail.yahoo.com', smtp_host: 'smtp.mail.yahoo.com', badge_color: '#6B4C9A',
    app_password_help: "Yahoo exige un mot de passe d'application généré depuis la sécurité de votre compte.",
    help_link_label: 'Ouvrir la sécurité Yahoo',
  }),
  // The bridge program runs on this computer and speaks plain IMAP and SMTP upgraded by STARTTLS.
  proton_bridge: providerPreset({
    id: 'proton_bridge', label: 'Proton Mail Bridge', detected_label: 'Proton Mail Bridge détecté',
    imap_host: '127.0.0.1', imap_port: 1143, imap_security: 'starttls',
    smtp_host: '127.0.0.1', smtp_port: 1025, smtp_security: 'starttls', badge_color: '#6B4C9A',
    password_note: 'Utilisez le mot de passe local affiché dans Proton Mail Bridge.',
    app_password_help:
      'Vérifiez que Proton Mail Bridge est ouvert sur cet ordinateur et utilisez son mot de passe local.',
    help_link_label: "Ouvrir l'aide Proton Mail Bridge",
  }),
  // The ids the core's discovery answers for a server found by SRV records, by an autoconfiguration
  // document, or by guessing: known here so that their answers keep their own servers.
  srv: providerPreset({
    id: 'srv', label: 'Serveur mail', detected_label: 'Serveur mail détecté automatiquement',
    imap_host: '', smtp_host: '',
  }),
  autoconfig: providerPreset({
    id: 'autoconfig', label: 'Serveur mail', detected_label: 'Serveur mail détecté automatiquement',
    imap_host: '', smtp_host: '',
  }),
  imap: providerPreset({
    id: 'imap', label: 'Serveur à confirmer', detected_label: 'Serveur à confirmer',
    imap_host: '', smtp_host: '', badge_color: '#0E6666',
  }),
});

function domainsOf(providerId, domains) {
  return domains.map((domain) => [domain, Object.freeze({ provider_id: providerId })]);
}

const CLIENT_DOMAIN_PRESETS = Object.freeze(Object.assign(Object.create(null), Object.fromEntries([
  ...domainsOf('outlook', ['outlook.com', 'outlook.fr', 'outlook.de', 'outlook.ch', 'hotmail.com', 'hotmail.fr',
    'hotmail.de', 'hotmail.ch', 'live.com', 'live.fr', 'live.ch', 'msn.com', 'office365.com']),
  ...domainsOf('gmx', ['gmx.ch', 'gmx.net', 'gmx.de', 'gmx.com', 'gmx.fr', 'gmx.at']),
  ...domainsOf('infomaniak', ['infomaniak.com', 'infomaniak.ch', 'ik.me', 'ikmail.com', 'etik.com']),
  ...domainsOf('yahoo', ['yahoo.com', 'yahoo.fr', 'yahoo.de', 'ymail.com', 'rocketmail.com']),
  ...domainsOf('sunrise', ['sunrise.ch', 'hispeed.ch', 'swissonline.ch', 'upcmail.ch']),
  ...domainsOf('proton_bridge', ['proton.me', 'protonmail.com', 'protonmail.ch', 'pm.me']),
  ...domainsOf('bluewin', ['bluewin.ch', 'bluemail.ch', 'swisscom.ch']),
  ...domainsOf('icloud', ['icloud.com', 'me.com', 'mac.com']),
  ...domainsOf('netplus', ['netplus.ch', 'websud.ch', 'tvs2net.ch']),
  ...domainsOf('vtx', ['vtx.ch', 'vtxnet.ch']),
  // VTX's former mail domain still has servers of its own.
  ['vtxmail.ch', Object.freeze({ provider_id: 'vtx', imap_host: 'imap.vtxmail.ch', smtp_host: 'smtp.vtxmail.ch' })],
  ...domainsOf('gmail', ['gmail.com', 'googlemail.com']),
  ...domainsOf('zerbanix', ['zerbanix.ch', 'zerbanix.com']),
  ...domainsOf('salt', ['salt.ch', 'orange.ch']),
  ...domainsOf('hostpoint', ['hostpoint.ch']),
  ...domainsOf('cyon', ['cyon.ch']),
])));

const DISCOVERY_SERVER_FIELDS = ['imap_host', 'imap_port', 'imap_security', 'smtp_host', 'smtp_port', 'smtp_security'];
const MAX_EMAIL_ADDRESS_LENGTH = 254;

function presetHas(object, key) {
  return Object.prototype.hasOwnProperty.call(object, key);
}

// For an address already trimmed and lower-cased. Only the shape is checked: the server decides the rest.
function isValidEmailAddress(email) {
  if (typeof email !== 'string' || email === '' || email.length > MAX_EMAIL_ADDRESS_LENGTH || /\s/.test(email)) {
    return false;
  }
  const parts = email.split('@');
  if (parts.length !== 2 || parts[0] === '' || parts[1] === '') return false;
  const domain = parts[1];
  return domain.indexOf('.', 1) !== -1 && !domain.startsWith('.') && !domain.endsWith('.') && !domain.includes('..');
}

function addressDomain(email) {
  const text = String(email === null || email === undefined ? '' : email);
  const at = text.indexOf('@');
  if (at === -1) return '';
  const rest = text.slice(at + 1);
  const second = rest.indexOf('@');
  return second === -1 ? rest : rest.slice(0, second);
}

// The page cannot know whether the core holds OAuth client ids, so this record never offers OAuth.
function buildLocalFallbackDiscovery(email) {
  const domain = addressDomain(email);
  const entry = presetHas(CLIENT_DOMAIN_PRESETS, domain) ? CLIENT_DOMAIN_PRESETS[domain] : null;
  const notReady = { google_oauth_ready: false, microsoft_oauth_ready: false, oauth_ready: false };
  if (entry) {
    const preset = presetHas(PROVIDERS, entry.provider_id) ? PROVIDERS[entry.provider_id] : PROVIDERS.imap;
    const record = {
      email,
      provider_id: preset.id,
      display_name: preset.label,
      auth_mode: preset.supports_oauth ? 'oauth2_' + preset.oauth_provider : 'password',
    };
    for (const field of DISCOVERY_SERVER_FIELDS) record[field] = presetHas(entry, field) ? entry[field] : preset[field];
    return Object.assign(record, { from_preset: true, detected: true, detection_source: 'preset' }, notReady);
  }
  return Object.assign({
    email,
    provider_id: 'imap',
    display_name: domain,
    auth_mode: 'password',
    imap_host: 'mail.' + domain,
    imap_port: 993,
    imap_security: 'implicit_tls',
    smtp_host: 'mail.' + domain,
    smtp_port: 465,
    smtp_security: 'implicit_tls',
    from_preset: false,
    detected: false,
    detection_source: 'heuristic',
  }, notReady);
}
