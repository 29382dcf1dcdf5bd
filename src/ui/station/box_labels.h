#pragma once
// Labels to stick on the boxes the station prepared: the settings library's SVG label (62 mm
// wide, for a label printer's roll) with each box's USB serial number, one label to a page,
// printed through Qt or saved as PDF.

#include <QByteArray>
#include <QString>

#include <string>
#include <vector>

#include "protocol/box_settings.h"

class QPrinter;

namespace torvik::ui::station {

// The label of a box holding `settings`: `origin` under the title ("From show.json"), the
// serial number beside the mode.
QByteArray box_label(const protocol::BoxSettings& settings, const std::string& origin,
                     const std::string& serial_number);

// A page as large as one label, without margins.
void set_label_page(QPrinter& printer);

// Paints each label on a page of its own. Returns an empty text, or what went wrong.
QString print_labels(QPrinter& printer, const std::vector<QByteArray>& labels);

// The labels as a PDF file at `path`, one to a page. Returns an empty text, or what went wrong.
QString save_labels_pdf(const QString& path, const std::vector<QByteArray>& labels);

} // namespace torvik::ui::station
