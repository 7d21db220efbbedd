// Small answers of the shapes that large answers take, for checking that every way of printing
// an answer gives the bytes the value's writers give: many rows of texts and decimals, rows of
// number texts only, and single rows whose size is all in one cell of numbers, one cell of nested
// arrays, one wide row, one long string with escapes and controls, or one long column name.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace quorvex::testing {

// (shape name, answer text) with `n` repeated pieces each, as `{"generation":..,"items":[..]}`.
inline std::vector<std::pair<std::string, std::string>> answer_shapes(int n) {
  auto answer = [](const std::string& items) {
    return R"({"resultHash":"abababab","generation":7,"items":[)" + items + "]}";
  };
  std::string rows, numbers, cell_numbers = "[-0", cell_nested = "[[]", wide, long_string, name;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    rows += (i ? "," : "") + std::string(R"({"entryId":"ent_)") + k +
            R"(","values":{"name":{"text":"row )" + k + R"("},"price":{"number":")" + k +
            R"(.50"},"qty":{"number":)" + std::to_string(i % 97) + ".50}}}";
    numbers += (i ? "," : "") +
               std::string(R"({"values":{"a":-0,"b":-0,"c":-0,"d":-0,"e":-0,"f":-0,"g":-0}})");
    cell_numbers += ",-0";
    cell_nested += R"(,[[-0,[1.50]],[[]],{"k":[-0]}])";
    wide += R"(,"c)" + k + R"(":{"number":")" + std::to_string(i % 100) + R"(.50"})";
    long_string += i % 8 == 0 ? "row \\u00e9\\n\\u001b[1m caf\xc3\xa9 \x7f \xc2\x9b \\ud83d\\ude00"
                              : "abcdefghij ";
    name += i % 8 == 0 ? "n\\u00e9\\t\xc2\x85" : "name";
  }
  return {
      {"rows", answer(rows)},
      {"numbers", answer(numbers)},
      {"cell-numbers",
       answer(R"({"entryId":"ent_1","values":{"h":{"json":)" + cell_numbers + "]}}}")},
      {"cell-nested",
       answer(R"({"entryId":"ent_1","values":{"h":{"json":)" + cell_nested + "]}}}")},
      {"wide-row", answer(R"({"entryId":"ent_1","values":{"c":{"number":"-0"})" + wide + "}}")},
      {"long-string",
       answer(R"({"entryId":"ent_1","values":{"h":{"text":")" + long_string + "\"}}}")},
      {"long-name",
       answer(R"({"entryId":"ent_1","values":{"z":1,")" + name + R"(":{"text":"x"},"a":2}})")},
  };
}

// An object of about `bytes` bytes whose members come in descending order of their names (four
// characters each): writing it from its text needs an index of its members beside the text, so
// that a cap on memory can fall between reading such an answer and writing it.
inline std::string descending_members(std::size_t bytes) {
  static constexpr char kDigits[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string object = "{";
  for (int n = 62 * 62 * 62 * 62 - 1; object.size() < bytes; --n) {
    if (object.size() > 1) object += ',';
    object += '"';
    for (int d = 62 * 62 * 62; d > 0; d /= 62) object += kDigits[n / d % 62];
    object += "\":0";
  }
  object += '}';
  return object;
}

}  // namespace quorvex::testing
