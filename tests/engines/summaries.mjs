// One engine run's summaries, checked: each shard's own part of the count and the rate (the
// remainders to the lowest indices), what it sent against its part and against what arrived
// from its host, the totals against what was asked, and the arrival window against the
// load's length.
//   node summaries.mjs DIR SUBNET HOSTS COUNT RATE START_AT SKEW_LIMIT
//       DIR/batch-hK.json from host K (address SUBNET.(10+K)), DIR/listen.json; START_AT 0
//       for a run without a common start. Prints the figures; exit 1 on any mismatch.
//   node summaries.mjs --merged MERGE.json HOSTS COUNT
//       the merged record found every shard, no problem, and COUNT sent and received.
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";

const problems = [];

// The last summary of a stream of JSON lines; lines that are not JSON (a log's stderr
// lines) are skipped, an error record is a problem.
function summary(file, kind = "summary") {
  if (!existsSync(file)) {
    problems.push(`${file} is missing`);
    return null;
  }
  let last = null;
  for (const line of readFileSync(file, "utf8").split("\n")) {
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      continue;
    }
    if (record?.record === "error") problems.push(`${file}: ${record.error}`);
    if (record?.record === kind) last = record;
  }
  if (!last) problems.push(`${file} holds no ${kind} record`);
  return last;
}

function finish(figures) {
  if (problems.length) {
    console.error(`summaries: ${problems.join("\n  ")}`);
    process.exit(1);
  }
  console.log(figures);
}

function merged([file, hostsText, countText]) {
  const m = summary(file, "merge");
  const hosts = Number(hostsText);
  const count = Number(countText);
  if (m) {
    if (!m.ok || m.problems?.length) problems.push(`merge found problems: ${m.problems?.join("; ")}`);
    if (m.shards !== hosts || m.shards_found !== hosts) problems.push(`merge found ${m.shards_found} of ${m.shards} shards, not ${hosts}`);
    if (m.sent !== count || m.count_asked !== count) problems.push(`merge: ${m.sent} sent of ${m.count_asked} asked, not ${count}`);
    if (m.listen?.received !== count) problems.push(`merge: listen received ${m.listen?.received}, not ${count}`);
  }
  finish(`merged: ${m?.sent} sent by ${m?.shards_found} shards, starts ${((m?.start_skew_seconds ?? 0) * 1000).toFixed(1)} ms apart`);
}

// A shard's part of a whole total: total / N each, one more for each of the lowest total % N.
function part(total, index, n) {
  return Math.floor(total / n) + (index < total % n ? 1 : 0);
}

function run([dir, subnet, hostsText, countText, rateText, startText, limitText]) {
  const hosts = Number(hostsText);
  const count = Number(countText);
  const rate = Number(rateText);
  const withStart = Number(startText) > 0;
  const listen = summary(join(dir, "listen.json"));
  const perHost = new Map();
  for (const [source, n] of Object.entries(listen?.per_source ?? {})) {
    const address = source.slice(0, source.lastIndexOf(":"));
    perHost.set(address, (perHost.get(address) ?? 0) + n);
  }
  let sent = 0;
  let length = 0;
  const shards = new Set();
  const late = [];
  const parts = [];
  for (let k = 0; k < hosts; k++) {
    const s = summary(join(dir, `batch-h${k}.json`));
    if (!s) continue;
    const address = `${subnet}.${10 + k}`;
    sent += s.sent;
    shards.add(s.shard);
    const [index, n] = String(s.shard).split("/").map(Number);
    const countPart = part(count, index, n);
    const ratePart = part(rate, index, n);
    if (s.count_asked !== count || s.rate_asked !== rate) problems.push(`host h${k}: asked ${s.count_asked} at ${s.rate_asked}/s, not ${count} at ${rate}/s`);
    if (s.count_part !== countPart || s.rate_part !== ratePart)
      problems.push(`host h${k} (shard ${s.shard}): its part is ${s.count_part} at ${s.rate_part}/s, not ${countPart} at ${ratePart}/s`);
    if (s.sent !== countPart) problems.push(`host h${k} (shard ${s.shard}) sent ${s.sent}, its part is ${countPart}`);
    parts[index] = `${s.count_part}@${s.rate_part}`;
    length = Math.max(length, countPart / ratePart);
    if (!withStart && (s.start_at !== null || s.start_late_seconds !== null))
      problems.push(`host h${k}: without a common start, start_at ${s.start_at} and start_late_seconds ${s.start_late_seconds} (not null)`);
    if (s.problem) problems.push(`host h${k}: ${s.problem}`);
    if (s.refused || s.unreachable) problems.push(`host h${k}: ${s.refused} refused, ${s.unreachable} unreachable`);
    const arrived = perHost.get(address) ?? 0;
    if (arrived !== s.sent) problems.push(`host h${k} (${address}) sent ${s.sent}, ${arrived} arrived from it`);
    if (s.start_late_seconds > 0) late.push(`h${k} ${(s.start_late_seconds * 1000).toFixed(1)} ms`);
  }
  const expected = [...Array(hosts).keys()].map((i) => `${i}/${hosts}`);
  if ([...shards].sort().join() !== expected.sort().join())
    problems.push(`the shards were ${[...shards].sort().join(", ")}, not ${expected.join(", ")}`);
  if (sent !== count) problems.push(`the shards sent ${sent} in all, not ${count}`);
  if (listen) {
    if (listen.received !== count) problems.push(`listen received ${listen.received}, not ${count}`);
    if (listen.invalid || listen.dropped) problems.push(`listen: ${listen.invalid} invalid, ${listen.dropped} dropped`);
    if (listen.unlisted_source_datagrams) problems.push(`listen kept no count for ${listen.unlisted_source_datagrams} datagrams' senders`);
    for (const address of perHost.keys()) {
      const k = Number(address.split(".").pop()) - 10;
      if (!address.startsWith(`${subnet}.`) || k < 0 || k >= hosts) problems.push(`datagrams from ${address}, not a shard's host`);
    }
  }
  // Each shard paces to its part of the rate, so the load takes the longest part's time;
  // whatever the window holds beyond that is the spread of their starts.
  const window = listen?.arrival_seconds ?? 0;
  const skew = window - length;
  if (withStart) {
    if (late.length) problems.push(`shards started late (the lead was too short): ${late.join(", ")}`);
    if (Math.abs(skew) > Number(limitText))
      problems.push(`arrival window ${window.toFixed(3)} s for ${length.toFixed(3)} s of load, ${(skew * 1000).toFixed(0)} ms off (the starts were spread)`);
  }
  finish(`${sent} sent = ${listen?.received} received, per host equal, the shards' parts ${parts.join(" ")}; arrival window ${window.toFixed(3)} s for ${length.toFixed(3)} s of load, skew ${(skew * 1000).toFixed(1)} ms ${withStart ? "with" : "without"} --start-at`);
}

const args = process.argv.slice(2);
if (args[0] === "--merged" && args.length === 4) merged(args.slice(1));
else if (args.length === 7) run(args);
else {
  console.error("usage: node summaries.mjs DIR SUBNET HOSTS COUNT RATE START_AT SKEW_LIMIT | --merged FILE HOSTS COUNT");
  process.exit(2);
}
