#include "ui/station/box_labels.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <QSvgRenderer>

#include "settings/settings_file.h"

namespace torvik::ui::station {

namespace {

// The settings library's label for the roll (LabelPaper::Roll62mm).
const QSizeF LABEL_SIZE_MM(62, 22);

} // namespace

QByteArray box_label(const protocol::BoxSettings& settings, const std::string& origin,
                     const std::string& serial_number)
{
    settings::LabelOptions options;
    options.paper = settings::LabelPaper::Roll62mm;
    options.serial_number = serial_number;
    return QByteArray::fromStdString(
        settings::render_sheet(settings, settings::SheetFormat::Svg, origin, options));
}

void set_label_page(QPrinter& printer)
{
    // Wider than high: given as landscape, so that no driver turns the label on its side.
    const QPageSize size(QSizeF(LABEL_SIZE_MM.height(), LABEL_SIZE_MM.width()),
                         QPageSize::Millimeter, QStringLiteral("TORVIK 2 label 62 x 22 mm"),
                         QPageSize::ExactMatch);
    printer.setPageLayout(
        QPageLayout(size, QPageLayout::Landscape, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    printer.setFullPage(true);
}

QString print_labels(QPrinter& printer, const std::vector<QByteArray>& labels)
{
    if (labels.empty())
        return QStringLiteral("No box holds the file yet: there is no label to print.");
    QPainter painter;
    if (!painter.begin(&printer))
        return printer.outputFileName().isEmpty()
                   ? QStringLiteral("The printer \"%1\" cannot be used.").arg(printer.printerName())
                   : QStringLiteral("Cannot write '%1'.").arg(printer.outputFileName());
    bool first = true;
    for (const QByteArray& label : labels) {
        if (!first && !printer.newPage())
            return QStringLiteral("The printer stopped after %1 labels.")
                .arg(&label - labels.data());
        first = false;
        QSvgRenderer renderer(label);
        if (!renderer.isValid())
            return QStringLiteral("A label could not be drawn.");
        // The page as a whole, the label's proportions kept.
        const QRectF page = printer.pageLayout().fullRectPixels(printer.resolution());
        QSizeF drawn = renderer.viewBoxF().size();
        drawn.scale(page.size(), Qt::KeepAspectRatio);
        renderer.render(&painter, QRectF(page.topLeft(), drawn));
    }
    if (!painter.end())
        return QStringLiteral("The labels could not be finished.");
    return {};
}

QString save_labels_pdf(const QString& path, const std::vector<QByteArray>& labels)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setCreator(QStringLiteral("torvik-station"));
    printer.setDocName(QStringLiteral("TORVIK 2 labels"));
    set_label_page(printer);
    QString error = print_labels(printer, labels);
    if (error.isEmpty() && !QFileInfo(path).isFile())
        error = QStringLiteral("Cannot write '%1'.").arg(path);
    return error;
}

} // namespace torvik::ui::station
