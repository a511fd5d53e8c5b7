/* Swiss presentation of amounts and dates, the same on every machine: the apostrophe groups thousands and
 * the point marks decimals whatever the system's language; and one strict HTML escape. */
(function () {
  'use strict';

  const SECONDS_BELOW = 1e12;
  const ISO_DAY = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}))?/;
  const SWISS_DAY = /^\d{2}\.\d{2}\.\d{4}$/;
  const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

  function groupThousands(digits) {
    return digits.replace(/\B(?=(\d{3})+(?!\d))/g, "'");
  }

  function fmtChfNum(value) {
    const number = typeof value === 'number' ? value : Number(value);
    // Below half a cent nothing shows, so no "-0.00" is ever written.
    if (!Number.isFinite(number) || Math.abs(number) < 0.005) return '0.00';
    const parts = Math.abs(number).toFixed(2).split('.');
    return (number < 0 ? '-' : '') + groupThousands(parts[0]) + '.' + parts[1];
  }

  function currencyCode(currency) {
    if (typeof currency === 'string' && currency.trim() !== '') return currency.trim().toUpperCase();
    return 'CHF';
  }

  function fmtChf(value, currency) {
    return currencyCode(currency) + ' ' + fmtChfNum(value);
  }

  function fmtChfCents(cents, currency) {
    const number = typeof cents === 'number' ? cents : Number(cents);
    return fmtChf(Number.isFinite(number) ? number / 100 : 0, currency);
  }

  function pad2(number) {
    return String(number).padStart(2, '0');
  }

  function fromText(text, withTime) {
    const trimmed = text.trim();
    const iso = ISO_DAY.exec(trimmed);
    if (iso) {
      // The digits as written: a date without zone is the sender's day, not a moment to convert.
      const day = iso[3] + '.' + iso[2] + '.' + iso[1];
      return withTime && iso[4] !== undefined ? day + ' ' + iso[4] + ':' + iso[5] : day;
    }
    if (SWISS_DAY.test(trimmed)) return trimmed;
    return null;
  }

  function toDate(input) {
    if (input instanceof Date) return input;
    if (typeof input === 'number' && Number.isFinite(input)) {
      return new Date(Math.abs(input) < SECONDS_BELOW ? input * 1000 : input);
    }
    return new Date(String(input));
  }

  function fmtDateCh(input, options) {
    if (input === null || input === undefined || input === '') return '';
    const withTime = !!(options && options.withTime === true);
    if (typeof input === 'string') {
      const written = fromText(input, withTime);
      if (written !== null) return written;
    }
    const date = toDate(input);
    if (Number.isNaN(date.getTime())) return '';
    const day = pad2(date.getDate()) + '.' + pad2(date.getMonth() + 1) + '.' + date.getFullYear();
    return withTime ? day + ' ' + pad2(date.getHours()) + ':' + pad2(date.getMinutes()) : day;
  }

  function escapeHtml(value) {
    if (value === null || value === undefined) return '';
    return String(value).replace(/[&<>"']/g, function (character) {
      return ESCAPES[character];
    });
  }

  window.ZerbanixFormat = Object.freeze({
    fmtChf: fmtChf,
    fmtChfNum: fmtChfNum,
    fmtChfCents: fmtChfCents,
    fmtDateCh: fmtDateCh,
    escapeHtml: escapeHtml,
  });
})();
