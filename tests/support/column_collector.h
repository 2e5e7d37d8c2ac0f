// A ColumnSink that keeps what an engine's export reader hands over, so that
// tests can look at the values themselves.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dialects/column_texts.h"

namespace qb::testing {

struct ColumnCollector : ColumnSink {
  std::string name;
  std::vector<std::string> values;

  void column(const std::string& column_name) override { name = column_name; }
  bool value(std::string_view text) override {
    values.emplace_back(text);
    return true;
  }
};

}  // namespace qb::testing
