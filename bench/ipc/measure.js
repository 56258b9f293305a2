// Body of an async function run in the page. The driver puts in front of it
// `const BENCH = {...}` (calls, counts) and `const invoke = (cmd, args) => ...`.
//
// The page's clock, performance.now(), is coarsened by WebKit (1 ms here),
// coarser than one round trip. Each timed call therefore starts on a tick
// edge, and the part of its last tick that it did not use is found by
// spinning on the clock to the next edge, against the count of a whole tick
// spun just before the call. The spins leave the native side idle between
// calls, so back-to-back calls are also timed as one block, which gives their
// exact mean without gaps.

function spinToNextTick(t) {
  let n = 0;
  let u;
  do {
    u = performance.now();
    n++;
  } while (u === t);
  return [u, n];
}

function tickLength() {
  let min = Infinity;
  let last = performance.now();
  for (let i = 0; i < 1000; i++) {
    const [u] = spinToNextTick(last);
    min = Math.min(min, u - last);
    last = u;
  }
  return min;
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * p) - 1)];
}

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

async function timeSequential(call, count, tick) {
  const times = new Float64Array(count);
  if (tick <= 0.05) {
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await call();
      times[i] = performance.now() - start;
    }
    return times;
  }
  // The whole tick spun just before each call gives the spin rate of that
  // moment (it drifts by a quarter on this kind of machine).
  let [edge] = spinToNextTick(performance.now());
  for (let i = 0; i < count; i++) {
    const [start, perTick] = spinToNextTick(edge);
    await call();
    const end = performance.now();
    const [next, n] = spinToNextTick(end);
    times[i] = end - start + tick * (1 - Math.min(n, perTick) / perTick);
    edge = next;
  }
  return times;
}

// Checks the sub-tick timing on a piece of work whose exact mean is known
// from timing many runs as one block: gives the mean found one by one over
// the exact mean, near 1 when the method holds.
async function clockCheck(tick) {
  let sink = 0;
  const work = (n) => {
    for (let i = 0; i < n; i++) sink = (sink * 31 + i) % 1000003;
  };
  let size = 1000;
  for (;;) {
    const start = performance.now();
    for (let i = 0; i < 20; i++) work(size);
    if ((performance.now() - start) / 20 >= 0.3) break;
    size *= 2;
  }
  const runs = 2000;
  const block = () => {
    const start = performance.now();
    for (let i = 0; i < runs; i++) work(size);
    return (performance.now() - start) / runs;
  };
  block();  // lets the JIT settle on the work's final code
  const before = block();
  const times = await timeSequential(async () => work(size), runs, tick);
  const exact = (before + block()) / 2;
  const mean = times.reduce((a, b) => a + b, 0) / runs;
  // Reading `sink` keeps the work from being optimised away.
  return sink >= 0 ? mean / exact : 0;
}

async function timeBackToBack(call, count) {
  const start = performance.now();
  for (let i = 0; i < count; i++) await call();
  return (performance.now() - start) / count;
}

async function timeInFlight(call, total, inflight) {
  let issued = 0;
  async function lane() {
    while (issued < total) {
      issued++;
      await call();
    }
  }
  const start = performance.now();
  await Promise.all(Array.from({ length: inflight }, lane));
  return (total / (performance.now() - start)) * 1000;
}

const tick = tickLength();
const results = { tick_ms: tick, runs: [] };
results.clock_check = await clockCheck(tick);
for (const spec of BENCH.calls) {
  const call = () => invoke(spec.cmd, spec.args);
  const first = await call();
  if ("expect" in spec && !sameJson(first, spec.expect)) {
    throw new Error(spec.name + ": unexpected reply " + JSON.stringify(first));
  }
  for (let i = 0; i < BENCH.warmup; i++) await call();
  const times = await timeSequential(call, BENCH.sequential, tick);
  const timedMean = times.reduce((a, b) => a + b, 0) / times.length;
  times.sort();
  const mean = await timeBackToBack(call, BENCH.sequential);
  // Bursts of other work on the machine swing a single in-flight run by
  // several times; the median of a few runs is what the channel sustains.
  const rates = [];
  for (let i = 0; i < BENCH.in_flight_runs; i++) {
    rates.push(await timeInFlight(call, BENCH.in_flight_total, BENCH.in_flight));
  }
  rates.sort((a, b) => a - b);
  const perSecond = percentile(rates, 0.5);
  results.runs.push({
    name: spec.name,
    p50_ms: percentile(times, 0.5),
    p99_ms: percentile(times, 0.99),
    max_ms: times[times.length - 1],
    mean_ms: timedMean,
    back_to_back_mean_ms: mean,
    calls_per_s: perSecond,
    calls_per_s_runs: rates,
  });
}
return results;
