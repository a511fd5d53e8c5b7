// The page's controls and its command palette, bound once at the start. Each region binds its own controls
// in its own file through `whenBinding`; this file keeps the controls of the shell itself and, later, the
// global keyboard handler and the palette's items.

function initCommandPalette() {
  const palette = window.ZerbanixPalette;
  if (!palette) return;
  palette.init({ bindShortcut: true });
  byId('btn-palette')?.addEventListener('click', () => palette.open());
}

function bindEvents() {
  for (const button of document.querySelectorAll('[data-density]')) {
    button.addEventListener('click', () => applyDensity(button.getAttribute('data-density'), true));
  }
  bindModeChanges();
  for (const bind of regionBinders) bind();
}
