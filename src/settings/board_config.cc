/*
 * Turns the bytes of the board's own settings file into a BoardConfig, and a BoardConfig back into
 * sentences for a check. parse_board_config goes through the bytes line by line and hands a
 * periods value to read_periods; a line it cannot use adds a warning and the walk goes on, so
 * parsing has no failure result. Lines are numbered before blanks and comments are passed over,
 * which keeps the numbers true to the file. board_config_findings joins the warnings with a
 * description of what was accepted.
 */
#include "settings/board_config.h"

#include <algorithm>

#include "text/dos_lines.h"

namespace veltrix {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Only A to Z are folded; other bytes must match exactly. The sizes are compared first because
// std::equal reads as many characters of b as a has.
bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A text for a message: what the line holds, in quotes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text);
  out += '"';
  return out;
}

void warn(BoardConfig& config, std::uint64_t line, std::string text) {
  config.warnings.push_back(Finding{kBoardConfigName, line, true, std::move(text)});
}

void read_periods(BoardConfig& config, std::uint64_t line, std::string_view value) {
  if (config.periods_line != 0) {
    warn(config, line,
         "periods set again (first on line " + std::to_string(config.periods_line) + "): this line replaces it");
  }
  config.periods_line = line;
  config.month = false;
  config.year = false;
  bool any = false;
  std::size_t at = 0;
  while (at < value.size()) {
    while (at < value.size() && (is_blank(value[at]) || value[at] == ',')) ++at;
    std::size_t end = at;
    while (end < value.size() && !is_blank(value[end]) && value[end] != ',') ++end;
    const std::string_view word = value.substr(at, end - at);
    at = end;
    if (word.empty()) continue;
    // Set for an unknown word too, which gets its own warning; the one for a missing value is left
    // to an empty value or bare separators.
    any = true;
    // Words add up and none clears nothing: "month none" keeps the month.
    if (same_word(word, "month")) {
      config.month = true;
    } else if (same_word(word, "year")) {
      config.year = true;
    } else if (same_word(word, "both")) {
      config.month = config.year = true;
    } else if (!same_word(word, "none")) {
      warn(config, line, "periods: " + quoted(word) + " is not a period (month, year, both or none): left out");
    }
  }
  if (!any) warn(config, line, "periods: no value (month, year, both or none): no periods are kept");
}

}  // namespace

BoardConfig parse_board_config(std::string_view bytes) {
  BoardConfig config;
  config.present = true;
  bytes = dos_input(bytes);
  std::uint64_t number = 0;
  while (!bytes.empty()) {
    ++number;
    std::string_view line = take_dos_line(bytes);
    // With no semicolon, find gives npos and substr keeps the whole line. The cut comes before the
    // split, so a name cannot hold a semicolon.
    line = trimmed(line.substr(0, line.find(';')));
    if (line.empty()) continue;
    // The first equals sign splits the line, so `exclude = A=B` names A=B.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      warn(config, number, quoted(line) + " is not a setting (key = value): left out");
      continue;
    }
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = trimmed(line.substr(equals + 1));
    if (same_word(key, "exclude")) {
      if (value.empty()) {
        warn(config, number, "exclude: no name: left out");
      } else {
        config.excluded.push_back(ExcludeLine{number, std::string(value)});
      }
    } else if (same_word(key, "periods")) {
      read_periods(config, number, value);
    } else {
      warn(config, number, "unknown key " + quoted(key) + " (exclude, periods): the line is left out");
    }
  }
  return config;
}

std::vector<Finding> board_config_findings(const BoardConfig& config) {
  std::vector<Finding> found;
  for (const ExcludeLine& exclude : config.excluded) {
    std::string text = "exclude: " + quoted(exclude.name) + ", left out of the rankings of every bulletin";
    if (exclude.name.size() > 25) text += ", compared by its first 25 characters";
    found.push_back(Finding{kBoardConfigName, exclude.line, false, std::move(text)});
  }
  if (config.periods_line != 0) {
    std::string text = "periods: ";
    if (config.month && config.year) {
      text += "month and year";
    } else if (config.month) {
      text += "month";
    } else if (config.year) {
      text += "year";
    } else {
      text += "none";
    }
    found.push_back(Finding{kBoardConfigName, config.periods_line, false, std::move(text)});
  }
  found.insert(found.end(), config.warnings.begin(), config.warnings.end());
  // Stable, so on one line what was accepted stays ahead of its warnings: `periods = month, week`
  // tells "periods: month", then that week is not a period.
  std::stable_sort(found.begin(), found.end(), [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return found;
}

}  // namespace veltrix
