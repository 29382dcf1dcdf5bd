#pragma once
// A button's message in words, shared by the descriptions and the sheets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/box_settings.h"
#include "settings/settings_file.h"

namespace torvik::settings {

// "Note On, channel 1, note 60 (C4), velocity 127", "MMC Stop": the editor's row in words,
// without the bytes; empty when no editor row encodes to exactly this message and flags.
std::optional<std::string> readable_words(const protocol::ButtonMessage& message);

// short_words() in the groups that a label keeps together on one line:
// {"Note On", "60", "ch 1"}, {"MMC", "Stop"}.
std::vector<std::string> short_word_groups(const protocol::ButtonMessage& message);

// The SVG label of render_sheet.
std::string render_label(const protocol::BoxSettings& settings, std::string_view origin,
                         const LabelOptions& options);

// "02"
std::string flags_hex(std::uint8_t flags);

} // namespace torvik::settings
