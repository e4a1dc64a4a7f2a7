// A reader of the Prometheus text exposition format for tests: every sample with its labels, and
// the type that each family declares. A line that is not of the format fails the parse, so that
// a test also proves the text is well-formed.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zentavo::test {

struct MetricSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
};

class MetricsText {
 public:
  // Parses `text`; error() says what was wrong ("" when all was well).
  explicit MetricsText(std::string_view text) {
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      if (line.empty()) continue;
      if (!ParseLine(line)) {
        if (error_.empty()) error_ = "line " + std::to_string(number) + ": " + line;
        return;
      }
    }
    for (const MetricSample& s : samples_) {
      if (!types_.count(Family(s.name))) {
        error_ = "sample without a TYPE: " + s.name;
        return;
      }
    }
  }

  const std::string& error() const { return error_; }
  const std::vector<MetricSample>& samples() const { return samples_; }
  // The declared type of a family ("counter", "gauge", "histogram"...), "" when none.
  std::string Type(const std::string& family) const {
    auto it = types_.find(family);
    return it == types_.end() ? "" : it->second;
  }

  // The value of the sample `name` whose labels include `labels`; nothing when no sample, or
  // more than one, matches.
  std::optional<double> Value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    std::optional<double> found;
    for (const MetricSample& s : samples_) {
      if (s.name != name || !Includes(s.labels, labels)) continue;
      if (found) return std::nullopt;
      found = s.value;
    }
    return found;
  }
  // The sum of the samples `name` whose labels include `labels`.
  double Sum(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
    double sum = 0;
    for (const MetricSample& s : samples_)
      if (s.name == name && Includes(s.labels, labels)) sum += s.value;
    return sum;
  }

 private:
  static bool Includes(const std::map<std::string, std::string>& all, const std::map<std::string, std::string>& some) {
    for (const auto& [k, v] : some) {
      auto it = all.find(k);
      if (it == all.end() || it->second != v) return false;
    }
    return true;
  }

  // The family a sample belongs to: a histogram's _bucket, _sum and _count samples belong to it.
  std::string Family(const std::string& name) const {
    for (const char* suffix : {"_bucket", "_sum", "_count"}) {
      const std::string s = suffix;
      if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
        const std::string base = name.substr(0, name.size() - s.size());
        auto it = types_.find(base);
        if (it != types_.end() && (it->second == "histogram" || it->second == "summary")) return base;
      }
    }
    return name;
  }

  static bool NameChar(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (!first && c >= '0' && c <= '9');
  }

  bool ParseLine(const std::string& line) {
    if (line[0] == '#') {
      std::istringstream words(line.substr(1));
      std::string keyword, name, type;
      words >> keyword;
      if (keyword == "TYPE") {
        words >> name >> type;
        if (name.empty() || type.empty() || types_.count(name)) return false;
        types_[name] = type;
      }
      return true;
    }
    MetricSample s;
    size_t i = 0;
    while (i < line.size() && NameChar(line[i], i == 0)) ++i;
    if (i == 0) return false;
    s.name = line.substr(0, i);
    if (i < line.size() && line[i] == '{') {
      ++i;
      while (i < line.size() && line[i] != '}') {
        const size_t start = i;
        while (i < line.size() && NameChar(line[i], i == start)) ++i;
        if (i == start || i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') return false;
        const std::string key = line.substr(start, i - start);
        i += 2;
        std::string value;
        while (i < line.size() && line[i] != '"') {
          if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            value += line[i] == 'n' ? '\n' : line[i];
          } else {
            value += line[i];
          }
          ++i;
        }
        if (i >= line.size()) return false;
        ++i;  // the closing quote
        if (s.labels.count(key)) return false;
        s.labels[key] = value;
        if (i < line.size() && line[i] == ',') ++i;
      }
      if (i >= line.size()) return false;
      ++i;  // '}'
    }
    if (i >= line.size() || line[i] != ' ') return false;
    std::string value = line.substr(i + 1);
    value = value.substr(0, value.find(' '));  // a timestamp may follow
    // strtod reads "+Inf", "-Inf" and "NaN" as the text format writes them.
    char* end = nullptr;
    s.value = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0') return false;
    samples_.push_back(std::move(s));
    return true;
  }

  std::string error_;
  std::map<std::string, std::string> types_;
  std::vector<MetricSample> samples_;
};

}  // namespace zentavo::test
