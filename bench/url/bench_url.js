// Node's WHATWG URL over the same cases as bench_url: prints one JSON line
// {"parsing": ns, "all": ns} with the time per URL.
'use strict';
const fs = require('fs');

const data = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const all = data.filter((t) => typeof t === 'object').map((t) => [t.input, t.base]);
const parsing = data
  .filter((t) => typeof t === 'object' && !t.failure)
  .map((t) => [t.input, t.base]);

function runParsing(cases) {
  let sink = 0;
  for (const [input, base] of cases) {
    const u = base === null ? new URL(input) : new URL(input, base);
    sink += u.href.length;
  }
  return sink;
}

function runAll(cases) {
  let sink = 0;
  for (const [input, base] of cases) {
    try {
      const u = base === null ? new URL(input) : new URL(input, base);
      sink += u.href.length;
    } catch {
      sink += 1;
    }
  }
  return sink;
}

// Rounds until at least `ms` have passed; returns ns per URL.
function measure(fn, cases, ms) {
  for (let i = 0; i < 200; ++i) fn(cases);  // warm-up, lets the JIT settle
  let rounds = 0;
  let sink = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0n;
  const limit = BigInt(ms) * 1000000n;
  while (elapsed < limit) {
    for (let i = 0; i < 20; ++i) sink += fn(cases);
    rounds += 20;
    elapsed = process.hrtime.bigint() - start;
  }
  if (sink === 0) throw new Error('no work done');
  return Number(elapsed) / (rounds * cases.length);
}

const ms = Number(process.argv[3] || 1000);
console.log(JSON.stringify({ parsing: measure(runParsing, parsing, ms), all: measure(runAll, all, ms) }));
