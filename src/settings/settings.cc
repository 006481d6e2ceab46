#include "settings/settings.h"

#include <cstring>

#include "text/number.h"

namespace veltrix {
namespace {

template <std::size_t Capacity>
bool read_setting(TextReader& config, SettingText<Capacity>& field) {
  Line line;
  if (!config.read_line(Capacity, &line)) return false;
  std::memcpy(field.chars, line.text, line.length);
  field.length = static_cast<std::uint8_t>(line.length);
  if (line.line_end) field.chars[field.length++] = '\n';
  return true;
}

}  // namespace

SettingsResult read_settings(TextReader& config, Settings& settings) {
  SettingText<6> rows;
  if (!read_setting(config, settings.title_1) || !read_setting(config, settings.title_2) ||
      !read_setting(config, settings.local_flag) ||
      !read_setting(config, settings.bracket_limit) || !read_setting(config, rows)) {
    return SettingsResult::line_missing;
  }
  const SettingText<6>& limit = settings.bracket_limit;
  settings.bracket_limit_number =
      static_cast<std::uint16_t>(read_number(limit.chars, limit.chars + limit.length));
  auto value = static_cast<std::uint16_t>(read_number(rows.chars, rows.chars + rows.length));
  settings.rank_rows = value > 99 ? 99 : value;
  return SettingsResult::read;
}

}  // namespace veltrix
