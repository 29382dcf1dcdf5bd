#pragma once
// Names in messages: the boxes' words and torvikctl's own carry text from a file, a device or
// the system, which a terminal would act on rather than show.

#include <string>
#include <string_view>

#include "settings/utf8.h"

namespace torvik::station {

// A name (a file's, a port's) or another one-line text from outside (a system error's
// description) for a message: every control character escaped, line breaks too, so that it
// stays within its line. Escaping it again changes nothing.
inline std::string name_in_message(std::string_view name)
{
    return settings::utf8::escaped(name);
}

} // namespace torvik::station
