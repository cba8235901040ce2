#include "output.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "codepage.h"

namespace output {

namespace {

std::string Cell(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  return Dump(value, -1);
}

std::string CsvCell(const Json& value) {
  std::string text = value.is_null() ? "" : Cell(value);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

void PrintCsvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
  fmt::print("{}\n", line);
}

std::vector<std::string> CsvCells(const std::vector<std::string>& columns, const Json& row) {
  std::vector<std::string> cells;
  for (const std::string& column : columns) cells.push_back(CsvCell(row.value(column, Json())));
  return cells;
}

// Numbers line up on the right, everything else on the left; the last
// column is not padded.
// Widths are in characters: a name with accents takes as many columns as
// it has letters, not bytes.
void PrintTextLine(const std::vector<std::string>& cells, const std::vector<bool>& numeric,
                   const std::vector<size_t>& widths) {
  std::string line;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) line += "  ";
    bool last = i + 1 == cells.size();
    size_t width = codepage::Width(cells[i]);
    std::string padding(widths[i] > width ? widths[i] - width : 0, ' ');
    if (numeric[i]) {
      line += padding + cells[i];
    } else {
      line += last ? cells[i] : cells[i] + padding;
    }
  }
  line.erase(line.find_last_not_of(' ') + 1);
  fmt::print("{}\n", line);
}

std::vector<bool> NumericColumns(const std::vector<std::string>& columns, const Json& row) {
  std::vector<bool> numeric;
  for (const std::string& column : columns) numeric.push_back(row.is_object() && row.value(column, Json()).is_number());
  return numeric;
}

void PrintTextObject(const Json& object, const std::string& indent) {
  size_t width = 0;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_object()) width = std::max(width, key.size() + 1);
  }
  for (const auto& [key, value] : object.items()) {
    if (value.is_object()) {
      fmt::print("{}{}:\n", indent, key);
      PrintTextObject(value, indent + "  ");
    } else {
      fmt::print("{}{:<{}} {}\n", indent, key + ":", width, Cell(value));
    }
  }
}

}  // namespace

std::string Dump(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void PrintRows(const std::vector<std::string>& columns, const Json& rows, Format format) {
  if (format == Format::kJson) {
    fmt::print("{}\n", Dump(rows));
    return;
  }
  if (format == Format::kCsv) {
    PrintCsvLine(columns);
    for (const Json& row : rows) PrintCsvLine(CsvCells(columns, row));
    return;
  }
  std::vector<size_t> widths;
  for (const std::string& column : columns) widths.push_back(column.size());
  std::vector<std::vector<std::string>> cells;
  for (const Json& row : rows) {
    cells.emplace_back();
    for (size_t i = 0; i < columns.size(); ++i) {
      cells.back().push_back(Cell(row.value(columns[i], Json())));
      widths[i] = std::max(widths[i], codepage::Width(cells.back()[i]));
    }
  }
  std::vector<bool> numeric = NumericColumns(columns, rows.empty() ? Json() : rows[0]);
  PrintTextLine(columns, numeric, widths);
  for (const std::vector<std::string>& line : cells) PrintTextLine(line, numeric, widths);
}

void PrintObject(const Json& object, Format format) {
  if (format == Format::kJson) {
    fmt::print("{}\n", Dump(object));
  } else {
    PrintTextObject(object, "");
  }
}

RowStream::RowStream(std::vector<std::string> columns, std::vector<size_t> widths, Format format)
    : columns_(std::move(columns)), widths_(std::move(widths)), format_(format) {
  for (size_t i = 0; i < columns_.size(); ++i) widths_[i] = std::max(widths_[i], columns_[i].size());
}

void RowStream::Add(const Json& row) {
  if (format_ == Format::kJson) {
    fmt::print("{}\n", Dump(row, -1));
  } else {
    std::vector<bool> numeric = NumericColumns(columns_, row);
    if (!started_) {
      if (format_ == Format::kCsv) {
        PrintCsvLine(columns_);
      } else {
        PrintTextLine(columns_, numeric, widths_);
      }
    }
    if (format_ == Format::kCsv) {
      PrintCsvLine(CsvCells(columns_, row));
    } else {
      std::vector<std::string> cells;
      for (const std::string& column : columns_) cells.push_back(Cell(row.value(column, Json())));
      PrintTextLine(cells, numeric, widths_);
    }
  }
  started_ = true;
  // Whoever reads a follower's output wants each record when it comes.
  fflush(stdout);
}

}  // namespace output
