#pragma once
// Labels to stick on the boxes the station prepared: the settings library's SVG label (62 mm
// wide) with each box's USB serial number, printed through Qt or saved as PDF: on a label
// printer's roll, one label to a page, or on A4 sheets, 30 labels to a page to cut apart, where
// the settings library's A4 sheet has them.

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "protocol/box_settings.h"
#include "settings/settings_file.h"

class QPrinter;

namespace torvik::ui::station {

// The label of a box holding `settings`: `origin` under the title ("From show.json"), the
// serial number beside the mode.
QByteArray box_label(const protocol::BoxSettings& settings, const std::string& origin,
                     const std::string& serial_number);

// The page for `paper`, without margins: as large as one label, or A4.
void set_label_page(QPrinter& printer, settings::LabelPaper paper);

// Paints the labels, each on a page of its own or 30 to an A4 page in frames to cut along.
// Returns an empty text, or what went wrong.
QString print_labels(QPrinter& printer, const std::vector<QByteArray>& labels,
                     settings::LabelPaper paper);

// The labels as a PDF file at `path`, on `paper`. Returns an empty text, or what went wrong.
QString save_labels_pdf(const QString& path, const std::vector<QByteArray>& labels,
                        settings::LabelPaper paper);

} // namespace torvik::ui::station
