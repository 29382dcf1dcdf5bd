// torvikctl's command line as the parser reads it: each row a command line and what it asks for
// (or the usage error it is), options before and after the command, "--", prefixes and clusters.

#include <QTest>

#include <string>
#include <vector>

#include "cli/command_line.h"

using namespace torvik::cli;

namespace {

using Args = std::vector<std::string>;

// Items are joined in their order with no quoting, so an item that itself held a comma would read
// as two. An empty list gives an empty text, which is why rows without ports show "ports=" with
// nothing after it.
QString joined(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list.join(QLatin1Char(','));
}

// What a command line asks for, in one comparable line, e.g.
//   "run write files=show.json ports=/dev/ttyACM0 all=0 companion=0 yes=0 output= format="
// (" paper=a4" after it where --paper is given) or "usage write: missing FILE" for a command
// line that is refused.
QString outcome_of(const Args& args)
{
    // Declared outside the try block because the code below reads it once parsing has succeeded.
    // An exception other than UsageError is not caught here and reaches QTest.
    Invocation invocation;
    try {
        invocation = parse_command_line(args);
    } catch (const UsageError& error) {
        // Both texts go to one arg() call, which fills the markers in a single pass, so a percent
        // sign in the error's text is not taken for a marker. The dash stands for an error raised
        // with no command attached, as for "--yes reset".
        return QStringLiteral("usage %1: %2")
            .arg(error.command() ? QString::fromUtf8(command_name(*error.command()).data())
                                 : QStringLiteral("-"),
                 QString::fromStdString(error.what()));
    }
    // fromUtf8() receives a bare pointer and reads up to a null character, so command_name() has
    // to give null-terminated text.
    const QString command = invocation.command
                                ? QString::fromUtf8(command_name(*invocation.command).data())
                                : QStringLiteral("-");
    // Help and version return early and leave out operands and options: "write a b --help" becomes
    // just "help write". Run leaves the switch for the full line below.
    switch (invocation.action) {
    case Invocation::Action::ShowHelp:
        return "help " + command;
    case Invocation::Action::ShowVersion:
        return QStringLiteral("version");
    case Invocation::Action::Run:
        break;
    }
    // The first arg() call fills %1 to %3 together; each later one fills the lowest markers still
    // left, so the calls must keep the order of the fields. Those later calls scan the names
    // already inserted, so rows need names without a percent sign and digit. An absent output or
    // format looks the same as an empty one, while paper and count appear just when they are set.
    return QStringLiteral("run %1 files=%2 ports=%3 all=%4 companion=%5 yes=%6 output=%7 format=%8")
               .arg(command, joined(invocation.operands), joined(invocation.ports))
               .arg(int(invocation.all_ports))
               .arg(int(invocation.allow_companion))
               .arg(int(invocation.yes))
               .arg(QString::fromStdString(invocation.output.value_or("")),
                    QString::fromStdString(invocation.format.value_or("")))
           + (invocation.paper ? " paper=" + QString::fromStdString(*invocation.paper) : "")
           + (invocation.count ? " count=" + QString::number(*invocation.count) : "");
}

// The comparison is by text, so the rest must list its fields in the order and spacing that
// outcome_of() uses.
QString run(const char* command, const QString& rest)
{
    return QStringLiteral("run ") + command + " " + rest;
}

} // namespace

// The args column needs its type known to Qt's meta-type system. The macro specialises a Qt
// template, so it stands at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Args)

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // QTest finds the rows by name: parse_data() feeds parse(), which runs once for each row.
    // Renaming one means renaming the other.
    void parse_data();
    void parse();
};

void CommandLineTest::parse_data()
{
    // Each row streams its values in the order of these columns, with matching types. A plain
    // string literal is stored as a QString, so the refusal rows need no conversion.
    QTest::addColumn<Args>("args");
    QTest::addColumn<QString>("outcome");
    const QString plain = "all=0 companion=0 yes=0 output= format=";

    // Options after the command, in every form.
    QTest::newRow("write, --port after the file")
        << Args{"write", "show.json", "--port", "/dev/ttyACM0"}
        << run("write", "files=show.json ports=/dev/ttyACM0 " + plain);
    // Three spellings give A, B and A again; the repeat is dropped and the first position kept,
    // hence "A,B".
    QTest::newRow("ports repeated and given twice")
        << Args{"verify", "f.json", "-pA", "--port=B", "--po", "A"}
        << run("verify", "files=f.json ports=A,B " + plain);
    // Unlike ports, outputs do not add up: the later b.json replaces a.json.
    QTest::newRow("-o FILE and -oFILE")
        << Args{"read", "-o", "a.json", "-ob.json"}
        << run("read", "files= ports= all=0 companion=0 yes=0 output=b.json format=");

    // Options that choose boxes before the command.
    QTest::newRow("--port before the command")
        << Args{"--port", "/dev/ttyACM0", "write", "f.json"}
        << run("write", "files=f.json ports=/dev/ttyACM0 " + plain);
    QTest::newRow("-p before, --port after") << Args{"-pA", "write", "f.json", "--port", "B"}
                                             << run("write", "files=f.json ports=A,B " + plain);
    QTest::newRow("--all before reset")
        << Args{"--all", "reset", "--yes"}
        << run("reset", "files= ports= all=1 companion=0 yes=1 output= format=");
    QTest::newRow("--all before read -o DIR")
        << Args{"--all", "read", "-o", "boxes"}
        << run("read", "files= ports= all=1 companion=0 yes=0 output=boxes format=");
    // The option is accepted before the command is known and refused once diff is read, so the
    // error names diff. An option that may not come first, such as --yes below, is refused with a
    // dash instead.
    QTest::newRow("--port before a command without it")
        << Args{"--port", "A", "diff", "a.json", "b.json"}
        << "usage diff: option '--port' does not apply to diff";
    QTest::newRow("--all before read without -o")
        << Args{"--all", "read"} << "usage read: --all saves each box in a directory: give -o DIR";
    QTest::newRow("--all with -o -")
        << Args{"read", "--all", "-o", "-"}
        << "usage read: --all saves each box in a directory: give -o DIR";
    QTest::newRow("--port before and --all after")
        << Args{"--port", "A", "verify", "f.json", "--all"}
        << "usage verify: give either --port or --all, not both";
    QTest::newRow("a command's own option before it")
        << Args{"--yes", "reset"} << "usage -: unrecognized option '--yes'";
    QTest::newRow("--port without its device before the command")
        << Args{"--port"} << "usage -: option '--port' requires an argument";
    // A is consumed as the port's device, so nothing is left to be the command.
    QTest::newRow("options but no command") << Args{"--port", "A"} << "usage -: missing command";

    // "--" ends the options wherever it stands.
    QTest::newRow("-- alone") << Args{"--"} << "usage -: missing command";
    // The first "--" ends the options, which makes the second an ordinary word in the command's
    // place.
    QTest::newRow("-- twice") << Args{"--", "--"} << "usage -: unknown command '--'";
    QTest::newRow("-- before the command")
        << Args{"--", "write", "-show.json"} << run("write", "files=-show.json ports= " + plain);
    QTest::newRow("-- after options before the command")
        << Args{"-p", "A", "--", "write", "--all"} << run("write", "files=--all ports=A " + plain);
    QTest::newRow("-- after the command")
        << Args{"write", "--", "--help"} << run("write", "files=--help ports= " + plain);
    QTest::newRow("-- at the end")
        << Args{"write", "f.json", "--"} << run("write", "files=f.json ports= " + plain);
    QTest::newRow("-- then nothing") << Args{"write", "--"} << "usage write: missing FILE";
    QTest::newRow("- is a file") << Args{"write", "-"} << run("write", "files=- ports= " + plain);

    // Help and version.
    QTest::newRow("no arguments") << Args{} << "usage -: missing command";
    QTest::newRow("--help") << Args{"--help"} << "help -";
    QTest::newRow("-h before a command") << Args{"-h", "write"} << "help write";
    QTest::newRow("help COMMAND") << Args{"help", "sheet"} << "help sheet";

    // The label's paper: it implies SVG and goes with no other format.
    const QString sheet_of_file = "files=a.json ports= all=0 companion=0 yes=0 output= ";
    QTest::newRow("sheet --paper") << Args{"sheet", "a.json", "--paper", "a4"}
                                   << run("sheet", sheet_of_file + "format=svg paper=a4");
    // Paper and format are matched without regard to case and stored in lower case: A4 becomes a4
    // and SVG becomes svg.
    QTest::newRow("sheet --paper and --format in any case")
        << Args{"sheet", "--paper=A4", "a.json", "--format", "SVG"}
        << run("sheet", sheet_of_file + "format=svg paper=a4");
    QTest::newRow("sheet --pa as --paper") << Args{"sheet", "a.json", "--pa", "62MM"}
                                           << run("sheet", sheet_of_file + "format=svg paper=62mm");
    QTest::newRow("sheet --format svg without --paper")
        << Args{"sheet", "a.json", "--format=svg"} << run("sheet", sheet_of_file + "format=svg");
    // The prefix fits two of sheet's options, so it is refused; "--pa" above is long enough to
    // settle on --paper.
    QTest::newRow("sheet --p, --port or --paper")
        << Args{"sheet", "a.json", "--p", "x"}
        << "usage sheet: option '--p' is ambiguous; possibilities: '--port' '--paper'";
    QTest::newRow("sheet --paper of no such size")
        << Args{"sheet", "a.json", "--paper", "letter"}
        << "usage sheet: --paper is 62mm or a4, not 'letter'";
    // The value md is reported by its full format name, markdown.
    QTest::newRow("sheet --paper with another format")
        << Args{"sheet", "a.json", "--paper", "a4", "--format", "md"}
        << "usage sheet: --paper is for --format svg, not markdown";
    QTest::newRow("--paper for another command")
        << Args{"read", "--paper", "a4"} << "usage read: unrecognized option '--paper'";
    QTest::newRow("COMMAND --help with errors")
        << Args{"write", "a", "b", "--help"} << "help write";
    QTest::newRow("--version") << Args{"--version"} << "version";
    QTest::newRow("--vers, a prefix") << Args{"--vers"} << "version";
    // Unlike --help, which wins over other arguments, --version must stand alone.
    QTest::newRow("--version and more")
        << Args{"--version", "ports"} << "usage -: --version takes no other argument";
    QTest::newRow("help of no command")
        << Args{"help", "flash"} << "usage -: unknown command 'flash'";

    // Refusals.
    QTest::newRow("unknown command with a control character")
        << Args{"wr\x1b[2Jite"} << "usage -: unknown command 'wr\\u001B[2Jite'";
    QTest::newRow("ambiguous prefix")
        << Args{"write", "f.json", "--al"}
        << "usage write: option '--al' is ambiguous; possibilities: '--all' '--allow-companion'";
    // Whether two names are two devices is torvikctl's to find out, on the system.
    QTest::newRow("two port names for read")
        << Args{"--port", "A", "read", "--port", "B"}
        << run("read", "files= ports=A,B all=0 companion=0 yes=0 output= format=");
    // The equals sign does supply an argument, but an empty one, so the message differs from that
    // for a --port with nothing after it.
    QTest::newRow("empty port") << Args{"write", "f.json", "--port="}
                                << "usage write: option '--port' requires a device name";
    // The station: as many boxes as it ends after, and no choice of ports (it takes each one
    // that names the box as it is plugged in).
    QTest::newRow("station --count")
        << Args{"station", "f.json", "--count=12"}
        << run("station", "files=f.json ports= all=0 companion=0 yes=0 output= format= count=12");
    // Zero lies just below the accepted range of 1 to 999999.
    QTest::newRow("station --count 0")
        << Args{"station", "f.json", "--count", "0"}
        << "usage station: --count takes a number of boxes from 1 to 999999, not '0'";
    // Not the prefix of --allow-companion that it is.
    QTest::newRow("station --all") << Args{"station", "f.json", "--all"}
                                   << "usage station: option '--all' does not apply to station";
    QTest::newRow("--all before station") << Args{"--all", "station", "f.json"}
                                          << "usage station: option '--all' does not apply to "
                                             "station";
}

// QFETCH looks the values up by column name, so its variables must be called as the columns are. A
// mismatch fails that row and the remaining rows still run.
void CommandLineTest::parse()
{
    QFETCH(Args, args);
    QFETCH(QString, outcome);
    QCOMPARE(outcome_of(args), outcome);
}

// This main creates no application object; the rows just call the parser and compare strings.
QTEST_APPLESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
