// Placeholder until the mail page is built: asks the core for the accounts and shows the answer.
(function () {
  'use strict';
  const out = document.getElementById('answer');
  const shell = window.__ZERBANIX_SHELL__;
  if (!shell) {
    out.textContent = 'pont IPC indisponible';
    return;
  }
  shell.core.invoke('mail_list_accounts', {}).then(
    (accounts) => { out.dataset.state = 'ok'; out.textContent = JSON.stringify(accounts); },
    (error) => { out.dataset.state = 'error'; out.textContent = JSON.stringify(error); });
})();
