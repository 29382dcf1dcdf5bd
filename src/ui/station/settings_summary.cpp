/*
 * Shows box settings as a grid of labels that is built once and only has its texts replaced later.
 * The wording comes from the settings library's sheet: show_settings() copies its entries into the
 * labels by position. clear() goes through the same path with default settings and then blanks the
 * values, so the names stay in place. lines() reads the texts back from the labels, so it reports
 * what is on screen and not what was passed in.
 */
#include "ui/station/settings_summary.h"

#include <QGridLayout>
#include <QLabel>

#include "protocol/midi_tables.h"
#include "settings/settings_file.h"
#include "ui/qt_text.h"

namespace torvik::ui::station {

namespace {

QLabel* value_label(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

} // namespace

SettingsSummary::SettingsSummary(QWidget* parent)
    : QGroupBox(QStringLiteral("What each box gets"), parent)
{
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(3);
    // The four settings on the left, the six buttons on the right.
    for (std::size_t i = 0; i < values_.size(); ++i) {
        names_[i] = new QLabel(this);
        values_[i] = value_label(this);
        grid->addWidget(names_[i], static_cast<int>(i), 0);
        grid->addWidget(values_[i], static_cast<int>(i), 1);
    }
    note_ = new QLabel(this);
    note_->setWordWrap(true);
    note_->setStyleSheet(QStringLiteral("color: #555;"));
    // Below the four settings, over rows 4 and 5 and both left columns: with six buttons on the
    // right, the note needs no row of its own.
    grid->addWidget(note_, static_cast<int>(values_.size()), 0, 2, 2, Qt::AlignTop);
    grid->setColumnMinimumWidth(2, 16);
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        const int row = static_cast<int>(i);
        auto* name = new QLabel(
            QStringLiteral("<b>%1</b>").arg(to_qstring(protocol::BUTTON_NAMES[i])), this);
        messages_[i] = value_label(this);
        bytes_[i] = value_label(this);
        bytes_[i]->setStyleSheet(QStringLiteral("color: #555; font-family: monospace;"));
        grid->addWidget(name, row, 3);
        grid->addWidget(messages_[i], row, 4);
        grid->addWidget(bytes_[i], row, 5);
    }
    grid->setColumnStretch(4, 1);
    // Comes last, because it writes into every label made above.
    clear();
}

void SettingsSummary::show_settings(const protocol::BoxSettings& settings)
{
    const settings::SettingsSheet sheet = settings::settings_sheet(settings, {});
    // The number of labels is fixed, the length of the sheet's list is not: the shorter one ends
    // the loop, so neither is read past its end.
    for (std::size_t i = 0; i < values_.size() && i < sheet.settings.size(); ++i) {
        names_[i]->setText(to_qstring(sheet.settings[i].label) + QLatin1Char(':'));
        values_[i]->setText(to_qstring(sheet.settings[i].value));
    }
    note_->setText(to_qstring(sheet.note));
    for (std::size_t i = 0; i < messages_.size() && i < sheet.buttons.size(); ++i) {
        messages_[i]->setText(to_qstring(sheet.buttons[i].message));
        bytes_[i]->setText(to_qstring(sheet.buttons[i].bytes));
    }
    setEnabled(true);
}

void SettingsSummary::clear()
{
    // The same labels as a sheet, without values: the window's layout stays put.
    show_settings(protocol::BoxSettings{});
    for (QLabel* value : values_)
        value->setText(QStringLiteral("–"));
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        messages_[i]->setText(QStringLiteral("–"));
        bytes_[i]->clear();
    }
    note_->setText(QStringLiteral("Open a settings file to see what it sets."));
    // After show_settings(), which enables the group.
    setEnabled(false);
}

QStringList SettingsSummary::lines() const
{
    QStringList lines;
    for (std::size_t i = 0; i < values_.size(); ++i)
        lines << names_[i]->text() + QLatin1Char(' ') + values_[i]->text();
    if (!note_->text().isEmpty())
        lines << note_->text();
    for (std::size_t i = 0; i < messages_.size(); ++i) {
        QString line =
            to_qstring(protocol::BUTTON_NAMES[i]) + QStringLiteral(": ") + messages_[i]->text();
        // Without bytes the brackets are left out: after clear() a button's line is its name, a
        // colon and a dash.
        if (!bytes_[i]->text().isEmpty())
            line += QStringLiteral(" (") + bytes_[i]->text() + QLatin1Char(')');
        lines << line;
    }
    return lines;
}

} // namespace torvik::ui::station
