#include "ui/station/box_labels.h"

#include <QFileInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPen>
#include <QPrinter>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "settings/settings_file.h"

namespace torvik::ui::station {

namespace {

// The settings library's label for the roll (LabelPaper::Roll62mm).
const QSizeF LABEL_SIZE_MM(settings::LABEL_WIDTH_MM, settings::LABEL_HEIGHT_MM);

// A <text> of the label: where its baseline starts, its size in the label's units.
struct LabelText {
    QPointF at;
    double size = 0;
    bool bold = false;
    QString anchor; // "start", "middle", "end"
    QColor fill = Qt::black;
    QString text;
};

// The label without its texts, and the texts. Qt SVG draws text into a PDF as outlines, which
// no reader can search or copy: the texts are set by the painter itself, in the label's font,
// at the label's places.
struct LabelParts {
    QByteArray graphics;
    std::vector<LabelText> texts;
};

LabelParts split_label(const QByteArray& svg)
{
    LabelParts parts;
    QXmlStreamReader reader(svg);
    QXmlStreamWriter writer(&parts.graphics);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("text")) {
            const QXmlStreamAttributes attributes = reader.attributes();
            LabelText text;
            text.at = QPointF(attributes.value(QLatin1String("x")).toDouble(),
                              attributes.value(QLatin1String("y")).toDouble());
            text.size = attributes.value(QLatin1String("font-size")).toDouble();
            text.bold = attributes.value(QLatin1String("font-weight")) == QLatin1String("bold");
            text.anchor = attributes.value(QLatin1String("text-anchor")).toString();
            if (attributes.hasAttribute(QLatin1String("fill")))
                text.fill = QColor(attributes.value(QLatin1String("fill")).toString());
            text.text = reader.readElementText(QXmlStreamReader::IncludeChildElements);
            parts.texts.push_back(std::move(text));
            continue;
        }
        writer.writeCurrentToken(reader);
    }
    return parts;
}

// Sets `text` with its baseline at its place; the painter maps the label's units.
void draw_text(QPainter& painter, const LabelText& text)
{
    // Fonts are sized in whole pixels: the text is set 100 times larger and scaled down.
    constexpr double ENLARGED = 100;
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(static_cast<int>(text.size * ENLARGED));
    font.setBold(text.bold);
    const double width = QFontMetricsF(font).horizontalAdvance(text.text);
    double x = 0;
    if (text.anchor == QLatin1String("middle"))
        x = -width / 2;
    else if (text.anchor == QLatin1String("end"))
        x = -width;
    painter.save();
    painter.translate(text.at);
    painter.scale(1 / ENLARGED, 1 / ENLARGED);
    painter.setFont(font);
    painter.setPen(text.fill);
    painter.drawText(QPointF(x, 0), text.text);
    painter.restore();
}

// Paints `label` into `target`, its proportions kept. Returns whether it could be drawn.
bool draw_label(QPainter& painter, const QByteArray& label, const QRectF& target)
{
    const LabelParts parts = split_label(label);
    QSvgRenderer renderer(parts.graphics);
    if (!renderer.isValid())
        return false;
    const QRectF view = renderer.viewBoxF();
    QSizeF drawn = view.size();
    drawn.scale(target.size(), Qt::KeepAspectRatio);
    renderer.render(&painter, QRectF(target.topLeft(), drawn));
    painter.save();
    painter.translate(target.topLeft());
    painter.scale(drawn.width() / view.width(), drawn.height() / view.height());
    painter.translate(-view.topLeft());
    for (const LabelText& text : parts.texts)
        draw_text(painter, text);
    painter.restore();
    return true;
}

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

void set_label_page(QPrinter& printer, settings::LabelPaper paper)
{
    if (paper == settings::LabelPaper::A4) {
        printer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                          QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter));
    } else {
        // Wider than high: given as landscape, so that no driver turns the label on its side.
        const QPageSize size(QSizeF(LABEL_SIZE_MM.height(), LABEL_SIZE_MM.width()),
                             QPageSize::Millimeter, QStringLiteral("TORVIK 2 label 62 x 22 mm"),
                             QPageSize::ExactMatch);
        printer.setPageLayout(QPageLayout(size, QPageLayout::Landscape, QMarginsF(0, 0, 0, 0),
                                          QPageLayout::Millimeter));
    }
    printer.setFullPage(true);
}

QString print_labels(QPrinter& printer, const std::vector<QByteArray>& labels,
                     settings::LabelPaper paper)
{
    if (labels.empty())
        return QStringLiteral("No box holds the file yet: there is no label to print.");
    QPainter painter;
    if (!painter.begin(&printer))
        return printer.outputFileName().isEmpty()
                   ? QStringLiteral("The printer \"%1\" cannot be used.").arg(printer.printerName())
                   : QStringLiteral("Cannot write '%1'.").arg(printer.outputFileName());
    const bool sheet = paper == settings::LabelPaper::A4;
    const std::vector<settings::LabelPlace> places = settings::a4_label_places();
    const QRectF page = printer.pageLayout().fullRectPixels(printer.resolution());
    const double pixels_per_mm = printer.resolution() / 25.4;
    const std::size_t per_page = sheet ? places.size() : 1;
    for (std::size_t index = 0; index < labels.size(); ++index) {
        if (index > 0 && index % per_page == 0 && !printer.newPage())
            return QStringLiteral("The printer stopped after %1 labels.").arg(index);
        QRectF target = page;
        if (sheet) {
            const settings::LabelPlace& place = places[index % per_page];
            target = QRectF(page.topLeft() + QPointF(place.x, place.y) * pixels_per_mm,
                            LABEL_SIZE_MM * pixels_per_mm);
        }
        if (!draw_label(painter, labels[index], target))
            return QStringLiteral("A label could not be drawn.");
        if (sheet) {
            // A dashed frame to cut along, as on the settings library's sheet.
            QPen cut(QColor(0x88, 0x88, 0x88), 0.2 * pixels_per_mm, Qt::DashLine);
            painter.setPen(cut);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(target);
        }
    }
    if (!painter.end())
        return QStringLiteral("The labels could not be finished.");
    return {};
}

QString save_labels_pdf(const QString& path, const std::vector<QByteArray>& labels,
                        settings::LabelPaper paper)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    printer.setCreator(QStringLiteral("torvik-station"));
    printer.setDocName(QStringLiteral("TORVIK 2 labels"));
    set_label_page(printer, paper);
    QString error = print_labels(printer, labels, paper);
    if (error.isEmpty() && !QFileInfo(path).isFile())
        error = QStringLiteral("Cannot write '%1'.").arg(path);
    return error;
}

} // namespace torvik::ui::station
