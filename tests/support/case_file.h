// The one reader of the committed reference-case files (fixtures/<name> beside a suite, made by
// the script next to them): lines of whitespace-separated words, '#' lines and blank lines left
// out. A suite reads them line by line, as cases opened by a "case" line with labelled fields, or
// as named blocks "name rows cols" followed by rows * cols numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

using Words = std::vector<std::string>;

// The fixtures folder of the suite being built (SYLVANE_TEST_DATA_DIR is its source folder).
inline std::string fixturePath(const std::string& name) {
  return std::string(SYLVANE_TEST_DATA_DIR) + "/fixtures/" + name;
}

// A word as a number; strtod reads "nan", "inf" and "-inf" as numpy prints them.
inline double number(const std::string& word) {
  return std::strtod(word.c_str(), nullptr);
}

inline std::vector<double> numbers(const Words& words, std::size_t from = 0) {
  std::vector<double> values;
  for (std::size_t i = from; i < words.size(); ++i)
    values.push_back(number(words[i]));
  return values;
}

// Values read as doubles, narrowed for routines of float.
inline std::vector<float> toFloats(const std::vector<double>& values) {
  return std::vector<float>(values.begin(), values.end());
}

// One case: the words after "case" and its fields, each "label value ...".
struct Case {
  Words header;
  std::map<std::string, std::vector<double>> fields;

  // A field's values; a missing field fails the test and reads as empty.
  const std::vector<double>& at(const std::string& label) const {
    static const std::vector<double> empty;
    const auto it = fields.find(label);
    if (it == fields.end())
      ADD_FAILURE() << "fixture field missing: " << label;
    return it == fields.end() ? empty : it->second;
  }
  int integer(std::size_t word) const { return std::atoi(header.at(word).c_str()); }
  std::string name() const {
    std::string s;
    for (const auto& w : header)
      s += w + " ";
    return s;
  }
};

// A named matrix of a block file, row-major.
struct Block {
  long rows = 0;
  long cols = 0;
  std::vector<double> values;
};

// The blocks of a file by name; a name the file lacks throws std::out_of_range.
class Blocks {
public:
  explicit Blocks(std::map<std::string, Block> blocks) : blocks_(std::move(blocks)) {}
  bool ok() const { return !blocks_.empty(); }
  const Block& block(const std::string& key) const { return blocks_.at(key); }
  const std::vector<double>& operator[](const std::string& key) const { return blocks_.at(key).values; }
  double scalar(const std::string& key) const { return blocks_.at(key).values.at(0); }

private:
  std::map<std::string, Block> blocks_;
};

class CaseFile {
public:
  // Reads fixtures/<name> of the suite; ok() tells whether it held anything.
  explicit CaseFile(const std::string& name) : name_(name) {
    std::ifstream in(fixturePath(name));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream stream(line);
      Words words;
      for (std::string w; stream >> w;)
        words.push_back(w);
      if (!words.empty() && words[0][0] != '#')
        lines_.push_back(words);
    }
  }

  bool ok() const { return !lines_.empty(); }
  // Every line; a temporary file hands its lines over, so a range-for over CaseFile(name).lines()
  // holds no dangling reference.
  const std::vector<Words>& lines() const& { return lines_; }
  std::vector<Words> lines() && { return std::move(lines_); }

  // The next line's words, and its words as numbers; empty at the end of the file.
  Words words() { return next_ < lines_.size() ? lines_[next_++] : Words{}; }
  std::vector<double> numbers() { return testsupport::numbers(words()); }

  // The file as cases: a line "case <header words>" opens one, every other line is a field
  // "label value ..." of the open case (of a nameless first case before any "case" line).
  std::vector<Case> cases() const {
    std::vector<Case> found;
    for (const Words& line : lines_) {
      if (line[0] == "case") {
        found.emplace_back();
        found.back().header.assign(line.begin() + 1, line.end());
        continue;
      }
      if (found.empty())
        found.emplace_back();
      std::vector<double>& values = found.back().fields[line[0]];
      const std::vector<double> more = testsupport::numbers(line, 1);
      values.insert(values.end(), more.begin(), more.end());
    }
    EXPECT_FALSE(found.empty()) << "fixture missing or empty: " << name_;
    return found;
  }

  // The file as blocks: "name rows cols", then rows * cols numbers over any number of lines.
  Blocks blocks() const {
    std::map<std::string, Block> found;
    Words words;
    for (const Words& line : lines_)
      words.insert(words.end(), line.begin(), line.end());
    std::size_t at = 0;
    while (at + 3 <= words.size()) {
      const std::string key = words[at];
      Block block;
      block.rows = std::atol(words[at + 1].c_str());
      block.cols = std::atol(words[at + 2].c_str());
      at += 3;
      const auto count = static_cast<std::size_t>(block.rows * block.cols);
      if (block.rows < 0 || block.cols < 0 || count > words.size() - at) {
        ADD_FAILURE() << "fixture block " << key << " of " << name_ << " is cut short";
        break;
      }
      for (std::size_t i = 0; i < count; ++i)
        block.values.push_back(number(words[at + i]));
      at += count;
      found[key] = block;
    }
    EXPECT_FALSE(found.empty()) << "fixture missing or empty: " << name_;
    return Blocks(std::move(found));
  }

private:
  std::string name_;
  std::vector<Words> lines_;
  std::size_t next_ = 0;
};

} // namespace testsupport
