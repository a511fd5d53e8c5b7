// Replies, replies to all and forwards of the message in the reader: each opens the composer with the
// message's account, recipients, a prefixed subject and a plain-text quote. The quote goes in as text, so
// the original's markup never reaches the editor.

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

function addressItems(list) {
  if (Array.isArray(list)) return list;
  return typeof list === 'string' && list !== '' ? list.split(/[,;]/) : [];
}

function replyAllCc(detail, account) {
  const own = String(account.email || '').toLowerCase();
  const sender = String(detail.from_email || '').toLowerCase();
  return addressItems(detail.to).concat(addressItems(detail.cc))
    .map(addressOf)
    .filter((address) => address !== '' && address.toLowerCase() !== own && address.toLowerCase() !== sender)
    .join(', ');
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
  openComposer(Object.assign(common, {
    mode: mode === 'reply-all' ? 'reply_all' : 'reply',
    inReplyTo: detail.message_id_hdr || null,
    to: detail.from_email || '',
    cc: mode === 'reply-all' ? replyAllCc(detail, account) : '',
    subject: prefixedSubject('Re:', subj),
    bodyText: replyQuote(detail),
  }));
}
