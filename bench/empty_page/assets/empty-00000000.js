// The HUD benchmark's empty page answers the event the HUD answers, with the
// least drawing there is: one class on the body (and a second one that
// changes the block's colour from one show to the next).
window.__ostrel_event = (name, payload) => {
  if (name !== 'state-changed') return;
  const shown = payload.state !== 'idle';
  if (shown && !document.body.classList.contains('shown')) document.body.classList.toggle('odd');
  document.body.classList.toggle('shown', shown);
};
window.webkit.messageHandlers.ostrel.postMessage(
  JSON.stringify({ kind: 'shell', op: 'event:listen', args: { event: 'state-changed' } }),
);
