// Scene files of the runner: splitting lines into words and picking out the host directive.
#include <sstream>

#include "hostsim/runner/runner.h"

namespace hostsim {

namespace {

bool substitute(std::string& word, const std::map<std::string, std::string>& variables, std::string& error) {
  std::size_t start = 0;
  // Replacement text is not rescanned, since start moves past it: "${A}x" with A = "1" gives "1x",
  // and a value holding "${" is kept literally.
  while ((start = word.find("${", start)) != std::string::npos) {
    const std::size_t end = word.find('}', start);
    if (end == std::string::npos) {
      error = "unterminated ${ in \"" + word + "\"";
      return false;
    }
    const auto found = variables.find(word.substr(start + 2, end - start - 2));
    if (found == variables.end()) {
      error = "unknown variable in \"" + word + "\"";
      return false;
    }
    word.replace(start, end - start + 1, found->second);
    start += found->second.size();
  }
  return true;
}

char escaped(char code) {
  switch (code) {
  case 'n':
    return '\n';
  case 't':
    return '\t';
  default:
    return code;
  }
}

} // namespace

bool splitSceneLine(const std::string& line, const std::map<std::string, std::string>& variables,
                    std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    // A carriage return counts as a blank, so lines ending in CRLF split the same as LF lines.
    if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
      ++i;
      continue;
    }
    // '#' begins a comment only where a word would start; inside an unquoted word such as "a#b" it
    // is kept.
    if (line[i] == '#') {
      break;
    }
    std::string word;
    if (line[i] == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        // A backslash just before the line's end is kept as itself, and the quote is then reported
        // as unterminated.
        word += line[i] == '\\' && i + 1 < line.size() ? escaped(line[++i]) : line[i];
      }
      if (i >= line.size()) {
        error = "unterminated quote";
        return false;
      }
      ++i;
    } else {
      for (; i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r'; ++i) {
        word += line[i];
      }
    }
    // Substitution runs on quoted words too, after escapes, so quoting does not stop ${NAME} from
    // being replaced.
    if (!substitute(word, variables, error)) {
      return false;
    }
    words.push_back(word);
  }
  return true;
}

bool parseScene(const std::string& text, const std::map<std::string, std::string>& variables, Scene& scene,
                std::string& error) {
  std::istringstream in(text);
  std::string line;
  // Every line is counted, blank and comment ones included, so the numbers in errors and SceneLine
  // match the file.
  for (int number = 1; std::getline(in, line); ++number) {
    std::vector<std::string> words;
    if (!splitSceneLine(line, variables, words, error)) {
      error = "line " + std::to_string(number) + ": " + error;
      return false;
    }
    if (words.empty()) {
      continue;
    }
    // A later host line overrides an earlier one, and a host line without a variant resets it to
    // "full".
    if (words[0] == "host") {
      if (words.size() < 2 || words.size() > 3) {
        error = "line " + std::to_string(number) + ": usage: host <module> [variant]";
        return false;
      }
      scene.hostModule = words[1];
      scene.hostVariant = words.size() == 3 ? words[2] : "full";
      continue;
    }
    scene.lines.push_back(SceneLine{number, words});
  }
  return true;
}

} // namespace hostsim
