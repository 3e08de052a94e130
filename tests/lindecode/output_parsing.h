// Reading what lindecode printed: jsonl lines and RFC 4180 CSV records.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_tool.h"

namespace lindecodetest {

// Every line of the text parsed as one JSON value (nlohmann::ordered_json keeps the key order).
template <class Json = nlohmann::json> std::vector<Json> jsonLines(const std::string &text) {
  std::vector<Json> result;
  for (const std::string &line : lines(text)) {
    result.push_back(Json::parse(line));
  }
  return result;
}

// RFC 4180 records: fields split at commas, quoted fields may hold commas, quotes (doubled)
// and line breaks, records end with CRLF.
inline std::vector<std::vector<std::string>> parseCsv(const std::string &text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      record.push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      record.push_back(field);
      field.clear();
      records.push_back(record);
      record.clear();
      ++i;
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no CRLF";
  return records;
}

} // namespace lindecodetest
