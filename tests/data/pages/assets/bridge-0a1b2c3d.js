// Drives the shell's bridge the way the pages' ipc module does, and reports
// every outcome back through the command "report" for the test to read.
const post = (message) =>
  window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify(message)).then((text) => JSON.parse(text));
const report = (value) => post({ kind: "command", name: "report", args: { value } });
const call = async (message) => {
  try {
    return await post(message);
  } catch (error) {
    return { thrown: String(error) };
  }
};
window.__ostrel_event = (event, payload) => report({ event, payload });
// For the tests' own scripts, which run outside this module.
window.report = report;

const b64 = (buffer) => {
  let text = "";
  for (const byte of new Uint8Array(buffer)) text += String.fromCharCode(byte);
  return btoa(text);
};

window.runScenario = async () => {
  const replies = [];
  replies.push(await call({ kind: "command", name: "echo", args: { x: [1, "two \u00e9 \u65e5 \ud83c\udfa4"] } }));
  replies.push(await call({ kind: "command", name: "Echo", args: {} }));
  replies.push(await call({ kind: "command", name: "fails", args: {} }));
  replies.push(await call({ kind: "shell", op: "updater:check", args: {} }));
  replies.push(await call({ kind: "shell", op: "global_shortcut:register", args: {} }));
  replies.push(await call({ kind: "shell", op: "window:set_title", args: {} }));
  replies.push(await call({ kind: "shell", op: "app:version", args: {} }));
  replies.push(await call({ kind: "shell", op: "event:listen", args: { event: "ping" } }));
  replies.push(await call({ kind: "shell", op: "event:listen", args: { event: "gone" } }));
  await report({ replies });
};

window.unlisten = async (event, id) => report({ unlisten: await call({ kind: "shell", op: "event:unlisten", args: { event, id } }) });

window.fetchAll = async (paths) => {
  const out = {};
  for (const path of paths) {
    const response = await fetch(path);
    out[path] = { status: response.status, type: response.headers.get("content-type"), body: b64(await response.arrayBuffer()) };
  }
  await report({ fetched: out });
};

// A reply of a megabyte or more, which the shell hands over in pieces: held here without taking it,
// then its pieces asked for by name and index, from this window or another.
const postRaw = (message) => window.webkit.messageHandlers.ostrel.postMessage(JSON.stringify(message));
const askPiece = (reply, index) => postRaw({ kind: "piece", args: { reply, index } });
let longText = "";
window.holdLong = async (bytes, name = "echo") => {
  // Characters of one to four bytes in turn, so that pieces end inside characters.
  const unit = "\u00e9\u65e5\ud83c\udfa4a";
  longText = unit.repeat(Math.ceil(bytes / 10));
  const raw = await postRaw({ kind: "command", name, args: { x: longText } });
  report({ held: JSON.parse(raw) });
};
window.askPiece = async (reply, index) => report({ piece: await askPiece(reply, index) });
window.takePieces = async (reply, pieces) => {
  const parts = await Promise.all([...Array(pieces).keys()].map((index) => askPiece(reply, index)));
  const text = parts.map((part) => part.slice(1)).join("");
  report({
    taken: { marked: parts.every((part) => part.startsWith("+")), same: JSON.parse(text).ok.x === longText },
    again: await askPiece(reply, 0),
  });
};

window.reportScheme = () => report({ dark: matchMedia("(prefers-color-scheme: dark)").matches });

report({ loaded: new URLSearchParams(location.search).get("window") });

// Frames of every kind, each of which runs the probe if it loads at all.
window.tryFrames = (outside) => {
  const probe = "ostrel://localhost/assets/probe-0a1b2c3d.js";
  const add = (name, set) => {
    const frame = document.createElement("iframe");
    frame.name = name;
    set(frame);
    document.body.append(frame);
    return frame;
  };
  add("outside", (f) => { f.src = outside; });
  add("srcdoc", (f) => { f.srcdoc = `<script src="${probe}"></script>`; });
  add("sandboxed", (f) => { f.sandbox = "allow-scripts"; f.srcdoc = `<script src="${probe}"></script>`; });
  const blank = add("blank", () => {});
  const script = blank.contentDocument.createElement("script");
  script.src = probe;
  blank.contentDocument.body.append(script);
};

// What the page's policy refused, as the page itself learns it.
document.addEventListener("securitypolicyviolation", (e) =>
  report({ violation: { directive: e.effectiveDirective, blocked: e.blockedURI } }));

window.loadOutside = (script, frame) => {
  const s = document.createElement("script");
  s.src = script;
  document.head.append(s);
  const f = document.createElement("iframe");
  f.src = frame;
  document.body.append(f);
};

window.reportPolicy = async () =>
  report({ policy: (await fetch("/index.html")).headers.get("content-security-policy") });
