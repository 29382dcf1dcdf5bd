// Settings files in the window: the editor's settings to a file and a file's settings into
// the editor. Nothing here talks to the box; Apply sends what was opened.

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>

#include "settings/settings_file.h"
#include "ui/torvik_window.h"

namespace torvik::ui {

namespace {

const QString FILE_FILTER = QStringLiteral("TORVIK 2 settings (*.json);;All files (*)");

std::filesystem::path path_of(const QString& file)
{
    return std::filesystem::path(file.toStdU16String());
}

} // namespace

void TorvikWindow::save_settings_as()
{
    if (!debounce_texts_valid(QStringLiteral("Failed to save settings:\n")))
        return;
    // As before Apply: a file of a half-read box would pass for the box's settings.
    if (!settings_complete
        && QMessageBox::question(this, QStringLiteral("Settings Not Read"),
                                 QStringLiteral("The settings stored in the TORVIK 2 could not be "
                                                "read completely, so this window may not show "
                                                "what it holds.\n\nSave the settings shown here "
                                                "anyway?"),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               != QMessageBox::Yes)
        return;
    QFileDialog dialog(this, QStringLiteral("Save Settings As"), QString(), FILE_FILTER);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("json"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    save_settings_to(dialog.selectedFiles().constFirst());
}

bool TorvikWindow::save_settings_to(const QString& path)
{
    // What Apply would write, as it stands: nothing is forced.
    const std::optional<protocol::BoxSettings> settings = settings_to_write();
    if (!settings)
        return false;
    try {
        settings::write_settings_file(path_of(path), *settings);
        return true;
    } catch (const std::exception& error) {
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Failed to save settings:\n")
                                  + QString::fromUtf8(error.what()));
        return false;
    }
}

void TorvikWindow::open_settings()
{
    QFileDialog dialog(this, QStringLiteral("Open Settings"), QString(), FILE_FILTER);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    open_settings_from(dialog.selectedFiles().constFirst());
}

bool TorvikWindow::open_settings_from(const QString& path)
{
    protocol::BoxSettings settings;
    try {
        settings = settings::read_settings_file(path_of(path));
    } catch (const std::exception& error) {
        // Every problem of an invalid file, one per line; the editor stays as it was.
        QMessageBox::critical(this, QStringLiteral("Error"),
                              QStringLiteral("Cannot open %1:\n").arg(QFileInfo(path).fileName())
                                  + QString::fromUtf8(error.what()));
        return false;
    }

    {
        loading = true;
        const auto stop_loading = qScopeGuard([this] { loading = false; });
        show_mode(settings.mode_code);
        chk_rapid->setChecked(settings.rapid_mode);
        show_debounce(settings.press_debounce_ms, settings.scroll_debounce_ms);
        for (int index = 0; index < protocol::BUTTON_COUNT; ++index)
            show_button(index, settings.buttons[static_cast<std::size_t>(index)]);
    }
    for (int index = 0; index < protocol::BUTTON_COUNT; ++index)
        update_row_tooltips(index);
    if (is_connected())
        show_connected_status(current_mode_code());
    // The editor now holds settings that the box does not: unapplied, and guarded on closing.
    has_loaded_config = true;
    dirty = true;
    settings_complete = true;
    return true;
}

} // namespace torvik::ui
