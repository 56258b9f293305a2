// Body of an async function run in the page. The driver puts in front of it
// `const BENCH = {...}` (calls, counts) and `const invoke = (cmd, args) => ...`.
//
// The page's clock, performance.now(), is coarsened by WebKit (1 ms here),
// coarser than one round trip. Each timed call therefore starts on a tick
// edge, and the part of its last tick that it did not use is found by
// spinning on the clock to the next edge, where the next call starts; the
// spin rate is calibrated over whole ticks. The spin leaves the native side
// idle for part of a tick between calls, so back-to-back calls are also timed
// as one block, which gives their exact mean without gaps.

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

// Clock reads per tick, median over whole ticks.
function spinsPerTick(ticks) {
  const counts = [];
  let [edge] = spinToNextTick(performance.now());
  for (let i = 0; i < ticks; i++) {
    const [next, n] = spinToNextTick(edge);
    counts.push(n);
    edge = next;
  }
  counts.sort((a, b) => a - b);
  return counts[counts.length >> 1];
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * p) - 1)];
}

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The call times, and the ratio of their sum plus the estimated spins to the
// exact time from the first edge to the last: near 1 when the spin rate held.
async function timeSequential(call, count, tick, rate) {
  const times = new Float64Array(count);
  if (tick <= 0.05) {
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      await call();
      times[i] = performance.now() - start;
    }
    return [times, 1];
  }
  // Each call starts on the edge where the previous one's spin ended.
  const [first] = spinToNextTick(performance.now());
  let edge = first;
  let estimated = 0;
  for (let i = 0; i < count; i++) {
    await call();
    const end = performance.now();
    const [next, n] = spinToNextTick(end);
    const spun = tick * (Math.min(n, rate) / rate);
    times[i] = end - edge + tick - spun;
    estimated += times[i] + spun;
    edge = next;
  }
  return [times, estimated / (edge - first)];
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
for (const spec of BENCH.calls) {
  const call = () => invoke(spec.cmd, spec.args);
  const first = await call();
  if ("expect" in spec && !sameJson(first, spec.expect)) {
    throw new Error(spec.name + ": unexpected reply " + JSON.stringify(first));
  }
  for (let i = 0; i < BENCH.warmup; i++) await call();
  const rate = spinsPerTick(200);
  const [times, clockCheck] = await timeSequential(call, BENCH.sequential, tick, rate);
  const timedMean = times.reduce((a, b) => a + b, 0) / times.length;
  times.sort();
  const rateAfter = spinsPerTick(200);
  const mean = await timeBackToBack(call, BENCH.sequential);
  const perSecond = await timeInFlight(call, BENCH.in_flight_total, BENCH.in_flight);
  results.runs.push({
    name: spec.name,
    p50_ms: percentile(times, 0.5),
    p99_ms: percentile(times, 0.99),
    max_ms: times[times.length - 1],
    mean_ms: timedMean,
    back_to_back_mean_ms: mean,
    calls_per_s: perSecond,
    spins_per_tick: [rate, rateAfter],
    clock_check: clockCheck,
  });
}
return results;
