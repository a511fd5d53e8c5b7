// Small stateless helpers every view uses: sizes, dates and times the Swiss way, avatar colours and
// initials, and recipient fields to address records and back.

const COLOR_TO_DOT_CLASS = Object.freeze({
  '#123A63': 'dot-blue',
  '#1F7A4D': 'dot-green',
  '#B3402F': 'dot-red',
  '#6B4C9A': 'dot-plum',
  '#7A5500': 'dot-amber',
  '#0E6666': 'dot-teal',
});

const SPECIAL_FOLDER_LABELS = Object.freeze({
  inbox: 'Boîte de réception',
  sent: 'Envoyés',
  drafts: 'Brouillons',
  archive: 'Archives',
  junk: 'Indésirables',
  trash: 'Corbeille',
});

const AVATAR_CLASSES = 5;
// The core sends Unix seconds, the page's clock gives milliseconds: no millisecond time is this small.
const SECONDS_BELOW = 1e12;

function pad2(n) {
  return String(n).padStart(2, '0');
}

function formatBytes(bytes) {
  const value = Number(bytes);
  const n = Number.isFinite(value) ? value : 0;
  if (n >= 1048576) return (Math.round((n / 1048576) * 10) / 10).toFixed(1).replace('.', ',') + ' Mo';
  if (n >= 1024) return Math.max(1, Math.round(n / 1024)) + ' Ko';
  return Math.max(0, Math.round(n)) + ' o';
}

// A text that is not a time but a date already written for display is shown as it is.
function isDisplayText(ts) {
  return typeof ts === 'string' && !/^\d+$/.test(ts) && !/^\d{4}-\d{2}-\d{2}/.test(ts);
}

function toMillis(ts) {
  if (typeof ts === 'number') return ts < SECONDS_BELOW ? ts * 1000 : ts;
  if (typeof ts === 'string' && /^\d+$/.test(ts)) return toMillis(Number(ts));
  return new Date(String(ts)).getTime();
}

function formatDateCh(ts, withTime) {
  if (ts === null || ts === undefined || ts === '' || ts === 0) return '';
  if (isDisplayText(ts)) return ts;
  const format = window.ZerbanixFormat;
  if (format && typeof format.fmtDateCh === 'function') {
    return format.fmtDateCh(typeof ts === 'string' && /^\d+$/.test(ts) ? Number(ts) : ts, { withTime: !!withTime });
  }
  const date = new Date(toMillis(ts));
  if (Number.isNaN(date.getTime())) return String(ts);
  const day = pad2(date.getDate()) + '.' + pad2(date.getMonth() + 1) + '.' + date.getFullYear();
  return withTime ? day + ' ' + pad2(date.getHours()) + ':' + pad2(date.getMinutes()) : day;
}

function formatListTimestamp(ts) {
  if (ts === null || ts === undefined || ts === '' || ts === 0) return '';
  if (isDisplayText(ts)) return ts;
  const millis = toMillis(ts);
  if (!Number.isFinite(millis)) return String(ts);
  const date = new Date(millis);
  const now = new Date();
  const today =
    date.getFullYear() === now.getFullYear() && date.getMonth() === now.getMonth() && date.getDate() === now.getDate();
  if (today) return pad2(date.getHours()) + ':' + pad2(date.getMinutes());
  return formatDateCh(millis, false);
}

function formatTimeNow() {
  const now = new Date();
  return pad2(now.getHours()) + ':' + pad2(now.getMinutes());
}

function dotClassForColor(hex) {
  const key = String(hex === null || hex === undefined ? '' : hex).toUpperCase();
  return Object.prototype.hasOwnProperty.call(COLOR_TO_DOT_CLASS, key) ? COLOR_TO_DOT_CLASS[key] : 'dot-blue';
}

// Draft and outbox rows carry their kind before the name ("À : " and the recipients); the initials are
// those of the person.
const ROW_PREFIX = /^\s*(brouillon|envoyé|à)\s*:\s*/i;
// The recipients of those rows are written as in a field, a name holding a comma quoted
// ("Dupont, Jean"): the quotes, and the backslashes escaping them, are no letters of the person.
const NAME_QUOTING = /["'\\]/g;

function initialsFromName(name) {
  const rest = String(name === null || name === undefined ? '' : name)
    .replace(ROW_PREFIX, '')
    .replace(NAME_QUOTING, '')
    .trim();
  if (rest === '') return 'ZM';
  const pieces = rest.split(/[\s._@+-]+/).filter((piece) => piece !== '');
  const letters = pieces.length >= 2 ? pieces[0].charAt(0) + pieces[1].charAt(0) : rest.slice(0, 2);
  return letters.toUpperCase();
}

function avatarIndex(seed) {
  const text = String(seed === null || seed === undefined ? '' : seed);
  let hash = 0;
  for (let i = 0; i < text.length; i += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(i)) | 0;
  return Math.abs(hash) % AVATAR_CLASSES;
}

const NAMED_ADDRESS = /^(.*?)\s*<([^<>\s@]+@[^<>\s@]+)>$/;
const BARE_ADDRESS = /^[^<>\s@]+@[^<>\s@]+$/;
const QUOTED_NAME = /^"((?:[^"\\]|\\.)*)"$/;
// A name holding one of these would be read back as more than one recipient, or lose a quote, a backslash
// or the apostrophes around it: it is written as an RFC 5322 quoted string.
const NAME_TO_QUOTE = /[,;"<>\\]|^'.*'$/;

// The pieces of a recipient field, each exactly as typed: split at every comma and semicolon that stands
// neither inside a quoted name (where a backslash escapes the next character) nor between angle brackets,
// so that "Dupont, Jean" <jean.dupont@exemple.ch> stays one recipient.
function splitAddressList(text) {
  const pieces = [];
  let start = 0;
  let quoted = false;
  let bracketed = false;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (quoted) {
      if (c === '\\') i += 1;
      else if (c === '"') quoted = false;
    } else if (bracketed) {
      if (c === '>') bracketed = false;
    } else if (c === '"') {
      quoted = true;
    } else if (c === '<') {
      bracketed = true;
    } else if (c === ',' || c === ';') {
      pieces.push(text.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(text.slice(start));
  return pieces;
}

// An apostrophe is a letter of a name ("'t Hooft", "O'Brien"): only a pair of them around the whole name
// is taken as quoting. A stray double quote never belongs to an unquoted name.
const APOSTROPHE_QUOTED = /^'(.*)'$/;

function displayName(written) {
  const quoted = QUOTED_NAME.exec(written);
  if (quoted) return quoted[1].replace(/\\(.)/g, '$1').trim();
  const bare = written.replace(/^"/, '').replace(/"$/, '').trim();
  const apostrophes = APOSTROPHE_QUOTED.exec(bare);
  return (apostrophes ? apostrophes[1] : bare).trim();
}

function parseAddressList(str) {
  const text = String(str === null || str === undefined ? '' : str);
  return splitAddressList(text)
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '')
    .map((piece) => {
      const named = NAMED_ADDRESS.exec(piece);
      // What is not an address ("Team:", "Dupont") is kept exactly as typed, to be shown again as it was.
      if (!named) return { name: '', email: BARE_ADDRESS.test(piece) ? piece.toLowerCase() : piece };
      return { name: displayName(named[1]), email: named[2].trim().toLowerCase() };
    });
}

// One recipient as the page writes it in a field: the name and the address in angle brackets, or the
// bare address without a name.
function formatAddress(name, email) {
  const shown = String(name === null || name === undefined ? '' : name).trim();
  const address = String(email === null || email === undefined ? '' : email);
  if (shown === '') return address;
  const written = NAME_TO_QUOTE.test(shown) ? '"' + shown.replace(/["\\]/g, '\\$&') + '"' : shown;
  return written + ' <' + address + '>';
}

function formatAddressList(list) {
  if (list === null || list === undefined) return '';
  if (typeof list === 'string') return list;
  if (!Array.isArray(list)) return '';
  const items = [];
  for (const entry of list) {
    if (typeof entry === 'string') {
      items.push(entry);
    } else if (entry && entry.email) {
      items.push(formatAddress(entry.name, entry.email));
    }
  }
  return items.join(', ');
}
