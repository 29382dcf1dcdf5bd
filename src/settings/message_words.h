#pragma once
// A button's message in words, shared by the descriptions and the sheets.

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/box_settings.h"

namespace torvik::settings {

// "Note On, channel 1, note 60 (C4), velocity 127", "MMC Stop": the editor's row in words,
// without the bytes; empty when no editor row encodes to exactly this message and flags.
std::optional<std::string> readable_words(const protocol::ButtonMessage& message);

// "02"
std::string flags_hex(std::uint8_t flags);

} // namespace torvik::settings
