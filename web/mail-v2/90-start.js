// The page comes up: the screen that fits the accounts is shown, and the palette answers its button and
// Ctrl+K.
function showScreen(mode) {
  document.body.dataset.mode = mode;
  document.getElementById('onboarding-screen').hidden = mode !== 'onboarding';
  document.getElementById('workspace-shell').hidden = mode === 'onboarding';
}

function startPage() {
  if (window.ZerbanixPalette) {
    window.ZerbanixPalette.init({ bindShortcut: true });
    document.getElementById('btn-palette').addEventListener('click', () => window.ZerbanixPalette.open());
  }
  if (!window.ZerbanixIPC) {
    showScreen('onboarding');
    return;
  }
  window.ZerbanixIPC.invoke('mail_list_accounts', {}).then(
    (accounts) => showScreen(Array.isArray(accounts) && accounts.length > 0 ? 'workspace' : 'onboarding'),
    () => showScreen('onboarding'));
}

startPage();
