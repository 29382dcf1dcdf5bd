#pragma once
// Long runs against the offscreen platform: keep its routine notes out of the log.

namespace torvik::test {

// The offscreen platform says "This plugin does not support propagateSizeHints()" for every
// message box shown; it tells nothing here. Every other message goes to Qt's handler as before.
void drop_offscreen_size_hint_notes();

} // namespace torvik::test
