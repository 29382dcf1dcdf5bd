/*
 * Filters Qt's log: one exact text is dropped, the rest goes to the handler saved at installation.
 */
#include "offscreen_log.h"

#include <QString>
#include <QtGlobal>

namespace torvik::test {

namespace {

QtMessageHandler previous_handler = nullptr;

void forward_all_but_size_hint_notes(QtMsgType type, const QMessageLogContext& context,
                                     const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    previous_handler(type, context, message);
}

} // namespace

void drop_offscreen_size_hint_notes()
{
    // Call once: a second call would save the filter as its own predecessor and recurse.
    previous_handler = qInstallMessageHandler(forward_all_but_size_hint_notes);
}

} // namespace torvik::test
