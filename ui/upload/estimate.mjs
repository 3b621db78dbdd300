/* How long the rest of an upload takes. Sending costs time per file (the
   commands around each transfer, the data connection, the size check: round
   trips to the server) and time per byte (the link), and 2,000 small files
   spend it very differently from one large file. So the recent steps of the
   run are fitted as

       time = a * files + b * bytes

   by least squares, each step weighed by the inverse of the time the fit
   expects for it (a step's time wavers in proportion to its length; for bytes
   alone this is the plain bytes-over-seconds rate), and what is left costs
   a * (files left) + b * (bytes left). The steps are the events of at least
   STEP_MS, of the last WINDOW_MS (at least MIN_STEPS of them), so the fit
   follows a link that changes speed. Bytes count in megabytes inside the
   fit, so both costs are numbers of the same order.

   The time left is told only while it is stable: after MIN_OBSERVED_MS of
   sending, once the cost of a file is known (when more than the file in
   flight is left) and the end it foresees has stayed close over the last
   STABLE_WINDOW_MS; it hides again when that end moves away. */

const STEP_MS = 250;
const WINDOW_MS = 5000;
const MIN_STEPS = 3;
const MIN_FILE_STEPS = 3;
const MIN_OBSERVED_MS = 3000;
const STABLE_WINDOW_MS = 3000;
// Told when the foreseen end has stayed within the tighter bound, hidden
// again when it leaves the wider one (a new kind of file, a link that changed).
const SHOW_SPREAD = 0.25;
const SHOW_SLACK_MS = 2000;
const HIDE_SPREAD = 0.5;
const HIDE_SLACK_MS = 4000;
const MB = 1e6;

// The least squares costs (a per file, b per megabyte, in ms) of `steps`,
// neither negative, each step weighed by 1 / (the time `guess` expects).
function fitCosts(steps, guess) {
  let sff = 0;
  let sfb = 0;
  let sbb = 0;
  let sft = 0;
  let sbt = 0;
  for (const { dt, df, db } of steps) {
    const expected = guess ? guess.a * df + guess.b * db : dt;
    const w = 1 / Math.max(expected, 1);
    sff += w * df * df;
    sfb += w * df * db;
    sbb += w * db * db;
    sft += w * df * dt;
    sbt += w * db * dt;
  }
  // A hair of ridge keeps the system solvable when files and bytes move in
  // step (files of one size): the time is then shared out between the two.
  const ridge = 1e-9 * (sff + sbb);
  const det = (sff + ridge) * (sbb + ridge) - sfb * sfb;
  if (det > 0) {
    const a = (sft * (sbb + ridge) - sbt * sfb) / det;
    const b = (sbt * (sff + ridge) - sft * sfb) / det;
    if (a >= 0 && b >= 0) return { a, b };
  }
  // One of the two explains nothing: the better of the fits with one cost.
  const onlyFiles = sff > 0 ? { a: sft / sff, b: 0 } : null;
  const onlyBytes = sbb > 0 ? { a: 0, b: sbt / sbb } : null;
  if (!onlyFiles || !onlyBytes) return onlyFiles || onlyBytes;
  // The smaller weighted squared error, without the part both share.
  return onlyFiles.a * sft >= onlyBytes.b * sbt ? onlyFiles : onlyBytes;
}

// The median of `values` weighed by `weights`.
function weightedMedian(values, weights) {
  const order = values.map((v, i) => [v, weights[i]]).sort((x, y) => x[0] - y[0]);
  const half = order.reduce((sum, [, w]) => sum + w, 0) / 2;
  let seen = 0;
  for (const [value, weight] of order) {
    seen += weight;
    if (seen >= half) return value;
  }
  return 0;
}

// The costs of `steps`. Steps in which only bytes moved (a large file on its
// way) give the cost of a megabyte alone. The cost of a file is then the
// median of what each step's files took beyond their bytes: a file that ends
// only once its last bytes have drained from the socket buffers does not make
// every file dear. (Small files that wait behind a large one on another
// connection still look dearer than they will be once it is gone: the time
// left errs long, never short.) Without such steps, both come from least
// squares. Null while nothing tells.
function stepCosts(steps) {
  let byteTime = 0;
  let byteMb = 0;
  const fileSteps = [];
  for (const step of steps) {
    if (step.df > 0) fileSteps.push(step);
    else {
      byteTime += step.dt;
      byteMb += step.db;
    }
  }
  if (byteMb <= 0) {
    const first = fitCosts(steps, null);
    return first && (fitCosts(steps, first) || first);
  }
  const b = byteTime / byteMb;
  if (fileSteps.length === 0) return { a: 0, b };
  const a = weightedMedian(
    fileSteps.map(({ dt, df, db }) => Math.max(0, dt - b * db) / df),
    fileSteps.map(({ df }) => df),
  );
  return { a, b };
}

export function createEstimate() {
  let steps = []; // { end, dt, df, db } with bytes in MB, oldest first
  let costs = null; // { a, b } in ms
  let last = null; // { at, files, bytes, skipped } where the open step began
  let first = null; // clock time of the first sample
  let ends = []; // [clock time, foreseen end] of the recent steps
  let stable = false;
  let fileSteps = 0; // steps of the run in which files ended

  function reset() {
    steps = [];
    costs = null;
    last = null;
    first = null;
    ends = [];
    stable = false;
    fileSteps = 0;
  }

  // Milliseconds the costs foresee for `left` ({ files, bytes }), or null
  // while nothing is known.
  function foresee(left) {
    if (!costs) return null;
    return costs.a * Math.max(0, left.files) + (costs.b * Math.max(0, left.bytes)) / MB;
  }

  // Whether the cost of a file is known well enough to foresee `left`: a
  // file or two in flight may go without, more may not.
  function filesKnown(left) {
    return left.files <= 1 || fileSteps >= MIN_FILE_STEPS;
  }

  function judgeStability(now, left) {
    const time = foresee(left);
    if (time === null || !filesKnown(left)) {
      stable = false;
      ends = [];
      return;
    }
    ends.push([now, now + time]);
    while (now - ends[0][0] > STABLE_WINDOW_MS) ends.shift();
    const foreseen = ends.map(([, end]) => end);
    const spread = Math.max(...foreseen) - Math.min(...foreseen);
    if (stable) stable = spread <= Math.max(HIDE_SLACK_MS, HIDE_SPREAD * time);
    else {
      stable =
        now - first >= MIN_OBSERVED_MS &&
        steps.length >= MIN_STEPS &&
        spread <= Math.max(SHOW_SLACK_MS, SHOW_SPREAD * time);
    }
  }

  // By clock time `now` the run has sent `sent` ({ files, bytes, skipped }:
  // each only grows; files an update run leaves as they are count as
  // skipped, not as sent) and has `left` ({ files, bytes }) still to send.
  function note(now, sent, left) {
    if (last === null) {
      last = { ...sent, at: now };
      first = now;
      return;
    }
    const dt = now - last.at;
    if (dt < STEP_MS) return;
    const df = sent.files - last.files;
    const db = (sent.bytes - last.bytes) / MB;
    const skipped = sent.skipped - last.skipped;
    if (df <= 0 && db <= 0) {
      // Time spent on files left as they were tells no cost of sending; a
      // wait with nothing at all goes into the step that ends it.
      if (skipped > 0) last = { ...sent, at: now };
      return;
    }
    last = { ...sent, at: now };
    steps.push({ end: now, dt, df, db });
    if (df > 0) fileSteps += 1;
    while (steps.length > MIN_STEPS && now - steps[0].end >= WINDOW_MS) steps.shift();
    costs = stepCosts(steps);
    judgeStability(now, left);
  }

  // The time left in ms for `left` ({ files, bytes }) once the estimate is
  // stable; null before.
  function timeLeft(left) {
    return stable ? foresee(left) : null;
  }

  // The file total became known only now (a large first file went before
  // it): what was foreseen without it is no ground for trust.
  function forgetStability() {
    stable = false;
    ends = [];
  }

  // Bytes per second over the recent steps (per-file time included), or
  // null before a second of them.
  function rate() {
    let time = 0;
    let mb = 0;
    for (const step of steps) {
      time += step.dt;
      mb += step.db;
    }
    return time >= 1000 ? (mb * MB * 1000) / time : null;
  }

  return { reset, note, timeLeft, forgetStability, rate };
}
