// Contact suggestions under the composer's three recipient fields, one list shared by the three.

const SUGGESTION_DELAY_MS = 120;
const SUGGESTION_LIMIT = 6;
const SUGGESTION_GAP_PX = 4;
const RECIPIENT_FIELD_IDS = ['compose-to', 'compose-cc', 'compose-bcc'];

// The list on show, { input, segment }: the field it is drawn under and the segment it answers; null while
// none is shown.
let suggestionsShown = null;

// The search for what the field being typed in holds now, { input, query, afterListSeen }, from the key
// until its answer comes; null once answered or dismissed. Each key makes a new one, so an older answer is
// never taken for it. afterListSeen: the field showed a list when this burst of keys began, and none of them
// had its answer drawn since.
let suggestionsOnTheirWay = null;

// The recipient being typed is the field's last piece: a comma or semicolon within a quoted name or an
// address in angle brackets does not start a new one.
function pieceBeingTyped(value) {
  const pieces = splitAddressList(String(value || ''));
  return pieces[pieces.length - 1];
}

function segmentBeingTyped(value) {
  return pieceBeingTyped(value).trim();
}

// Hiding the list also forgets the search on its way: what answers it would draw the list again.
function hideAutocomplete() {
  clearTimeout(state.acTimer);
  suggestionsOnTheirWay = null;
  suggestionsShown = null;
  const list = byId('compose-autocomplete-list');
  if (list) {
    list.hidden = true;
    list.replaceChildren();
  }
  if (state.acTargetInput) state.acTargetInput.setAttribute('aria-expanded', 'false');
  state.acItems = [];
  state.acActiveIndex = -1;
}

// The list shows fewer rows than it may hold: the highlighted one, which Enter picks, is scrolled into the
// list's view. Only the list scrolls; the composer's form under it stays where it is.
function keepOptionInView(list, option) {
  const view = list.getBoundingClientRect();
  const row = option.getBoundingClientRect();
  const top = view.top + list.clientTop;
  const bottom = top + list.clientHeight;
  if (row.top < top) list.scrollTop -= top - row.top;
  else if (row.bottom > bottom) list.scrollTop += row.bottom - bottom;
}

function updateAutocompleteActive() {
  const list = byId('compose-autocomplete-list');
  list.querySelectorAll('.autocomplete-option').forEach((option, index) => {
    const active = index === state.acActiveIndex;
    option.setAttribute('aria-selected', active ? 'true' : 'false');
    if (active) keepOptionInView(list, option);
  });
}

// Under the field, at its width, in the composer's scrolling body that holds both, clear of its focus ring.
function placeSuggestionsUnder(list, input) {
  list.style.top = input.offsetTop + input.offsetHeight + SUGGESTION_GAP_PX + 'px';
  list.style.left = input.offsetLeft + 'px';
  list.style.width = input.offsetWidth + 'px';
}

function renderAutocomplete(items) {
  const list = byId('compose-autocomplete-list');
  list.replaceChildren();
  state.acItems = asList(items);
  state.acActiveIndex = state.acItems.length ? 0 : -1;
  if (!state.acItems.length || !state.acTargetInput) {
    hideAutocomplete();
    return;
  }
  state.acItems.forEach((contact, index) => {
    const option = el('div', 'autocomplete-option');
    option.setAttribute('role', 'option');
    option.setAttribute('aria-selected', index === 0 ? 'true' : 'false');
    option.appendChild(el('span', '', String(contact.display_name || contact.email || '')));
    option.appendChild(el('span', 'mini-badge', String(contact.email || '')));
    option.addEventListener('mousedown', (event) => {
      event.preventDefault();
      applyAutocompleteChoice(contact);
    });
    list.appendChild(option);
  });
  suggestionsShown = { input: state.acTargetInput, segment: segmentBeingTyped(state.acTargetInput.value) };
  list.hidden = false;
  list.scrollTop = 0;
  placeSuggestionsUnder(list, state.acTargetInput);
  state.acTargetInput.setAttribute('aria-expanded', 'true');
}

function applyAutocompleteChoice(contact) {
  const input = state.acTargetInput;
  if (!input || !contact) return;
  const value = String(input.value || '');
  const head = value.slice(0, value.length - pieceBeingTyped(value).length);
  input.value = (head + ' ' + formatAddress(contact.display_name, contact.email)).replace(/^[\s,]+/, '') + ', ';
  hideAutocomplete();
  input.focus();
  scheduleDraftAutoSave();
}

// Searches overtake one another (a one-letter search on a large address book is the slowest), and the user
// may have typed on, dismissed the suggestions or left the field before one answers: an answer counts only
// while it is the one awaited and answers what the field, still the focused one, holds now. Any other is
// dropped and leaves the list alone; drawn once the field is left, it would cover the field below, where
// the user is typing or about to click.
function takeAnswerTo(search) {
  const awaited = suggestionsOnTheirWay === search;
  if (awaited) suggestionsOnTheirWay = null;
  return awaited && document.activeElement === search.input && segmentBeingTyped(search.input.value) === search.query;
}

function searchContactsFor(search) {
  ipcInvoke('mail_search_contacts', { query: search.query, limit: SUGGESTION_LIMIT }).then(
    (items) => {
      if (!takeAnswerTo(search)) return;
      state.acTargetInput = search.input;
      renderAutocomplete(asList(items));
    },
    () => {
      if (takeAnswerTo(search)) hideAutocomplete();
    },
  );
}

function awaitSuggestionsFor(input, query, afterListSeen) {
  clearTimeout(state.acTimer);
  suggestionsOnTheirWay = query === '' ? null : { input, query, afterListSeen };
  if (!suggestionsOnTheirWay) return;
  const search = suggestionsOnTheirWay;
  state.acTimer = setTimeout(() => searchContactsFor(search), SUGGESTION_DELAY_MS);
}

function awaitedAfterListSeenIn(input) {
  return suggestionsOnTheirWay?.input === input && suggestionsOnTheirWay.afterListSeen;
}

// The list a field's keys act on: the one drawn under that field. Another field's list, left behind, is
// never chosen from.
function suggestionsShownIn(input) {
  return suggestionsShown?.input === input && state.acItems.length > 0;
}

// While a key's answer is awaited the list seen a moment before is hidden, yet Escape is still meant for
// the suggestions, not for the composer. A search the user saw no list for is not: Escape then closes the
// composer, which drops that search.
function suggestionsOpenIn(input) {
  return suggestionsShownIn(input) || awaitedAfterListSeenIn(input);
}

// Whether the user had a list in sight in this field for the key just typed: one on show, or one hidden by
// an earlier key of the same burst whose answer has not come yet.
function listSeenBeforeKeyIn(input) {
  return suggestionsShown?.input === input || awaitedAfterListSeenIn(input);
}

function bindRecipientAutocomplete(inputId) {
  const input = byId(inputId);
  if (!input) return;
  input.addEventListener('input', () => {
    const segment = segmentBeingTyped(input.value);
    const afterListSeen = listSeenBeforeKeyIn(input);
    // A list that answers an older segment, or another field, is no longer drawn, so that neither Enter
    // nor the mouse can choose from it before the answer to what is typed now comes.
    if (suggestionsShown?.input !== input || segment !== suggestionsShown.segment) hideAutocomplete();
    state.acTargetInput = input;
    scheduleDraftAutoSave();
    awaitSuggestionsFor(input, segment, afterListSeen);
  });
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && suggestionsOpenIn(input)) {
      // Escape here only closes the suggestions, and drops the answer on its way: the composer and the
      // text typed in it stay.
      event.preventDefault();
      event.stopPropagation();
      hideAutocomplete();
      return;
    }
    if (!suggestionsShownIn(input)) return;
    const count = state.acItems.length;
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      state.acActiveIndex = (state.acActiveIndex + 1) % count;
      updateAutocompleteActive();
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      state.acActiveIndex = (state.acActiveIndex - 1 + count) % count;
      updateAutocompleteActive();
    } else if (event.key === 'Enter' && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      if (state.acActiveIndex >= 0) applyAutocompleteChoice(state.acItems[state.acActiveIndex]);
    }
  });
  // Leaving a field closes the list it had at once: left on show, it would lie over the next field, where
  // the user is about to click, while a press on an option keeps the focus in its field and needs no delay.
  input.addEventListener('blur', () => {
    if (suggestionsShown?.input === input) hideAutocomplete();
  });
}

whenBinding(() => {
  for (const id of RECIPIENT_FIELD_IDS) bindRecipientAutocomplete(id);
});
