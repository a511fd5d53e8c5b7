// HTML from outside enters the page only here. Received mail is sanitised a second time and shown only in
// the sandboxed reader frame, through its srcdoc; the composer's editor is filled from an inert parse of
// stricter sanitised HTML, and its content leaves only through a serialiser that writes a fixed set of
// tags. Nothing here assigns markup to the page's own document.

const BASE_ALLOWED_TAGS = Object.freeze([
  'p', 'br', 'div', 'span', 'strong', 'b', 'em', 'i', 'u', 'ul', 'ol', 'li', 'blockquote', 'h1', 'h2', 'h3',
  'h4', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'hr', 'pre', 'code', 'a',
]);
const BASE_FORBID_TAGS = Object.freeze([
  'script', 'style', 'iframe', 'object', 'embed', 'form', 'input', 'button', 'select', 'textarea', 'link',
  'meta', 'base', 'svg', 'math', 'video', 'audio', 'source', 'picture',
]);
const BASE_FORBID_ATTR = Object.freeze(['style', 'onerror', 'onload', 'onclick', 'onmouseover', 'srcset', 'formaction']);
const COMPOSER_ALLOWED_TAGS = Object.freeze(['p', 'br', 'div', 'strong', 'b', 'em', 'i', 'ul', 'ol', 'li', 'blockquote', 'a']);

function purifyConfig(allowedTags, allowedAttr, forbidTags, strictData) {
  const config = {
    ALLOWED_TAGS: allowedTags.slice(),
    ALLOWED_ATTR: allowedAttr.slice(),
    FORBID_TAGS: forbidTags.slice(),
    FORBID_ATTR: BASE_FORBID_ATTR.slice(),
  };
  if (strictData) config.ALLOW_DATA_ATTR = false;
  return config;
}

const MAIL_CONFIG_NO_IMAGES = purifyConfig(BASE_ALLOWED_TAGS, ['href', 'title', 'rel'],
  BASE_FORBID_TAGS.concat(['img']), true);
const MAIL_CONFIG_PROXIED_IMAGES = purifyConfig(BASE_ALLOWED_TAGS.concat(['img']),
  ['href', 'title', 'rel', 'src', 'alt'], BASE_FORBID_TAGS, true);
const COMPOSER_CONFIG = purifyConfig(COMPOSER_ALLOWED_TAGS, ['href', 'rel', 'data-zx-signature'],
  BASE_FORBID_TAGS.concat(['img']), false);

// The page's content-security policy allows exactly this inline style by its hash: a change here needs
// the new hash in the policy of mail-v2.html.
const FRAME_CSS =
  'body{margin:0;padding:18px 22px;background:#FFFFFF;color:#0B1B2B;' +
  'font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,sans-serif;' +
  'font-size:15px;line-height:1.65;max-width:72ch;word-break:break-word;}' +
  'p{margin:0 0 12px;}ul,ol{margin:0 0 12px;padding-left:20px;}' +
  'a{color:#123A63;text-decoration:underline;}' +
  'blockquote{margin:12px 0;padding-left:12px;border-left:2px solid #D6D8D2;color:#33414F;}' +
  'pre{background:#F5F5F1;padding:10px 12px;border-radius:4px;overflow-x:auto;font-size:13px;}' +
  'table{border-collapse:collapse;max-width:100%;}th,td{border:1px solid #D6D8D2;padding:6px 8px;text-align:left;}' +
  'img{max-width:100%;height:auto;border-radius:4px;}' +
  'hr{border:0;border-top:1px solid #D6D8D2;margin:16px 0;}';

const SAFE_LINK_REL = 'noopener noreferrer';
const PROXIED_DATA_IMAGE = /^data:image\/(png|jpeg|jpg|gif|webp|avif);base64,[A-Za-z0-9+/=\s]+$/i;
const EXTERNAL_CONTENT_TAGS = ['img', 'video', 'audio', 'source', 'iframe', 'object', 'embed'];
const CORE_REMOTE_SRC = 'data-zx-remote-src';
const REMOTE_ADDRESS_ATTRS = ['src', 'data', 'poster'];
const REMOTE_ADDRESS = /^\s*https?:\/\//i;

function escapeHtml(str) {
  if (str === null || str === undefined) return '';
  const format = window.ZerbanixFormat;
  if (format && typeof format.escapeHtml === 'function') return format.escapeHtml(str);
  return String(str)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

function isSafeLinkHref(rawHref) {
  try {
    const url = new URL(String(rawHref === null || rawHref === undefined ? '' : rawHref).trim());
    return url.protocol === 'https:' || url.protocol === 'mailto:';
  } catch (notAnAbsoluteUrl) {
    return false;
  }
}

function isSafeProxiedDataImage(src) {
  return PROXIED_DATA_IMAGE.test(String(src === null || src === undefined ? '' : src).trim());
}

function purify() {
  const purifier = window.DOMPurify;
  return purifier && typeof purifier.sanitize === 'function' ? purifier : null;
}

function sanitizeHookedElement(node) {
  const tag = node.nodeName ? node.nodeName.toLowerCase() : '';
  if (tag === 'a') {
    if (isSafeLinkHref(node.getAttribute('href') || '')) {
      node.setAttribute('rel', SAFE_LINK_REL);
    } else {
      node.removeAttribute('href');
    }
  } else if (tag === 'img') {
    if (!state.allowSafeDataImgInHook || !isSafeProxiedDataImage(node.getAttribute('src') || '')) {
      node.removeAttribute('src');
      if (node.parentNode) node.parentNode.removeChild(node);
    }
  }
}

function ensurePurifyHook() {
  const purifier = purify();
  if (state.purifyHookInstalled || !purifier || typeof purifier.addHook !== 'function') return;
  purifier.addHook('afterSanitizeAttributes', sanitizeHookedElement);
  state.purifyHookInstalled = true;
}

// The browser's inert parser: nothing in the parsed document loads or runs.
function parseInert(html) {
  return new DOMParser().parseFromString(html, 'text/html');
}

function hasRemoteAddress(node) {
  if (node.hasAttribute(CORE_REMOTE_SRC)) return true;
  return REMOTE_ADDRESS_ATTRS.some((name) => REMOTE_ADDRESS.test(node.getAttribute(name) || ''));
}

// Counted as the core counts when it stores a message: the contents whose remote address was blocked,
// moved aside by the core or, in HTML the core never saw (an outbox row's), still in place. A cid: shell,
// an image the core left without an address and a proxied data image fetch nothing from anywhere, so the
// banner's "images distantes" leaves them out.
function countBlockedExternal(doc) {
  let count = 0;
  for (const node of doc.querySelectorAll(EXTERNAL_CONTENT_TAGS.join(','))) {
    if (hasRemoteAddress(node)) count += 1;
  }
  return count;
}

// Every link of a message targets a new window: its click reaches the shell's new-window policy, which opens
// the default browser or the mail handler, or nothing, and never the window itself. The frame never
// navigates, and its sandbox allows popups for that alone: it still runs no script.
function frameDocument(body) {
  return '<!doctype html><html lang="fr-CH"><head><meta charset="utf-8"><base target="_blank"><style>' + FRAME_CSS +
    '</style></head><body>' + body + '</body></html>';
}

function sanitizeEmailHtml(rawHtml, allowProxiedDataImages) {
  const input = rawHtml === null || rawHtml === undefined ? '' : String(rawHtml);
  const parsed = parseInert(input);
  const blockedExternal = countBlockedExternal(parsed);
  const purifier = purify();
  let body;
  if (purifier) {
    ensurePurifyHook();
    state.allowSafeDataImgInHook = !!allowProxiedDataImages;
    try {
      body = String(purifier.sanitize(input, allowProxiedDataImages ? MAIL_CONFIG_PROXIED_IMAGES : MAIL_CONFIG_NO_IMAGES));
    } finally {
      state.allowSafeDataImgInHook = false;
    }
  } else {
    body = '<p>' + escapeHtml(parsed.body ? parsed.body.textContent : input) + '</p>';
  }
  return { srcdoc: frameDocument(body), blockedExternal };
}

function setEditorSafeHtml(editorEl, rawHtml) {
  while (editorEl.firstChild) editorEl.removeChild(editorEl.firstChild);
  const input = rawHtml === null || rawHtml === undefined ? '' : String(rawHtml);
  if (input === '') return;
  const purifier = purify();
  let clean;
  if (purifier) {
    ensurePurifyHook();
    state.allowSafeDataImgInHook = false;
    clean = String(purifier.sanitize(input, COMPOSER_CONFIG));
  } else {
    clean = '<p>' + escapeHtml(input).replace(/\n/g, '<br>') + '</p>';
  }
  const parsed = parseInert(clean);
  for (const node of Array.from(parsed.body.childNodes)) {
    editorEl.appendChild(editorEl.ownerDocument.importNode(node, true));
  }
}

function getEditorSafeHtml(editorEl) {
  return Array.from(editorEl.childNodes).map(serializeNodeSafe).join('');
}

const SAME_TAG_BLOCKS = ['ul', 'ol', 'li', 'blockquote', 'p'];

function serializeNodeSafe(node) {
  if (!node) return '';
  if (node.nodeType === Node.TEXT_NODE) return escapeHtml(node.nodeValue);
  if (node.nodeType !== Node.ELEMENT_NODE) return '';
  const inner = Array.from(node.childNodes).map(serializeNodeSafe).join('');
  const tag = node.nodeName.toLowerCase();
  if (tag === 'br') return '<br>';
  if (tag === 'strong' || tag === 'b') return '<strong>' + inner + '</strong>';
  if (tag === 'em' || tag === 'i') return '<em>' + inner + '</em>';
  if (SAME_TAG_BLOCKS.includes(tag)) return '<' + tag + '>' + inner + '</' + tag + '>';
  if (tag === 'div') {
    return node.getAttribute('data-zx-signature') === 'true'
      ? '<div data-zx-signature="true">' + inner + '</div>'
      : '<p>' + inner + '</p>';
  }
  if (tag === 'a') {
    const href = node.getAttribute('href') || '';
    if (!isSafeLinkHref(href)) return inner;
    return '<a href="' + escapeHtml(href) + '" rel="' + SAFE_LINK_REL + '">' + inner + '</a>';
  }
  return inner;
}
