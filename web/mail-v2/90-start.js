// The page's start: the controls are bound and the events subscribed before the first answer, and the
// first account listing decides between onboarding and the workspace. The first start shows no sample
// data: demo data appear only when the user asks for them.

function showOnboarding() {
  state.accounts = [];
  state.demoMode = false;
  switchAppMode(false);
}

function boot() {
  bindEvents();
  initCommandPalette();
  subscribeRealtimeEvents();
  ipcInvoke('mail_list_accounts', {}).then(
    (accounts) => {
      state.accounts = asList(accounts);
      if (hasAccounts()) {
        loadWorkspaceData();
      } else {
        showOnboarding();
      }
    },
    showOnboarding);
}

boot();
