#pragma once
// How the tool prints: aligned plain tables and "name: value" blocks for
// people, JSON (and CSV where rows are listed) for scripts.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace output {

enum class Format { kText, kJson, kCsv };

using Json = nlohmann::ordered_json;

// JSON text; bytes that are not UTF-8 (names in a local code page) become
// U+FFFD rather than failing the dump.
std::string Dump(const Json& value, int indent = 2);

// Rows that are objects with the given keys, as a table, a JSON array or CSV.
void PrintRows(const std::vector<std::string>& columns, const Json& rows, Format format);
// One object: "name: value" lines (nested objects indented), or JSON.
void PrintObject(const Json& object, Format format);

// Rows printed as they come, for commands that keep polling: each text
// column is as wide as its field can be, JSON comes one object per line.
class RowStream {
 public:
  RowStream(std::vector<std::string> columns, std::vector<size_t> widths, Format format);
  void Add(const Json& row);

 private:
  std::vector<std::string> columns_;
  std::vector<size_t> widths_;
  Format format_;
  bool started_ = false;
};

}  // namespace output
