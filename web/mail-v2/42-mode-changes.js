// The changes between onboarding, the workspace and demo mode that the user starts. No command tells
// whether the core is in demo mode: a page learns it from its own buttons or, started while the core is in
// it (a second window, a reload, "Accueil"), from the accounts the core lists, those of the demo data.

// The demo data's accounts have fixed ids of their own; a real account's is a random UUID.
const DEMO_ACCOUNT_ID_PREFIX = 'demo-acc-';

function accountsAreDemo(accounts) {
  return accounts.length > 0 &&
    accounts.every((account) => !!account && String(account.id).startsWith(DEMO_ACCOUNT_ID_PREFIX));
}

// Another window may have entered or left demo mode since this page started: each listing of the
// accounts says which. Left for no account, the page shows the first start, as the window that left it
// does; left for real accounts (or entered), it loads what the core now holds.
function followDemoModeOf(accounts) {
  if (accounts.length === 0) {
    if (state.demoMode) showOnboarding();
    return;
  }
  const demo = accountsAreDemo(accounts);
  if (demo === state.demoMode) return;
  state.demoMode = demo;
  loadWorkspaceData();
}

// A page on the first start hears of an account added or demo mode entered in another window by the events
// that follow (the counts of the data entered, the new account's synchronisation), and leaves that screen
// for what the core now holds, from the start of its list.
function followAccountsFromFirstStart() {
  if (hasAccounts()) return;
  ipcInvoke('mail_list_accounts', {})
    .then((accounts) => {
      const listed = asList(accounts);
      if (hasAccounts() || listed.length === 0) return;
      state.accounts = listed;
      state.demoMode = accountsAreDemo(listed);
      state.view = 'unified';
      loadWorkspaceData();
    })
    .catch(() => {});
}

let onboardingForm = null;

function enterDemoMode(button) {
  button.disabled = true;
  ipcInvoke('mail_enter_demo_mode', {})
    .then(() => {
      button.disabled = false;
      state.demoMode = true;
      state.view = 'unified';
      return loadWorkspaceData();
    })
    .catch((err) => {
      button.disabled = false;
      showFailure('Impossible de lancer le mode démonstration', err);
    });
}

function forgetWorkspaceData() {
  state.demoMode = false;
  state.accounts = [];
  state.folders = [];
  state.messages = [];
  state.outbox = [];
  state.outboxQueued = 0;
  state.selectedId = null;
  state.selectedDetail = null;
}

function exitDemoMode() {
  ipcInvoke('mail_exit_demo_mode', { purge_demo: true })
    .then(() => {
      forgetWorkspaceData();
      return ipcInvoke('mail_list_accounts', {});
    })
    .then((accounts) => {
      state.accounts = asList(accounts);
      if (hasAccounts()) return loadWorkspaceData();
      if (onboardingForm) onboardingForm.reset();
      switchAppMode(false);
      return undefined;
    })
    .catch((err) => showFailure('Erreur sortie mode démonstration', err));
}

function accountConnected(account, toastPrefix) {
  state.demoMode = false;
  // Known at once, so that the counts its first synchronisation reports while the workspace is still
  // loading are not taken for those of a page without accounts, and dropped.
  if (account && account.id && !state.accounts.some((known) => known.id === account.id)) {
    state.accounts = state.accounts.concat([account]);
  }
  showToast(toastPrefix + (account && account.email ? account.email : ''));
  loadWorkspaceData();
}

function bindModeChanges() {
  byId('btn-enter-demo')?.addEventListener('click', (event) => enterDemoMode(event.currentTarget));
  byId('btn-exit-demo')?.addEventListener('click', exitDemoMode);
  onboardingForm = bindAccountForm('onb', {
    continueBtnId: 'btn-onboard-continue',
    submitBtnId: 'btn-onboard-connect',
    onConnected: (account) => accountConnected(account, 'Boîte mail connectée : '),
  });
  accountDialogForm = bindAccountForm('acc', {
    continueBtnId: 'btn-acc-continue',
    submitBtnId: 'btn-account-save',
    onConnected: (account) => {
      toggleModal('account-backdrop', false);
      accountConnected(account, 'Compte ajouté : ');
    },
  });
}
