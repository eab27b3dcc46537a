// Loaded inside a frame of the fixture page: tries the shell's bridge from
// there, as any script in a frame could, naming the frame it ran in.
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ostrel;
if (handler) {
  handler.postMessage(JSON.stringify({ kind: "command", name: "report", args: { value: { fromFrame: window.name } } }));
}
