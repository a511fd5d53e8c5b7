// The composer. Placeholder until it is built: it opens with its title and closes, so that a mailto: link
// already reaches it.

function openComposer(prefill) {
  const title = byId('composer-title');
  if (title && prefill && prefill.title) title.textContent = prefill.title;
  toggleModal('composer-backdrop', true);
}

whenBinding(() => {
  byId('btn-compose-close')?.addEventListener('click', () => toggleModal('composer-backdrop', false));
});
