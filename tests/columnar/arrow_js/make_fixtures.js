// Writes the Arrow IPC streams that the C++ tests read as "written by another implementation":
// each <name>.arrows with <name>.json, what this package itself reads back (dump.js).
// Run once and commit the output; the C++ test that needs node runs it again to compare.
//   node make_fixtures.js <output folder>
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');
const A = require('apache-arrow');

const out = process.argv[2];
fs.mkdirSync(out, { recursive: true });

const kindMeta = (kind) => new Map([['quorvex.column_kind', kind]]);

// Decimal128 values (unscaled BigInts, null for a null slot) as Arrow data.
const decimalData = (type, values) => {
  const words = new Uint32Array(values.length * 4);
  const valid = new Uint8Array(Math.ceil(values.length / 8));
  let nulls = 0;
  values.forEach((v, i) => {
    if (v === null) { nulls++; return; }
    valid[i >> 3] |= 1 << (i & 7);
    let x = BigInt.asUintN(128, v);
    for (let k = 0; k < 4; k++) { words[i * 4 + k] = Number(x & 0xffffffffn); x >>= 32n; }
  });
  return A.makeData({ type, length: values.length, nullCount: nulls, nullBitmap: valid, data: words });
};

// 64-bit timestamps (BigInts, null for a null slot) as Arrow data, exactly.
const timestampData = (type, values) => {
  const valid = new Uint8Array(Math.ceil(values.length / 8));
  let nulls = 0;
  const data = BigInt64Array.from(values.map((v, i) => {
    if (v === null) { nulls++; return 0n; }
    valid[i >> 3] |= 1 << (i & 7);
    return v;
  }));
  return A.makeData({ type, length: values.length, nullCount: nulls, nullBitmap: valid, data });
};

const bytes = (...b) => Uint8Array.from(b);

// One batch of every column kind's Arrow class; `rev` reverses the rows.
const kindBatch = (schema, rev) => {
  const r = (a) => (rev ? [...a].reverse() : a);
  const cols = [
    A.vectorFromArray(r([true, null, false, true]), new A.Bool()).data[0],
    decimalData(new A.Decimal(2, 38, 128), r([123n, null, -1n, 1n << 64n])),
    decimalData(new A.Decimal(5, 10, 128), r([12345n, 0n, null, -99999n])),
    timestampData(new A.TimestampMicrosecond(), r([0n, 1n, -1n, 1700000000000000n])),
    timestampData(new A.TimestampMicrosecond('UTC'), r([null, -86400000000n, 253402300799999999n, 5n])),
    A.vectorFromArray(r(['joe', null, '', 'mark ✓']), new A.Utf8()).data[0],
    // Compact-binary cells: text "hi", a null, bool true, a number "-1.50".
    A.vectorFromArray(r([bytes(1, 2, 0x68, 0x69), null, bytes(3, 1),
                         bytes(2, 5, 0x2d, 0x31, 0x2e, 0x35, 0x30)]), new A.Binary()).data[0],
  ];
  return new A.RecordBatch(schema, A.makeData({ type: new A.Struct(schema.fields), length: 4,
    nullCount: 0, children: cols }), new Map([['batch', rev ? 'second' : 'first']]));
};

const write = (name, table, options) => {
  const file = path.join(out, `${name}.arrows`);
  const writer = new A.RecordBatchStreamWriter(options);
  fs.writeFileSync(file, writer.writeAll(table).toUint8Array(true));
  const dump = execFileSync(process.execPath, [path.join(__dirname, 'dump.js'), file]);
  fs.writeFileSync(path.join(out, `${name}.json`), dump);
};

const kindSchema = new A.Schema([
  new A.Field('b', new A.Bool(), true, kindMeta('bool')),
  new A.Field('d', new A.Decimal(2, 38, 128), true, kindMeta('decimal:2')),
  new A.Field('d5', new A.Decimal(5, 10, 128), true, kindMeta('decimal:5')),
  new A.Field('ts', new A.TimestampMicrosecond(), true, kindMeta('timestamp')),
  new A.Field('tsz', new A.TimestampMicrosecond('UTC'), true, kindMeta('timestamp')),
  new A.Field('s', new A.Utf8(), true, kindMeta('text')),
  new A.Field('e', new A.Binary(), true, kindMeta('encoded')),
], new Map([['written_by', 'apache-arrow']]));
write('kinds', new A.Table([kindBatch(kindSchema, false), kindBatch(kindSchema, true)]));
write('kinds_legacy', new A.Table([kindBatch(kindSchema, false)]), { writeLegacyIpcFormat: true });
write('schema_only', new A.Table(kindSchema));

// Flat types that no column kind takes: read, then refused by the column data.
const other = new A.Table({
  ls: A.vectorFromArray(['a', null, 'bc'], new A.LargeUtf8()),
  i: A.vectorFromArray([1, 2, null], new A.Int32()),
  ms: timestampData(new A.TimestampMillisecond(), [1n, null, -1n]),
  f: A.vectorFromArray([1.5, null, -0.25], new A.Float64()),
});
write('other_types', other);

// Inferred string columns are dictionary-encoded: refused by our reader.
const dict = A.tableFromArrays({ s: ['x', 'y', 'x'] });
fs.writeFileSync(path.join(out, 'dictionary.arrows'), A.tableToIPC(dict, 'stream'));
