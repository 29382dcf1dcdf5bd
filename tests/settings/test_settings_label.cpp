// The SVG label of a box's settings: the short words of each message, a valid SVG 1.1 document
// whatever the names in it, every text fitting its place, and the width estimate that fitting
// relies on against the real font.

#include <QTest>

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QProcess>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <random>

#include "protocol/box_settings.h"
#include "settings/settings_file.h"

using namespace torvik::protocol;
using namespace torvik::settings;

// Lets QVariant hold a ButtonMessage, which the "message" column of the short_words table and its
// QFETCH need. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(ButtonMessage)

namespace {

// The mark by which the tests tell that a text was cut; names and words that fit must not contain
// it.
const QString ELLIPSIS = QStringLiteral("\u2026");

ButtonMessage row_message(std::string_view type, int channel, int v1, int v2,
                          std::string_view mmc = "Stop")
{
    return message_of_row({type, channel, v1, v2, mmc});
}

// What an SVG label shows, read back from its XML.
struct LabelText {
    QString title;             // <title>
    QStringList lines;         // the texts above the buttons
    QList<QStringList> cells;  // each button's name, then its lines of words
    // Filled in document order for lines and cells alike, so sizes[i] belongs to lines[i] only
    // while the header texts come before the buttons' texts. long_names_are_cut_to_fit relies on
    // that for its first three entries.
    std::vector<double> sizes; // every font size
    bool well_formed = false;
    bool has_version_and_mm = false;
};

// Sorts the texts by their anchor: a centred one belongs to a button, any other is a header line.
// Centred texts with the same x form one cell, so x values "5", "15", "5" give two cells, the
// first with two texts. Buttons stacked at one x would run together here.
LabelText read_label(const std::string& svg)
{
    LabelText label;
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    // Kept in step with label.cells: entry i is the x of cell i. The x values are compared as
    // written, not as numbers, so "5" and "5.0" would count as two cells.
    QStringList cell_x; // the x of each cell's texts, in order
    while (!xml.atEnd()) {
        // Malformed XML ends the loop too: after an error atEnd() is true, and well_formed then
        // comes out false.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Taken before readElementText(), which moves the reader on to the end tag, where the
        // element's attributes are no longer at hand.
        const QXmlStreamAttributes attributes = xml.attributes();
        if (xml.name() == u"svg")
            label.has_version_and_mm = attributes.value("version") == u"1.1"
                                       && xml.namespaceUri() == u"http://www.w3.org/2000/svg"
                                       && attributes.value("width").endsWith(u"mm")
                                       && attributes.value("height").endsWith(u"mm")
                                       && attributes.hasAttribute("viewBox");
        if (xml.name() == u"title")
            label.title = xml.readElementText();
        if (xml.name() != u"text")
            continue;
        label.sizes.push_back(attributes.value("font-size").toDouble());
        const QString x = attributes.value("x").toString();
        const bool in_cell = attributes.value("text-anchor") == u"middle";
        // By default readElementText() raises an error at a child element, so a text split into
        // nested elements would make the label count as not well formed.
        const QString content = xml.readElementText();
        if (!in_cell) {
            label.lines << content;
            continue;
        }
        qsizetype index = cell_x.indexOf(x);
        if (index < 0) {
            cell_x << x;
            label.cells << QStringList();
            index = cell_x.size() - 1;
        }
        label.cells[index] << content;
    }
    // Also false when the document stops before its root element is closed, since the reader
    // reports a premature end as an error.
    label.well_formed = !xml.hasError();
    return label;
}

// Undoes the wrapping: the cell "NEXT", "CC 7 = 100", "ch 16" gives "CC 7 = 100 ch 16", to be
// compared with short_words. That works only if lines are broken at single spaces.
QString words_of(const QStringList& cell)
{
    return cell.mid(1).join(' ');
}

// Draws from the caller's generator, so each call continues its sequence. The debounce times keep
// their defaults.
BoxSettings random_settings(std::mt19937& random)
{
    // Both bounds are included, so the index ranges below must end at the last entry, not at the
    // count.
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    BoxSettings settings;
    // Half of the draws are held to 0 to 3; from the full range alone those codes would come up
    // only 4 times in 256.
    settings.mode_code = static_cast<std::uint8_t>(pick(0, 1) != 0 ? pick(0, 3) : pick(0, 255));
    settings.rapid_mode = pick(0, 1) != 0;
    for (ButtonMessage& message : settings.buttons) {
        // About one message in four is arbitrary bytes with arbitrary flags, including a length of
        // 0, so that the label also meets messages no editor row gives.
        if (pick(0, 3) == 0) {
            message.bytes.resize(static_cast<std::size_t>(pick(0, 32)));
            for (std::uint8_t& byte : message.bytes)
                byte = static_cast<std::uint8_t>(pick(0, 255));
            message.flags = static_cast<std::uint8_t>(pick(0, 255));
        } else {
            // The order in which these pick calls run is up to the compiler, so the same seed may
            // give other messages elsewhere. The test therefore compares with short_words of the
            // same settings, not with fixed texts.
            message = row_message(MIDI_TYPES[static_cast<std::size_t>(pick(0, 7))], pick(1, 16),
                                  pick(0, 127), pick(0, 127),
                                  MMC_COMMAND_NAMES[static_cast<std::size_t>(pick(0, 8))]);
        }
    }
    return settings;
}

// xmllint and the SVG 1.1 DTD (Debian: libxml2-utils, w3c-sgml-lib) were found.
bool have_validator()
{
    return !std::string_view(XMLLINT).empty() && !std::string_view(SVG11_DTD).empty();
}

constexpr const char* NO_VALIDATOR = "no xmllint or no SVG 1.1 DTD (Debian: libxml2-utils, "
                                     "w3c-sgml-lib)";

// What the SVG 1.1 DTD finds wrong with the files: empty when every one is valid.
QString svg_problems(const QStringList& files)
{
    QProcess xmllint;
    // One run checks all the files. The DTD is given as a local file and --nonet forbids fetching
    // one; --noout leaves out the parsed document, so only the findings remain.
    xmllint.start(XMLLINT, QStringList{"--noout", "--nonet", "--dtdvalid", SVG11_DTD} + files);
    // waitForFinished() also returns false when the program could not be started, so this message
    // covers that case as well as two minutes running out.
    if (!xmllint.waitForFinished(120000))
        return "xmllint did not finish";
    const QString problems = QString::fromUtf8(xmllint.readAllStandardError());
    // The exit code means something only after a normal exit, so a crash is tested first. A
    // failure without output still gets a text, because an empty result means valid.
    if (xmllint.exitStatus() != QProcess::NormalExit || xmllint.exitCode() != 0)
        return problems.isEmpty() ? "xmllint failed" : problems.left(4000);
    return {};
}

} // namespace

// QtTest runs the private slots in the order declared and calls a slot's _data function first to
// get its rows. Each test builds its own settings, so none depends on another having run.
class SettingsLabelTest : public QObject {
    Q_OBJECT

private slots:
    void short_words_table_data();
    void short_words_table();
    void random_labels_are_valid_svg_and_hold_the_settings();
    void names_of_any_bytes_make_valid_xml_data();
    void names_of_any_bytes_make_valid_xml();
    void every_editor_message_fits_its_cell_uncut();
    void long_names_are_cut_to_fit();
    void a4_holds_a_grid_of_the_label();
    void width_estimate_is_at_least_the_fonts();
};

void SettingsLabelTest::short_words_table_data()
{
    // QFETCH finds a column by this name and needs the same type; a mismatch shows up only at run
    // time.
    QTest::addColumn<ButtonMessage>("message");
    QTest::addColumn<QString>("words");
    QTest::newRow("Note On") << row_message("Note On", 1, 60, 127) << "Note On 60 ch 1";
    QTest::newRow("Note Off") << row_message("Note Off", 16, 0, 64) << "Note Off 0 ch 16";
    QTest::newRow("Control Change")
        << row_message("Control Change", 16, 7, 100) << "CC 7 = 100 ch 16";
    QTest::newRow("Program Change") << row_message("Program Change", 2, 5, 0) << "Prog 5 ch 2";
    QTest::newRow("Aftertouch Poly")
        << row_message("Aftertouch Poly", 3, 60, 64) << "Poly AT 60=64 ch 3";
    QTest::newRow("Channel Pressure") << row_message("Channel Pressure", 4, 90, 0) << "AT 90 ch 4";
    // The 14-bit value the box sends, as the sheet names it (8192 the centre).
    QTest::newRow("Pitch Bend centre") << row_message("Pitch Bend", 1, 0, 64) << "Bend 8192 ch 1";
    QTest::newRow("Pitch Bend lowest") << row_message("Pitch Bend", 1, 0, 0) << "Bend 0 ch 1";
    // 127 + 127 * 128 = 16383, the largest 14-bit value.
    QTest::newRow("Pitch Bend highest")
        << row_message("Pitch Bend", 1, 127, 127) << "Bend 16383 ch 1";
    // Tells the two values apart: the first is the low seven bits, so 1 + 2 * 128 = 257. Swapped,
    // they would give 130.
    QTest::newRow("Pitch Bend, both values")
        << row_message("Pitch Bend", 5, 1, 2) << "Bend 257 ch 5";
    QTest::newRow("MMC Stop") << row_message("MMC", 1, 0, 0, "Stop") << "MMC Stop";
    // Only the part before the slash is shown for a command with two names.
    QTest::newRow("MMC of two names")
        << row_message("MMC", 1, 0, 0, "Punch Out / Record Exit") << "MMC Punch Out";
    QTest::newRow("no message") << ButtonMessage{} << "none";
    // Having no bytes decides, whatever the flags say.
    QTest::newRow("no message, a flag") << ButtonMessage{{}, FLAG_SENDS_NOTEOFF} << "none";
    QTest::newRow("SysEx of another maker")
        << ButtonMessage{{0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, 0}
        << "raw 9 bytes";
    QTest::newRow("one byte") << ButtonMessage{{0xF8}, 0} << "raw 1 byte";
    // These bytes are note 60 on channel 1 at velocity 127, yet without the flag they are shown as
    // raw: the flags take part in recognising a message.
    QTest::newRow("Note On without its note-off flag")
        << ButtonMessage{{0x90, 0x3C, 0x7F}, 0} << "raw 3 bytes";
}

void SettingsLabelTest::short_words_table()
{
    QFETCH(ButtonMessage, message);
    QFETCH(QString, words);
    QCOMPARE(QString::fromStdString(short_words(message)), words);
    // The label and the sheet (and the station window's summary) name one bend value.
    if (words.startsWith("Bend "))
        QVERIFY2(QString::fromStdString(describe_message(message))
                     .contains(", bend " + words.section(' ', 1, 1) + " ("),
                 describe_message(message).c_str());
}

void SettingsLabelTest::random_labels_are_valid_svg_and_hold_the_settings()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A fixed seed, so a failure can be repeated with the same build.
    std::mt19937 random(20261216);
    QStringList files;
    for (int i = 0; i < 60; ++i) {
        const BoxSettings settings = random_settings(random);
        // Even numbers go without a serial number. As every fifth label is on A4, both papers are
        // met with and without one.
        const std::string serial = i % 2 == 0 ? "" : "E66" + std::to_string(i);
        const std::string origin = "From show-" + std::to_string(i) + ".json";
        const std::string svg =
            render_sheet(settings, SheetFormat::Svg, origin,
                         {i % 5 == 0 ? LabelPaper::A4 : LabelPaper::Roll62mm, serial});
        const LabelText label = read_label(svg);
        QVERIFY(label.well_formed);
        QVERIFY(label.has_version_and_mm);
        QVERIFY(label.lines.contains(QString::fromStdString(origin)));
        QVERIFY2(
            label.lines.filter(QString::fromStdString(describe_mode(settings.mode_code))).size()
                == 1,
            qPrintable(label.lines.join('|')));
        // Checks both ways: the line is there when a serial number was given and absent when it is
        // empty.
        QCOMPARE(label.lines.contains(QString::fromStdString("S/N " + serial)), !serial.empty());
        // Holds for A4 as well, because its grid repeats one label by reference and the texts
        // occur once in the XML.
        QCOMPARE(label.cells.size(), qsizetype(BUTTON_COUNT));
        for (std::size_t b = 0; b < BUTTON_COUNT; ++b) {
            const QStringList& cell = label.cells[qsizetype(b)];
            QCOMPARE(cell.first(), QString::fromStdString(std::string(BUTTON_NAMES[b])));
            QCOMPARE(words_of(cell), QString::fromStdString(short_words(settings.buttons[b])));
        }
        const QString file = dir.filePath(QString("label-%1.svg").arg(i));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(svg));
        files << file;
    }
    // Comes after the loop so that the checks above run even where the validator is missing.
    if (!have_validator())
        QSKIP(NO_VALIDATOR);
    const QString problems = svg_problems(files);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void SettingsLabelTest::names_of_any_bytes_make_valid_xml_data()
{
    // The origin and serial are raw bytes as handed to render_sheet; shown_origin is the text
    // after the XML reader has decoded it, so markup is expected unescaped.
    QTest::addColumn<QByteArray>("origin");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<QString>("shown_origin");
    QTest::newRow("markup") << QByteArray("From <a href=\"x\">&amp;</a>'.json")
                            << QByteArray("<&\"'>") << "From <a href=\"x\">&amp;</a>'.json";
    // The newline, ESC, tab and DEL each become one U+FFFD, while the printable "[2J" after ESC
    // stays.
    QTest::newRow("control characters")
        << QByteArray("From a\nb\x1B[2J\t\x7F.json") << QByteArray("\x01\x9B")
        << "From a\uFFFDb\uFFFD[2J\uFFFD\uFFFD.json";
    // One mark for each rejected byte: six bytes, six marks, the three-byte encoded surrogate at
    // the end included.
    QTest::newRow("bytes that are not UTF-8")
        << QByteArray("From \xFF\xC0\x80\xED\xA0\x80.json") << QByteArray("\xFE\xE2\x82")
        << "From \uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD.json";
    // These are correctly encoded as UTF-8, so each three-byte character gives one mark, not
    // three.
    QTest::newRow("non-characters XML forbids")
        << QByteArray("From \xEF\xBF\xBE\xEF\xBF\xBF.json") << QByteArray("\xEF\xBF\xBF")
        << "From \uFFFD\uFFFD.json";
    // The lengths are given because QByteArray would otherwise stop at the NUL; "From a", the NUL
    // and "b.json" make 13 bytes.
    QTest::newRow("a NUL") << QByteArray("From a\0b.json", 13) << QByteArray("\0", 1)
                           << "From a\uFFFDb.json";
    QTest::newRow("beyond the BMP") << QByteArray("From \xF0\x9F\x8E\xAD.json")
                                    << QByteArray("S\xC3\xA9rie") << "From \U0001F3AD.json";
}

void SettingsLabelTest::names_of_any_bytes_make_valid_xml()
{
    QFETCH(QByteArray, origin);
    QFETCH(QByteArray, serial);
    QFETCH(QString, shown_origin);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QStringList files;
    for (const LabelPaper paper : {LabelPaper::Roll62mm, LabelPaper::A4}) {
        const std::string svg =
            render_sheet(parse_settings(R"({"format": "torvik2-settings",
            "version": 1, "midi_mode": "MSC", "rapid_mode": false, "debounce_press_ms": 250,
            "debounce_scroll_ms": 125, "buttons": {"GO": {"type": "Note On", "channel": 1,
            "value1": 60, "value2": 127}, "STOP": {"type": "MMC", "command": "Stop"},
            "NEXT": {"type": "MMC", "command": "Play"}, "LAST": {"type": "MMC", "command":
            "Rewind"}, "LOAD": {"type": "MMC", "command": "Record"}, "PAUSE": {"type": "MMC",
            "command": "Pause"}}})"),
                         SheetFormat::Svg, origin.toStdString(), {paper, serial.toStdString()});
        const LabelText label = read_label(svg);
        QVERIFY(label.well_formed);
        QCOMPARE(label.title, "TORVIK 2 label: " + shown_origin);
        QCOMPARE(label.lines.first(), shown_origin);
        // The serial number line must stay even when every character of the serial was replaced.
        QCOMPARE(label.lines.filter("S/N ").size(), 1);
        const QString file = dir.filePath(QString("label-%1.svg").arg(files.size()));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QByteArray::fromStdString(svg));
        files << file;
    }
    if (!have_validator())
        QSKIP(NO_VALIDATOR);
    const QString problems = svg_problems(files);
    QVERIFY2(problems.isEmpty(), qPrintable(problems));
}

void SettingsLabelTest::every_editor_message_fits_its_cell_uncut()
{
    // The widest values of every type, each MMC command: nothing is cut.
    std::vector<ButtonMessage> messages;
    for (const std::string_view type : MIDI_TYPES)
        for (const int value : {0, 127})
            messages.push_back(row_message(type, 16, value, value));
    for (const std::string_view name : MMC_COMMAND_NAMES)
        messages.push_back(row_message("MMC", 1, 0, 0, name));
    // A message that no editor row makes, to have the "raw" words fitted too.
    messages.push_back({{0xF0, 0x43}, 0});
    for (const ButtonMessage& message : messages) {
        BoxSettings settings;
        // The same message on every button, so it is tried in each cell.
        settings.buttons.fill(message);
        const LabelText label = read_label(render_sheet(settings, SheetFormat::Svg, "From a.json"));
        const QString words = QString::fromStdString(short_words(message));
        for (const QStringList& cell : label.cells) {
            QVERIFY2(!cell.join(' ').contains(ELLIPSIS), qPrintable(cell.join('|')));
            QCOMPARE(words_of(cell), words);
            // The button's name and at most three lines of words.
            QVERIFY2(cell.size() <= 4, qPrintable(cell.join('|')));
        }
    }
}

void SettingsLabelTest::long_names_are_cut_to_fit()
{
    BoxSettings settings;
    settings.mode_code = 200;
    const std::string origin = "From /home/stage/" + std::string(300, 'W') + "/act-2.json";
    const std::string serial(200, 'M');
    const LabelText label =
        read_label(render_sheet(settings, SheetFormat::Svg, origin, {LabelPaper::A4, serial}));
    QVERIFY(label.well_formed);
    // The title is cut in its middle: the file's name stays.
    QVERIFY2(label.lines[0].startsWith("From /home/stage/W")
                 && label.lines[0].endsWith("/act-2.json") && label.lines[0].contains(ELLIPSIS),
             qPrintable(label.lines[0]));
    QVERIFY2(label.lines[1].startsWith("mode 200 (no name"), qPrintable(label.lines[1]));
    QVERIFY2(label.lines[2].startsWith("S/N MMM") && label.lines[2].endsWith(ELLIPSIS),
             qPrintable(label.lines[2]));
    // Within the label's printable width (62 mm less 2 mm each side), by the estimate; the mode
    // and the serial number share one line with 2 mm between them.
    const double width = 58;
    // The estimate is for a font size of 1, so multiplying by the size in mm gives mm: an estimate
    // of 20 at size 2.5 is 50 mm. The second argument must match the weight the text is drawn in.
    const double title_width =
        estimated_text_width(label.lines[0].toStdString(), true) * label.sizes[0];
    QVERIFY2(title_width <= width, qPrintable(QString::number(title_width)));
    const double line_width =
        estimated_text_width(label.lines[1].toStdString(), false) * label.sizes[1]
        + estimated_text_width(label.lines[2].toStdString(), true) * label.sizes[2];
    QVERIFY2(line_width <= width - 2, qPrintable(QString::number(line_width)));
    for (const double size : label.sizes)
        QVERIFY2(size >= 1.9, qPrintable(QString::number(size))); // 5.4 pt at least
}

void SettingsLabelTest::a4_holds_a_grid_of_the_label()
{
    const std::string svg =
        render_sheet(BoxSettings{}, SheetFormat::Svg, "From show.json", {LabelPaper::A4, {}});
    // The viewBox equals the page in millimetres, so one user unit is 1 mm and the frame numbers
    // below can be read as mm.
    QVERIFY(svg.find("width=\"210mm\" height=\"297mm\" viewBox=\"0 0 210 297\"")
            != std::string::npos);
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    int uses = 0;
    QList<QRectF> frames;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto number = [&](const char* name) {
            return xml.attributes().value(name).toDouble();
        };
        if (xml.name() == u"use") {
            ++uses;
            QCOMPARE(xml.attributes().value("http://www.w3.org/1999/xlink", "href"), u"#label");
        }
        // A frame is told from other rectangles by having no fill attribute of its own.
        if (xml.name() == u"rect" && xml.attributes().value("fill").isEmpty())
            frames << QRectF(number("x"), number("y"), number("width"), number("height"));
    }
    QVERIFY(!xml.hasError());
    // Only three labels 62 mm wide fit across the 200 mm allowed below, so 30 need ten rows, 220
    // mm high without gaps.
    QCOMPARE(uses, 30);
    QCOMPARE(frames.size(), 30);
    // On the page with a margin a printer can print, apart from each other.
    for (qsizetype i = 0; i < frames.size(); ++i) {
        // Leaves 5 mm on every side of the 210 by 297 mm page.
        QVERIFY(QRectF(5, 5, 200, 287).contains(frames[i]));
        QCOMPARE(frames[i].size(), QSizeF(62, 22));
        // Each pair is tested once. One frame is grown by 1 mm on all sides, so neighbours need a
        // gap of at least 1 mm; exactly 1 mm passes, as touching edges do not intersect.
        for (qsizetype j = 0; j < i; ++j)
            QVERIFY(!frames[i].adjusted(-1, -1, 1, 1).intersects(frames[j]));
    }
}

void SettingsLabelTest::width_estimate_is_at_least_the_fonts()
{
    if (!QFontDatabase::families().contains("DejaVu Sans"))
        QSKIP("no DejaVu Sans (Debian: fonts-dejavu-core)");
    for (const bool bold : {false, true}) {
        QFont font("DejaVu Sans");
        // At 1000 pixels to the em, the font's advance compares directly with the estimate times
        // 1000, and rounding hardly counts.
        font.setPixelSize(1000);
        font.setBold(bold);
        const QFontMetricsF metrics(font);
        // Every printable ASCII character by itself, so a single low entry can't hide behind a
        // generous one. A low estimate would let a fitted text overrun its place.
        for (char c = ' '; c <= '~'; ++c) {
            const double estimate = estimated_text_width(std::string(1, c), bold) * 1000;
            const double real = metrics.horizontalAdvance(QChar(c));
            QVERIFY2(real <= estimate, qPrintable(QString("'%1'%2: %3 > %4")
                                                      .arg(c)
                                                      .arg(bold ? " bold" : "")
                                                      .arg(real)
                                                      .arg(estimate)));
        }
        // Characters of several UTF-8 bytes, among them the ellipsis of a cut and the mark that
        // replaces bad bytes; the estimate has to cover the whole character.
        for (const char* text : {"\u2026", "\u00B7", "\uFFFD", "\u00C9", "\u0152"}) {
            const double estimate = estimated_text_width(text, bold) * 1000;
            QVERIFY(metrics.horizontalAdvance(QString::fromUtf8(text)) <= estimate);
        }
    }
}

// Creates the application object that the font classes need. The .moc include after it is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SettingsLabelTest)
#include "test_settings_label.moc"
