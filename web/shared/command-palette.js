/* A keyboard-first command palette: a search field over a list of actions, in the combobox-and-listbox
 * pattern. It knows nothing of mail: a page hands it fixed items or a provider of items for a query.
 * Elements are built with element creation and text only, never from markup strings. */
(function () {
  'use strict';

  const MAX_FIXED_RESULTS = 40;
  const SVG_NS = 'http://www.w3.org/2000/svg';
  const DEFAULTS = {
    title: 'Palette de commande',
    placeholder: 'Rechercher une action ou un element...',
    emptyMessage: 'Aucun resultat.',
  };

  const component = {
    initialised: false,
    open: false,
    options: null,
    items: [],
    active: -1,
    sequence: 0,
    returnFocus: null,
    parts: null,
    keyHandler: null,
    pointer: '',
    pointerTracked: false,
  };

  function text(value) {
    return typeof value === 'string' && value !== '' ? value : '';
  }

  function firstText(item, names) {
    if (!item || typeof item !== 'object') return '';
    for (const name of names) {
      const value = item[name];
      if (value !== undefined && value !== null && String(value) !== '') return String(value);
    }
    return '';
  }

  const fields = {
    label: (item) => firstText(item, ['label', 'title', 'name']),
    subtitle: (item) => firstText(item, ['subtitle', 'description']),
    group: (item) => firstText(item, ['group', 'category', 'badge']),
    hint: (item) => firstText(item, ['shortcut', 'kbd']),
    keywords: (item) => firstText(item, ['keywords']),
  };

  function normalise(value) {
    return String(value).normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim();
  }

  function readOptions(given) {
    const source = given && typeof given === 'object' ? given : {};
    return {
      title: text(source.title) || DEFAULTS.title,
      placeholder: text(source.placeholder) || DEFAULTS.placeholder,
      emptyMessage: text(source.emptyMessage) || DEFAULTS.emptyMessage,
      items: Array.isArray(source.items) ? source.items : [],
      provider:
        typeof source.getItems === 'function'
          ? source.getItems
          : typeof source.search === 'function'
            ? source.search
            : null,
      onSelect: typeof source.onSelect === 'function' ? source.onSelect : null,
      bindShortcut: source.bindShortcut !== false,
    };
  }

  function element(tag, className, attributes) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    for (const [name, value] of Object.entries(attributes || {})) node.setAttribute(name, value);
    return node;
  }

  function searchIcon() {
    const svg = document.createElementNS(SVG_NS, 'svg');
    for (const [name, value] of Object.entries({
      class: 'zx-palette-icon', width: '18', height: '18', viewBox: '0 0 24 24', fill: 'none',
      stroke: 'currentColor', 'stroke-width': '2', 'stroke-linecap': 'round', 'aria-hidden': 'true',
      focusable: 'false',
    })) svg.setAttribute(name, value);
    const circle = document.createElementNS(SVG_NS, 'circle');
    circle.setAttribute('cx', '11');
    circle.setAttribute('cy', '11');
    circle.setAttribute('r', '7');
    const line = document.createElementNS(SVG_NS, 'line');
    line.setAttribute('x1', '16.5');
    line.setAttribute('y1', '16.5');
    line.setAttribute('x2', '21');
    line.setAttribute('y2', '21');
    svg.append(circle, line);
    return svg;
  }

  function build() {
    const backdrop = element('div', 'zx-palette-backdrop', { id: 'zx-command-palette' });
    backdrop.hidden = true;
    const dialog = element('div', 'zx-palette-dialog', {
      role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'zx-palette-title',
    });
    const title = element('h2', 'sr-only', { id: 'zx-palette-title' });
    const header = element('div', 'zx-palette-header');
    const label = element('label', 'sr-only', { for: 'zx-palette-input' });
    const input = element('input', 'zx-palette-input', {
      id: 'zx-palette-input', type: 'text', autocomplete: 'off', spellcheck: 'false', role: 'combobox',
      'aria-autocomplete': 'list', 'aria-expanded': 'false', 'aria-controls': 'zx-palette-listbox',
    });
    const close = element('button', 'zx-palette-close', {
      type: 'button', 'aria-label': 'Fermer la palette de commande',
    });
    close.textContent = 'Echap';
    header.append(searchIcon(), label, input, close);
    const list = element('ul', 'zx-palette-list', {
      id: 'zx-palette-listbox', role: 'listbox', 'aria-label': 'Resultats de commande',
    });
    const empty = element('div', 'zx-palette-empty');
    empty.hidden = true;
    const live = element('div', 'sr-only', { role: 'status', 'aria-live': 'polite' });
    const footer = element('div', 'zx-palette-footer');
    const hints = element('span', 'zx-palette-hints');
    hints.textContent = 'Fleches : naviguer | Entree : ouvrir | Echap : fermer';
    const count = element('span', 'tabular-nums');
    footer.append(hints, count);
    dialog.append(title, header, list, empty, live, footer);
    backdrop.append(dialog);
    document.body.append(backdrop);

    input.addEventListener('input', () => refresh(input.value));
    input.addEventListener('keydown', onFieldKey);
    close.addEventListener('keydown', onCloseKey);
    close.addEventListener('click', () => closePalette());
    backdrop.addEventListener('mousedown', (event) => {
      if (event.target === backdrop) closePalette();
    });
    list.addEventListener('mousemove', (event) => {
      // Scrolling the list under a still pointer sends moves too; only a pointer that moved counts.
      if (pointerPosition(event) === component.pointer) return;
      const at = optionIndex(event.target);
      if (at >= 0 && at !== component.active) activate(at);
    });
    list.addEventListener('mousedown', (event) => {
      const at = optionIndex(event.target);
      if (at < 0) return;
      // The field keeps the focus: the press itself does nothing else.
      event.preventDefault();
      choose(at);
    });
    return { backdrop, title, label, input, close, list, empty, live, count };
  }

  function pointerPosition(event) {
    return event.clientX + ',' + event.clientY;
  }

  function trackPointer() {
    if (component.pointerTracked) return;
    component.pointerTracked = true;
    // Runs after the list's own handler, so the list compares with where the pointer was before.
    document.addEventListener('mousemove', (event) => {
      component.pointer = pointerPosition(event);
    });
  }

  function ensureParts() {
    trackPointer();
    if (!component.parts || !component.parts.backdrop.isConnected) component.parts = build();
    const parts = component.parts;
    if (component.options) {
      parts.title.textContent = component.options.title;
      parts.label.textContent = component.options.placeholder;
      parts.input.placeholder = component.options.placeholder;
    }
    return parts;
  }

  function optionIndex(target) {
    const option = target && target.closest ? target.closest('.zx-palette-option') : null;
    if (!option || !component.parts.list.contains(option)) return -1;
    return Number(option.dataset.index);
  }

  function filterFixed(items, query) {
    const words = normalise(query).split(/\s+/).filter((word) => word !== '');
    if (words.length === 0) return items.slice(0, MAX_FIXED_RESULTS);
    const found = [];
    for (const item of items) {
      const haystack = normalise(
        [fields.label(item), fields.subtitle(item), fields.group(item), fields.keywords(item)].join(' '));
      if (words.every((word) => haystack.includes(word))) found.push(item);
      if (found.length === MAX_FIXED_RESULTS) break;
    }
    return found;
  }

  function optionFor(item, index) {
    const option = element('li', 'zx-palette-option', {
      id: 'zx-palette-opt-' + index, role: 'option', 'aria-selected': index === 0 ? 'true' : 'false',
    });
    option.dataset.index = String(index);
    const main = element('div', 'zx-palette-option-main');
    const label = element('span', 'zx-palette-option-label');
    label.textContent = fields.label(item);
    main.append(label);
    const subtitleText = fields.subtitle(item);
    if (subtitleText) {
      const subtitle = element('span', 'zx-palette-option-sub');
      subtitle.textContent = subtitleText;
      main.append(subtitle);
    }
    option.append(main);
    const group = fields.group(item);
    const hint = fields.hint(item);
    if (group || hint) {
      const meta = element('div', 'zx-palette-option-meta');
      if (group) {
        const badge = element('span', 'zx-palette-badge');
        badge.textContent = group;
        meta.append(badge);
      }
      if (hint) {
        const kbd = element('kbd', 'zx-palette-kbd');
        kbd.textContent = hint;
        meta.append(kbd);
      }
      option.append(meta);
    }
    return option;
  }

  function countText(count) {
    return count + (count === 1 ? ' resultat' : ' resultats');
  }

  function render(items) {
    const parts = component.parts;
    component.items = items;
    parts.list.replaceChildren(...items.map(optionFor));
    if (items.length === 0) {
      parts.list.hidden = true;
      parts.empty.hidden = false;
      parts.empty.textContent = component.options.emptyMessage;
      parts.count.textContent = '0 resultat';
      parts.live.textContent = component.options.emptyMessage;
      component.active = -1;
      parts.input.removeAttribute('aria-activedescendant');
      return;
    }
    parts.list.hidden = false;
    parts.empty.hidden = true;
    parts.count.textContent = countText(items.length);
    parts.live.textContent = countText(items.length);
    activate(0);
  }

  function refresh(query) {
    const sequence = ++component.sequence;
    const provider = component.options.provider;
    if (!provider) {
      render(filterFixed(component.options.items, query));
      return;
    }
    const current = () => sequence === component.sequence && component.open;
    Promise.resolve()
      .then(() => provider(query))
      .then(
        (items) => {
          if (current()) render(Array.isArray(items) ? items : []);
        },
        () => {
          if (current()) render([]);
        });
  }

  function activate(index) {
    const parts = component.parts;
    const options = parts.list.children;
    if (options.length === 0) {
      component.active = -1;
      parts.input.removeAttribute('aria-activedescendant');
      return;
    }
    let at = index;
    if (at < 0) at = options.length - 1;
    if (at >= options.length) at = 0;
    component.active = at;
    for (let i = 0; i < options.length; i += 1) {
      options[i].setAttribute('aria-selected', i === at ? 'true' : 'false');
    }
    parts.input.setAttribute('aria-activedescendant', options[at].id);
    options[at].scrollIntoView({ block: 'nearest' });
  }

  function choose(index) {
    if (index < 0 || index >= component.items.length) return;
    const item = component.items[index];
    closePalette();
    const own = item && typeof item === 'object'
      ? [item.onSelect, item.action, item.run].find((candidate) => typeof candidate === 'function')
      : undefined;
    const action = own || component.options.onSelect;
    if (action) action(item);
  }

  // WebKitGTK reports Shift+Tab (the back-tab key) as "Unidentified", with the code of Tab: the focus trap
  // must hold in both directions.
  function keyOf(event) {
    return event.key === 'Unidentified' && event.code === 'Tab' ? 'Tab' : event.key;
  }

  function onFieldKey(event) {
    const hasOptions = component.parts.list.children.length > 0;
    const moves = {
      ArrowDown: () => activate(component.active < 0 ? 0 : component.active + 1),
      ArrowUp: () => activate(component.active < 0 ? 0 : component.active - 1),
      Home: hasOptions ? () => activate(0) : null,
      End: hasOptions ? () => activate(component.parts.list.children.length - 1) : null,
      Enter: component.active >= 0 ? () => choose(component.active) : null,
      Escape: () => closePalette(),
      Tab: () => component.parts.close.focus(),
    };
    const key = keyOf(event);
    const move = moves[key];
    if (!move) return;
    // A key the palette takes ends here: an Escape going on to the page would close the dialog under it.
    event.preventDefault();
    event.stopPropagation();
    move();
  }

  function onCloseKey(event) {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      closePalette();
    } else if (keyOf(event) === 'Tab') {
      event.preventDefault();
      component.parts.input.focus();
    }
  }

  function onGlobalKey(event) {
    const isK = event.key === 'k' || event.key === 'K';
    if (isK && (event.ctrlKey || event.metaKey) && !event.altKey) {
      event.preventDefault();
      if (component.open) closePalette();
      else openPalette('');
      return;
    }
    if (event.key === 'Escape' && component.open) {
      event.preventDefault();
      closePalette();
    }
  }

  function init(options) {
    component.options = readOptions(options);
    ensureParts();
    if (component.options.bindShortcut && !component.keyHandler) {
      component.keyHandler = onGlobalKey;
      document.addEventListener('keydown', component.keyHandler);
    }
    component.initialised = true;
  }

  function openPalette(query) {
    if (!component.initialised) init({});
    const parts = ensureParts();
    component.returnFocus = document.activeElement;
    component.open = true;
    parts.backdrop.hidden = false;
    parts.input.setAttribute('aria-expanded', 'true');
    parts.input.value = typeof query === 'string' ? query : '';
    refresh(parts.input.value);
    parts.input.focus();
  }

  function closePalette() {
    if (!component.open) return;
    const parts = component.parts;
    component.open = false;
    component.sequence += 1;  // a provider's late answer is dropped
    parts.backdrop.hidden = true;
    parts.input.setAttribute('aria-expanded', 'false');
    parts.input.removeAttribute('aria-activedescendant');
    const previous = component.returnFocus;
    component.returnFocus = null;
    // A hidden field would otherwise keep the focus where the page has nowhere to send it back.
    if (parts.backdrop.contains(document.activeElement)) document.activeElement.blur();
    if (previous && previous.isConnected && typeof previous.focus === 'function') previous.focus();
  }

  window.ZerbanixPalette = Object.freeze({ init: init, open: openPalette, close: closePalette });
})();
