#pragma once
// Where the library keeps its files, and reading them raw: through the
// platform's file functions, sharing each file with every process that
// writes it, and changing nothing.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace files {

// The folders the tool reads: the library's own unless the operator names
// copies of them.
struct Locations {
  std::string systemDirectory;
  std::string logDirectory;
};
// Fills in the folders left empty with the library's.
Locations Resolve(Locations given);

std::string Join(const std::string& directory, const std::string& name);
// The whole file; false when it is missing or cannot be read.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes);
// Writes the file whole: a new one, or (with `replace`) over an old one.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool replace);
// The file's size, or -1 when it cannot be opened.
int64_t FileSize(const std::string& path);
// Stored text as people and scripts see it: UTF-8.
std::string Shown(const std::string& stored);
template <size_t N>
std::string ShownText(const char (&field)[N]);
// The name of the log file of a local date: uYYYYMMDD.rhg.
std::string LogFileName(int year, int month, int day);
std::string TodaysLogFileName();
// The names of the daily log files in `directory`, in date order.
std::vector<std::string> LogFileNames(const std::string& directory);

// A fixed-width text field up to its first zero byte, or whole.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <size_t N>
std::string ShownText(const char (&field)[N]) {
  return Shown(FieldText(field));
}

template <class Record>
Record RecordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  Record record;
  memcpy(&record, bytes.data() + offset, sizeof record);
  return record;
}

}  // namespace files
