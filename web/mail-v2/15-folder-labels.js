// How a folder is named wherever one is shown or picked (the sidebar, the list's title, the move list, the
// rules' target list): a special folder by its role's name, the same on every account whatever name the
// store holds for it (the folders kept locally for a server that lacks them are stored without accents),
// a top-level folder by its own name, and a folder below another with the names of the folders above it
// ("Clients › Factures"), since "Factures" under "Clients" and under "Fournisseurs" must not read the
// same. A folder below the inbox is named without it. The levels are read from the remote name, the
// server's own, which nothing here changes.

const FOLDER_LEVEL_SEPARATOR = ' › ';

// The bytes of modified base64 ("," for "/", no padding) as UTF-16 code units, or null.
function utf16FromModifiedBase64(encoded) {
  const padded = encoded.replace(/,/g, '/') + '='.repeat((4 - (encoded.length % 4)) % 4);
  let bytes;
  try {
    bytes = atob(padded);
  } catch (notBase64) {
    return null;
  }
  let text = '';
  for (let k = 0; k + 1 < bytes.length; k += 2) {
    text += String.fromCharCode((bytes.charCodeAt(k) << 8) | bytes.charCodeAt(k + 1));
  }
  return text;
}

// IMAP's modified UTF-7: "&-" is "&", "&…-" UTF-16 in modified base64, the rest as it is. A name that
// does not decode is shown as the server wrote it.
function decodeMailboxName(wire) {
  const text = String(wire);
  let decoded = '';
  let at = 0;
  while (at < text.length) {
    const shift = text.indexOf('&', at);
    if (shift < 0) return decoded + text.slice(at);
    const end = text.indexOf('-', shift + 1);
    if (end < 0) return text;
    const run = text.slice(shift + 1, end);
    const part = run === '' ? '&' : utf16FromModifiedBase64(run);
    if (part === null) return text;
    decoded += text.slice(at, shift) + part;
    at = end + 1;
  }
  return decoded;
}

function isSpecialFolder(folder) {
  return Object.prototype.hasOwnProperty.call(SPECIAL_FOLDER_LABELS, folder.special_use);
}

function ownFolderLabel(folder) {
  if (isSpecialFolder(folder)) return SPECIAL_FOLDER_LABELS[folder.special_use];
  if (folder.display_name) return folder.display_name;
  return folder.remote_name || '';
}

// A level above the folder: a special folder there (the inbox of servers that keep every folder below
// it) by its role's name, any other by its own level's name.
function upperLevelLabel(folder, remotePrefix, level) {
  const above = state.folders.find((f) => f.account_id === folder.account_id && f.remote_name === remotePrefix);
  return above && isSpecialFolder(above) ? ownFolderLabel(above) : decodeMailboxName(level);
}

// The levels of a folder below another, or null for a folder read by its own name: a special folder, a
// top-level one, or a name with an empty level (one the server would not have made).
function folderLevels(folder) {
  const delimiter = typeof folder.delimiter === 'string' ? folder.delimiter : '';
  const remote = String(folder.remote_name || '');
  if (isSpecialFolder(folder) || delimiter === '' || !remote.includes(delimiter)) return null;
  const levels = remote.split(delimiter);
  return levels.some((level) => level === '') ? null : { levels, delimiter };
}

function levelLabels(folder, { levels, delimiter }) {
  const labels = levels.slice(0, -1).map((level, k) =>
    upperLevelLabel(folder, levels.slice(0, k + 1).join(delimiter), level));
  labels.push(decodeMailboxName(levels[levels.length - 1]));
  return labels;
}

function fullFolderLabel(folder) {
  const nested = folderLevels(folder);
  return nested ? levelLabels(folder, nested).join(FOLDER_LEVEL_SEPARATOR) : ownFolderLabel(folder);
}

function isAccountInbox(accountId, remoteName) {
  return state.folders.some((f) => f.account_id === accountId && f.special_use === 'inbox' &&
    f.remote_name === remoteName);
}

// Whether another folder of the account reads `label`, whose last level reads `last`. That level is
// compared first: working out every other folder's whole label would grow with the square of the count.
function anotherFolderReads(folder, label, last) {
  return state.folders.some((other) => {
    if (other.account_id !== folder.account_id || other.remote_name === folder.remote_name) return false;
    const nested = folderLevels(other);
    const otherLast = nested ? decodeMailboxName(nested.levels[nested.levels.length - 1]) : ownFolderLabel(other);
    return otherLast === last && fullFolderLabel(other) === label;
  });
}

// Servers that keep every folder below the inbox ("INBOX.Clients") show their user a top-level folder:
// the inbox's level is left out, unless another folder of the account would then read the same.
function folderLabel(folder) {
  const nested = folderLevels(folder);
  if (!nested) return ownFolderLabel(folder);
  const labels = levelLabels(folder, nested);
  const full = labels.join(FOLDER_LEVEL_SEPARATOR);
  if (!isAccountInbox(folder.account_id, nested.levels[0])) return full;
  const short = labels.slice(1).join(FOLDER_LEVEL_SEPARATOR);
  return anotherFolderReads(folder, short, labels[labels.length - 1]) ? full : short;
}

// An account's folders as a tree reads: its special folders first, in the order given, then the others
// by their labels, so that a folder comes right after the one it sits in.
function foldersInPlace(folders) {
  const special = folders.filter(isSpecialFolder);
  const others = folders.filter((folder) => !isSpecialFolder(folder))
    .map((folder) => [folderLabel(folder), folder])
    .sort((a, b) => a[0].localeCompare(b[0], 'fr', { sensitivity: 'base' }))
    .map(([, folder]) => folder);
  return special.concat(others);
}
