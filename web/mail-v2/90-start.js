// How the page script is put together: the files of this folder are joined by name order into one strict
// function, so every file sees the others' functions and `boot` below runs last. 10-40 are the shell
// (state, services, loading, events, mode changes). Each region has its own file, numbered by where it
// sits: 50 onboarding, 60 sidebar, 62 message list, 64 reader, 70 composer, 7x the dialogs, 80 bindings.
// A region's file defines the functions the shell calls (renderSidebar, renderMessageList, renderReader,
// openComposer, bindAccountForm...) and binds its own controls with `whenBinding(fn)`; replacing a
// placeholder file's content is all it takes to plug a region in.

// The page's start: the controls are bound and the events subscribed before the first answer, and the
// first account listing decides between onboarding, the workspace and demo mode. The first start shows no
// sample data: demo data appear only when the user asks for them.

function showOnboarding() {
  state.accounts = [];
  state.demoMode = false;
  switchAppMode(false);
}

function boot() {
  bindEvents();
  initCommandPalette();
  subscribeRealtimeEvents();
  ipcInvoke('mail_list_accounts', {})
    .then(
      (accounts) => {
        state.accounts = asList(accounts);
        state.demoMode = accountsAreDemo(state.accounts);
        if (hasAccounts()) {
          loadWorkspaceData();
        } else {
          showOnboarding();
        }
      },
      showOnboarding)
    .finally(accountsAreKnown);
}

boot();
