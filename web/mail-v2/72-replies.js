// Replies, replies to all and forwards of the message in the reader: each opens the composer with the
// message's account, recipients, a prefixed subject and a plain-text quote. The quote goes in as text, so
// the original's markup never reaches the editor. A reply goes where its author asked (Reply-To, else
// From; see replyTargets) and names the thread it continues (In-Reply-To and References, RFC 5322 section
// 3.6.4), so that the recipients' programs place it there.

const REPLY_TITLES = Object.freeze({ reply: 'Répondre', 'reply-all': 'Répondre à tous', forward: 'Transférer' });

function prefixedSubject(prefix, subj) {
  return subj.toLowerCase().startsWith(prefix.toLowerCase()) ? subj : prefix + ' ' + subj;
}

function originalText(detail) {
  return String(detail.body_text || detail.snippet || '');
}

function replyQuote(detail) {
  const when = formatDateCh(detail.received_at || detail.sent_at, true);
  const who = detail.from_name || detail.from_email || '';
  return '\n\nLe ' + when + ', ' + who + ' a écrit :\n> ' + originalText(detail).replace(/\n/g, '\n> ');
}

function addressOf(item) {
  if (typeof item === 'string') return item.trim();
  return item && item.email ? String(item.email).trim() : '';
}

// A list written as text is read as a field is, so that a quoted name holding a comma stays one recipient
// and only its address is taken.
function addressItems(list) {
  if (Array.isArray(list)) return list;
  return typeof list === 'string' ? parseAddressList(list) : [];
}

function addressesOf(list) {
  return addressItems(list).map(addressOf).filter((address) => address !== '');
}

// Every address of the user's accounts, in lower case: the user never answers to himself.
function ownAddresses(account) {
  return new Set(state.accounts.concat([account]).map((own) => String(own.email || '').toLowerCase()));
}

// Each address once, whatever its letter case or the names it came with, and none of `left` (lower case).
function onceEach(addresses, left) {
  const taken = new Set(left);
  return addresses.filter((address) => {
    const key = address.toLowerCase();
    if (taken.has(key)) return false;
    taken.add(key);
    return true;
  });
}

function othersOf(list, own) {
  return onceEach(addressesOf(list), own);
}

// A follow-up of the user's own message goes to the people it was written to. Otherwise a reply goes where
// its author asked, unless the Reply-To names only the user (a message sent on the user's behalf, by a
// form or an assistant): then to its author. The user's own addresses never stand as a reply's only
// recipients.
function replyTargets(detail, own) {
  if (own.has(String(detail.from_email || '').toLowerCase())) return othersOf(detail.to, own);
  const replyTo = othersOf(detail.reply_to, own);
  return replyTo.length ? replyTo : othersOf([detail.from_email], own);
}

// The other recipients, each once, without the user's own addresses, the sender or the reply's own targets.
function replyAllCc(detail, own, targets) {
  const left = new Set(own);
  [detail.from_email].concat(targets).forEach((address) => left.add(String(address || '').toLowerCase()));
  return onceEach(addressesOf(detail.to).concat(addressesOf(detail.cc)), left).join(', ');
}

// The original's References, or its In-Reply-To when it has none, then its own Message-ID.
function replyReferences(detail) {
  const before = (Array.isArray(detail.references) ? detail.references : [])
    .filter((id) => typeof id === 'string' && id.trim() !== '');
  const chain = before.length ? before : (detail.in_reply_to ? [detail.in_reply_to] : []);
  return detail.message_id_hdr ? chain.concat([detail.message_id_hdr]) : chain;
}

function replyAction(mode) {
  const detail = state.selectedDetail;
  if (!detail || detail.is_outbox || !REPLY_TITLES[mode]) return;
  const account = findAccount(detail.account_id);
  const subj = detail.subject || '(Sans objet)';
  const common = { title: REPLY_TITLES[mode], accountId: account.id, replyToMessageId: detail.id };
  if (mode === 'forward') {
    openComposer(Object.assign(common, {
      mode: 'forward',
      to: '',
      subject: prefixedSubject('Tr:', subj),
      bodyText: '\n\nMessage transféré de ' + (detail.from_name || '') + ' <' + (detail.from_email || '') + '> :\n' +
        originalText(detail),
    }));
    return;
  }
  const own = ownAddresses(account);
  const targets = replyTargets(detail, own);
  openComposer(Object.assign(common, {
    mode: mode === 'reply-all' ? 'reply_all' : 'reply',
    inReplyTo: detail.message_id_hdr || null,
    references: replyReferences(detail),
    to: targets.join(', '),
    cc: mode === 'reply-all' ? replyAllCc(detail, own, targets) : '',
    subject: prefixedSubject('Re:', subj),
    bodyText: replyQuote(detail),
  }));
}
