// Times the apache-arrow package's tableFromIPC over one Arrow IPC stream file and prints
// {"bytes":..,"seconds_per_run":..,"mb_per_s":..,"rows":..}. Needs NODE_PATH to reach the package.
//   node arrow_js_decode.js <file.arrows> <runs>
'use strict';
const fs = require('fs');
const A = require('apache-arrow');

const bytes = fs.readFileSync(process.argv[2]);
const runs = Number(process.argv[3] || 5);
let rows = 0;
A.tableFromIPC(bytes);  // warm-up
const start = process.hrtime.bigint();
for (let i = 0; i < runs; ++i) {
  const table = A.tableFromIPC(bytes);
  // Touch every column so that lazily built vectors are built.
  for (const f of table.schema.fields) rows = table.getChild(f.name).length;
}
const seconds = Number(process.hrtime.bigint() - start) / 1e9 / runs;
console.log(JSON.stringify({ bytes: bytes.length, seconds_per_run: seconds,
  mb_per_s: bytes.length / 1e6 / seconds, rows }));
