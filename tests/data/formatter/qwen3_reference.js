// The reference tokenization of the formatter's tests: the JavaScript Qwen3 tokenizer of the npm
// package the test tokenizer.json comes from, run under node.
//   node qwen3_reference.js BUNDLE < texts.json > [{ids, text}, ...]
// `texts.json` is a JSON list of strings; each is encoded without special tokens and its ids
// decoded with special tokens skipped.
"use strict";
const fs = require("fs");
const vm = require("vm");

// The bundle assigns its exports to a global that cannot be written; give it a name of ours.
const source = fs.readFileSync(process.argv[2], "utf8")
  .replace(/^"use strict";var undefined=/, '"use strict";globalThis.qwen3Tokenizer=');
vm.runInThisContext(source);
const tokenizer = globalThis.qwen3Tokenizer.fromPreTrained();

const texts = JSON.parse(fs.readFileSync(0, "utf8"));
const out = texts.map((text) => {
  const ids = tokenizer.encode(text, { add_special_tokens: false });
  // decode([]) throws in this library; the empty list decodes to the empty text.
  const decoded = ids.length === 0 ? "" : tokenizer.decode(ids, { skip_special_tokens: true });
  return { ids, text: decoded };
});
process.stdout.write(JSON.stringify(out));
