// Prints what the apache-arrow package reads from an Arrow IPC stream, as canonical JSON that
// the C++ tests compare with their own reader's view of the same bytes.
//   node dump.js <file.arrows>
'use strict';
const fs = require('fs');
const A = require('apache-arrow');

const table = A.tableFromIPC(fs.readFileSync(process.argv[2]));

const typeInfo = (t) => {
  const info = { typeId: t.typeId };
  if (A.DataType.isInt(t)) Object.assign(info, { bitWidth: t.bitWidth, signed: t.isSigned });
  if (A.DataType.isDecimal(t)) {
    Object.assign(info, { precision: t.precision, scale: t.scale, bitWidth: t.bitWidth });
  }
  if (A.DataType.isTimestamp(t)) {
    Object.assign(info, { unit: A.TimeUnit[t.unit], timezone: t.timezone ?? null });
  }
  return info;
};

const hex = (bytes) => Buffer.from(bytes).toString('hex');

const cell = (vec, i) => {
  if (!vec.isValid(i)) return null;
  const t = vec.type;
  if (A.DataType.isTimestamp(t)) return vec.data[0].values[i].toString();  // exact int64
  if (A.DataType.isDecimal(t)) return String(vec.get(i));  // the unscaled integer
  if (A.DataType.isInt(t) && t.bitWidth === 64) return vec.get(i).toString();
  if (A.DataType.isBinary(t) || A.DataType.isLargeBinary(t)) return hex(vec.get(i));
  return vec.get(i);
};

// A stream without batches reads back as one empty batch: only real batches are listed.
const batches = table.batches.filter((b) => b.numRows > 0 || table.batches.length > 1);

console.log(JSON.stringify({
  schemaMetadata: Object.fromEntries(table.schema.metadata),
  fields: table.schema.fields.map((f) => ({
    name: f.name,
    nullable: f.nullable,
    metadata: Object.fromEntries(f.metadata),
    type: typeInfo(f.type),
  })),
  batches: batches.map((b) => ({
    rows: b.numRows,
    columns: b.schema.fields.map((f, c) => {
      const vec = b.getChildAt(c);
      return {
        name: f.name,
        nullCount: vec.nullCount,
        values: Array.from({ length: vec.length }, (_, i) => cell(vec, i)),
      };
    }),
  })),
}));
