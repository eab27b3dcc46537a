// The HUD benchmark's empty page answers the event the HUD answers, with the
// least drawing there is: one class on the body.
window.__ostrel_event = (name, payload) => {
  if (name === 'state-changed') document.body.classList.toggle('shown', payload.state !== 'idle');
};
window.webkit.messageHandlers.ostrel.postMessage(
  JSON.stringify({ kind: 'shell', op: 'event:listen', args: { event: 'state-changed' } }),
);
