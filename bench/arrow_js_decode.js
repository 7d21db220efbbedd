// Times the apache-arrow package's tableFromIPC over one Arrow IPC stream file and prints
// {"bytes":..,"seconds_per_run":..,"mb_per_s":..,"rows":..}. With "values", each run also reads
// every value of every column (the decoding a reader of the data pays for), and "values" counts
// the non-null ones read. Needs NODE_PATH to reach the package.
//   node arrow_js_decode.js <file.arrows> <runs> [values]
'use strict';
const fs = require('fs');
const A = require('apache-arrow');

const bytes = fs.readFileSync(process.argv[2]);
const runs = Number(process.argv[3] || 5);
const everyValue = process.argv[4] === 'values';
let rows = 0;
let values = 0;
function run() {
  const table = A.tableFromIPC(bytes);
  values = 0;
  // Touch every column so that lazily built vectors are built.
  for (const f of table.schema.fields) {
    const column = table.getChild(f.name);
    rows = column.length;
    if (!everyValue) continue;
    let n = 0;
    for (const v of column) if (v !== null) ++n;
    values += n;
  }
}
run();  // warm-up
const start = process.hrtime.bigint();
let valuesTotal = 0;
for (let i = 0; i < runs; ++i) {
  run();
  valuesTotal += values;
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9 / runs;
const out = { bytes: bytes.length, seconds_per_run: seconds,
  mb_per_s: bytes.length / 1e6 / seconds, rows };
if (everyValue) out.values = valuesTotal / runs;
console.log(JSON.stringify(out));
