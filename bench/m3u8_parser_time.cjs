// Times the npm package m3u8-parser on a playlist file, mirroring bench/parse_timing:
// the first parse in this process ("cold"), then the median of RUNS after WARMUP parses.
//   node m3u8_parser_time.cjs MODULE_DIR FILE [RUNS] [WARMUP]     (prints one JSON line)
//   node m3u8_parser_time.cjs MODULE_DIR FILE --count             (prints the segment count)
'use strict';
const fs = require('fs');

const [moduleDir, file, runsArg, warmupArg] = process.argv.slice(2);
if (!moduleDir || !file) {
  console.error('usage: m3u8_parser_time.cjs MODULE_DIR FILE [RUNS] [WARMUP] | --count');
  process.exit(2);
}
const { Parser } = require(require.resolve('m3u8-parser', { paths: [moduleDir] }));
const text = fs.readFileSync(file, 'utf8');

function parse() {
  const parser = new Parser();
  parser.push(text);
  parser.end();
  return parser.manifest;
}

if (runsArg === '--count') {
  const m = parse();
  const n = (m.segments || []).length || (m.playlists || []).length;
  process.stdout.write(`${n}\n`);
  process.exit(0);
}

const runs = Math.max(1, parseInt(runsArg || '31', 10));
const warmup = Math.max(0, parseInt(warmupArg || '5', 10));
let items = 0;
function once() {
  const t0 = process.hrtime.bigint();
  const m = parse();
  const t1 = process.hrtime.bigint();
  items = (m.segments || []).length || (m.playlists || []).length;
  return Number(t1 - t0) / 1e3;
}

const cold = once();
for (let i = 0; i < warmup; i++) once();
const times = [];
for (let i = 0; i < runs; i++) times.push(once());
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
const f = (x) => Number(x.toFixed(1));
console.log(JSON.stringify({
  items, runs, cold_us: f(cold), median_us: f(median), min_us: f(times[0]),
  max_us: f(times[times.length - 1]),
}));
