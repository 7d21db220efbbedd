// Builds Arrow IPC messages field by field, well-formed or not, so that tests can hand the stream
// reader every kind of damage. Only tests use it.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "columnar/arrow/ipc_generated.h"

namespace quorvex::columnar::ipc_test {

namespace fb = arrow::fb;
using FBB = flatbuffers::FlatBufferBuilder;
using Bytes = std::vector<uint8_t>;

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies the in-memory bytes of each value one after another, so the output is little-endian on a
// little-endian host. There le<int32_t>({0, 3}) gives 00 00 00 00 03 00 00 00.
template <class T>
Bytes le(std::initializer_list<T> values) {
  Bytes out(values.size() * sizeof(T));
  size_t at = 0;
  for (T v : values) {
    std::memcpy(out.data() + at, &v, sizeof(T));
    at += sizeof(T);
  }
  return out;
}

// Marker, metadata size padded to 8, the flatbuffer, padding, the body. `legacy` drops the marker.
inline Bytes frame(const FBB& fbb, const Bytes& body = {}, bool legacy = false) {
  const size_t size = fbb.GetSize();
  const size_t prefix = legacy ? 4 : 8;
  // Chosen so that prefix + padded is a multiple of 8, which starts the body on an 8-byte boundary
  // of the frame. A 100-byte flatbuffer gives 115 / 8 * 8 - 8 = 104, so 4 zero bytes follow it;
  // with the legacy prefix of 4 it gives 111 / 8 * 8 - 4 = 100 and no padding.
  const size_t padded = (size + prefix + 7) / 8 * 8 - prefix;
  Bytes out;
  if (!legacy) out = le<uint32_t>({0xFFFFFFFFu});
  // The size word counts the padding too, so a reader that skips this many bytes lands on the
  // body.
  Bytes m = le<int32_t>({static_cast<int32_t>(padded)});
  out.insert(out.end(), m.begin(), m.end());
  out.insert(out.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + size);
  out.resize(out.size() + padded - size, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A marker followed by a metadata size of 0: eight bytes in all.
inline Bytes eos() { return le<uint32_t>({0xFFFFFFFFu, 0}); }

// One field: its type tag and a builder of its type table (none: no table).
struct FieldSpec {
  // A raw byte rather than the enum, so that a test can write a code outside the enum, such as 27.
  uint8_t tag = fb::Type_Utf8;
  std::function<flatbuffers::Offset<void>(FBB&)> table = [](FBB& b) {
    return fb::CreateUtf8(b).Union();
  };
  bool dictionary = false;
  bool child = false;         // one child field (a nested type)
  bool keyless_meta = false;  // a metadata entry without its key
};

inline FieldSpec utf8_field() { return {}; }
inline FieldSpec int64_field() {
  return {fb::Type_Int, [](FBB& b) { return fb::CreateInt(b, 64, true).Union(); }};
}
inline FieldSpec bool_field() {
  return {fb::Type_Bool, [](FBB& b) { return fb::CreateBool(b).Union(); }};
}

// The defaults give a well-formed schema message, and each knob departs from it in one way. Bytes
// put in body follow the metadata and are counted in the declared body length.
struct SchemaKnobs {
  fb::MetadataVersion version = fb::MetadataVersion_V5;
  fb::Endianness endianness = fb::Endianness_Little;
  bool omit_fields = false;
  Bytes body;
};

// Whatever the field refers to is written before FieldBuilder starts, because a FlatBufferBuilder
// cannot build a string, vector or table while another table is open. The recursion ends after one
// level, as utf8_field() has no child.
inline flatbuffers::Offset<fb::Field> build_field(FBB& b, const FieldSpec& f) {
  auto name = b.CreateString("f");
  // With an empty function the offset stays null, and the field then carries its type tag without
  // a type table.
  flatbuffers::Offset<void> type = f.table ? f.table(b) : 0;
  flatbuffers::Offset<fb::DictionaryEncoding> dict = 0;
  if (f.dictionary) dict = fb::CreateDictionaryEncoding(b, 0, fb::CreateInt(b, 32, true));
  std::vector<flatbuffers::Offset<fb::Field>> kids;
  if (f.child) kids.push_back(build_field(b, utf8_field()));
  auto children = b.CreateVector(kids);
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> meta = 0;
  if (f.keyless_meta) {
    auto v = b.CreateString("v");
    // A key offset of 0 makes CreateKeyValue leave the key out, so the entry has a value alone.
    meta = b.CreateVector(std::vector{fb::CreateKeyValue(b, 0, v)});
  }
  fb::FieldBuilder fbld(b);
  fbld.add_name(name);
  fbld.add_nullable(true);
  fbld.add_type_type(static_cast<fb::Type>(f.tag));
  if (!type.IsNull()) fbld.add_type(type);
  if (!dict.IsNull()) fbld.add_dictionary(dict);
  fbld.add_children(children);
  if (!meta.IsNull()) fbld.add_custom_metadata(meta);
  return fbld.Finish();
}

inline Bytes schema(std::vector<FieldSpec> fields, const SchemaKnobs& k = {}) {
  FBB b;
  std::vector<flatbuffers::Offset<fb::Field>> offsets;
  for (const FieldSpec& f : fields) offsets.push_back(build_field(b, f));
  auto vec = b.CreateVector(offsets);
  fb::SchemaBuilder sb(b);
  sb.add_endianness(k.endianness);
  // The vector is already in the buffer by now; leaving it unlinked is what makes the field list
  // absent rather than empty.
  if (!k.omit_fields) sb.add_fields(vec);
  auto s = sb.Finish();
  b.Finish(fb::CreateMessage(b, k.version, fb::MessageHeader_Schema, s.Union(),
                             static_cast<int64_t>(k.body.size())));
  return frame(b, k.body);
}

// Nothing is cross-checked: the counts, buffers and body are written as given, so a test can
// change one and leave the rest in disagreement with it.
struct BatchSpec {
  int64_t length = 0;
  std::vector<fb::FieldNode> nodes;
  std::vector<fb::Buffer> buffers;
  Bytes body;
  // Changes the declared length alone. The frame still carries the real body.
  std::optional<int64_t> body_length;  // default: the body's size
  fb::MetadataVersion version = fb::MetadataVersion_V5;
  uint8_t header_type = fb::MessageHeader_RecordBatch;
  bool omit_nodes = false;
  bool omit_buffers = false;
  bool compressed = false;
  bool variadic = false;
  std::vector<std::pair<std::string, std::string>> message_metadata;
};

inline Bytes batch(const BatchSpec& s) {
  FBB b;
  auto nodes = b.CreateVectorOfStructs(s.nodes);
  auto buffers = b.CreateVectorOfStructs(s.buffers);
  flatbuffers::Offset<fb::BodyCompression> compression = 0;
  if (s.compressed) compression = fb::CreateBodyCompression(b, fb::CompressionType_ZSTD);
  flatbuffers::Offset<flatbuffers::Vector<int64_t>> variadic = 0;
  if (s.variadic) variadic = b.CreateVector(std::vector<int64_t>{1});
  flatbuffers::Offset<flatbuffers::Vector<flatbuffers::Offset<fb::KeyValue>>> meta = 0;
  if (!s.message_metadata.empty()) {
    std::vector<flatbuffers::Offset<fb::KeyValue>> kvs;
    for (const auto& [key, value] : s.message_metadata) {
      auto kk = b.CreateString(key);
      auto vv = b.CreateString(value);
      kvs.push_back(fb::CreateKeyValue(b, kk, vv));
    }
    meta = b.CreateVector(kvs);
  }
  flatbuffers::Offset<void> header;
  switch (s.header_type) {
    case fb::MessageHeader_DictionaryBatch:
      header = fb::CreateDictionaryBatch(b, 0).Union();
      break;
    case fb::MessageHeader_Tensor:
      header = fb::CreateTensor(b).Union();
      break;
    // Unknown header types also end up here, so a code such as 9 is sent with a record batch table
    // behind it. For MessageHeader_NONE the table is built as well, but the message below does not
    // link to it.
    default: {
      fb::RecordBatchBuilder rb(b);
      rb.add_length(s.length);
      if (!s.omit_nodes) rb.add_nodes(nodes);
      if (!s.omit_buffers) rb.add_buffers(buffers);
      if (!compression.IsNull()) rb.add_compression(compression);
      if (!variadic.IsNull()) rb.add_variadic_buffer_counts(variadic);
      header = rb.Finish().Union();
    }
  }
  fb::MessageBuilder mb(b);
  mb.add_version(s.version);
  mb.add_header_type(static_cast<fb::MessageHeader>(s.header_type));
  if (s.header_type != fb::MessageHeader_NONE) mb.add_header(header);
  mb.add_body_length(s.body_length.value_or(static_cast<int64_t>(s.body.size())));
  if (!meta.IsNull()) mb.add_custom_metadata(meta);
  b.Finish(mb.Finish());
  return frame(b, s.body);
}

}  // namespace quorvex::columnar::ipc_test
