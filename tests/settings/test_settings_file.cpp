// Settings files: the example and random settings round trips, every kind of problem a
// hand-edited file can have, the words for differences and sheets, and the atomic write.

#include <QTest>

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "protocol/box_settings.h"
#include "settings/settings_file.h"
#include "settings/text_file.h"

using namespace torvik::protocol;
using namespace torvik::settings;

namespace {

// Read in binary mode so that the bytes stay as they are on disk; the round trip compares the
// whole text. A file that cannot be opened gives an empty text, on which example_with stops the
// run.
std::string example_text()
{
    std::ifstream in(SETTINGS_EXAMPLE_FILE, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The example with one piece of its text replaced; the piece must be there exactly once.
std::string example_with(const std::string& from, const std::string& to)
{
    std::string text = example_text();
    const auto at = text.find(from);
    // The second search starts one character after the first hit. Text that is missing or
    // ambiguous ends the program at once, so a row that no longer fits the example cannot pass by
    // testing an unchanged file.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        qFatal("the example does not hold \"%s\" exactly once", from.c_str());
    return text.replace(at, from.size(), to);
}

// An empty list means that the text was accepted. Exceptions of other types are not caught here
// and fail the test that called.
std::vector<std::string> problems_of(std::string_view text)
{
    try {
        parse_settings(text);
    } catch (const InvalidSettingsFile& error) {
        return error.problems();
    }
    return {};
}

// QCOMPARE on two string lists names the first entry that differs and prints both sides.
QStringList as_list(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

// Pairs of hex digits split at spaces. Empty parts are skipped, so an empty text is a message
// without bytes.
Bytes hex(const char* text)
{
    Bytes out;
    for (const QByteArray& part : QByteArray(text).split(' '))
        if (!part.isEmpty())
            out.push_back(static_cast<std::uint8_t>(part.toUInt(nullptr, 16)));
    return out;
}

BoxSettings example_settings()
{
    return parse_settings(example_text());
}

// Takes the generator by reference, so each call goes on in its sequence and gives other settings.
// The results cover both written forms of a message, the readable one and the stored one.
BoxSettings random_settings(std::mt19937& random)
{
    // Both ends are included.
    const auto pick = [&](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    BoxSettings settings;
    // Mostly named modes, but any byte the box may report.
    settings.mode_code = static_cast<std::uint8_t>(pick(0, 1) != 0 ? pick(0, 3) : pick(0, 255));
    settings.rapid_mode = pick(0, 1) != 0;
    settings.press_debounce_ms = static_cast<std::uint16_t>(pick(0, 65535));
    settings.scroll_debounce_ms = static_cast<std::uint16_t>(pick(0, 65535));
    for (ButtonMessage& message : settings.buttons) {
        // Three kinds, equally likely: 0 is a message made from a row, 1 is random bytes with
        // random flags, 2 is a message from a row with one place changed.
        const int kind = pick(0, 2);
        if (kind == 0 || kind == 2) {
            // The indexes cover the eight message types and the nine MMC commands. A row takes
            // values for fields its type does not use, and message_of_row has to cope with them.
            const RowValues row{MIDI_TYPES[static_cast<std::size_t>(pick(0, 7))], pick(1, 16),
                                pick(0, 127), pick(0, 127),
                                MMC_COMMAND_NAMES[static_cast<std::size_t>(pick(0, 8))]};
            message = message_of_row(row);
            // One changed byte or flag usually leaves no row that encodes to the message.
            if (kind == 2) {
                // One more place than there are bytes: the last one stands for the flags. For a
                // message of three bytes, 0 to 2 change a byte and 3 changes the flags.
                const auto at = static_cast<std::size_t>(pick(0, int(message.bytes.size())));
                if (at == message.bytes.size())
                    message.flags = static_cast<std::uint8_t>(pick(0, 255));
                else
                    message.bytes[at] = static_cast<std::uint8_t>(pick(0, 255));
            }
        } else {
            // From no message at all to the 32 bytes a button can hold, both included.
            message.bytes.resize(static_cast<std::size_t>(pick(0, 32)));
            for (std::uint8_t& byte : message.bytes)
                byte = static_cast<std::uint8_t>(pick(0, 255));
            message.flags = static_cast<std::uint8_t>(pick(0, 255));
        }
    }
    return settings;
}

// A FullConfig payload as a box may send it: 212 bytes or more, every byte random, with mode
// codes, Rapid Mode bytes and message counts drawn so that the named and the odd values
// (a count over 32, a Rapid Mode byte of 7) all come up often.
Bytes random_full_config(std::mt19937& random)
{
    // Returns a byte, so the results can be stored in the payload without a cast.
    const auto pick = [&](int low, int high) {
        return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(low, high)(random));
    };
    // 212 to 255 bytes: from the exact size of the record to the longest payload whose length fits
    // in one byte.
    Bytes payload(FullConfig::SIZE + pick(0, 43));
    for (std::uint8_t& byte : payload)
        byte = pick(0, 255);
    payload[1] = pick(0, 1) != 0 ? pick(0, 3) : pick(0, 255);
    // One time in three any byte, else 0 or 1. The settings keep just on or off, so a byte of 7
    // tests that it is saved as on.
    payload[2] = pick(0, 2) == 0 ? pick(0, 255) : pick(0, 1);
    // The first byte of a block is its message count. One time in four it may be anything,
    // including a count larger than the block has room for.
    for (std::size_t block = 0; block < BUTTON_COUNT; ++block)
        payload[FullConfig::FIRST_BLOCK + block * CommandBlock::SIZE] =
            pick(0, 3) == 0 ? pick(0, 255) : pick(0, 32);
    return payload;
}

// A scratch directory, removed with everything in it.
class ScratchDirectory {
public:
    // QDir::tempPath follows TMPDIR, which is how a run can be moved to a file system with the
    // features a test needs.
    ScratchDirectory() : path_(QDir::tempPath().toStdString())
    {
        // mkdtemp writes the name it chose over the X's, so it needs a string of its own to
        // change. It makes the directory with mode 0700, and tests that act as another user must
        // open it up first.
        std::string pattern = (path_ / "torvik-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            qFatal("cannot make a scratch directory in %s", pattern.c_str());
        path_ = pattern;
    }
    // A copy would remove the same directory a second time, or while the other object still uses
    // it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory()
    {
        // A destructor must not throw, so errors in clearing up are dropped.
        std::error_code ignored;
        // One test takes the write permission away from the directory. Without giving it back, the
        // entries could not be removed.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(path_, ignored);
    }

    const std::filesystem::path& path() const { return path_; }
    // Hidden names are included, so a temporary file left behind by a write shows up whatever it
    // is called. Sorted, because a directory is listed in no fixed order.
    QStringList entries() const
    {
        QStringList names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names << QString::fromStdString(entry.path().filename().string());
        names.sort();
        return names;
    }

private:
    std::filesystem::path path_;
};

// On a FIFO this returns once the writer has closed its end; the FIFO tests use it that way. A
// file that cannot be opened reads as empty.
std::string file_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FileStatus {
    uid_t owner = 0;
    gid_t group = 0;
    // Permission bits with set-user-ID, set-group-ID and sticky, without the file type.
    mode_t mode = 0;
    // Tells a file written in place, where the number stays, from one replaced by a new file,
    // where it changes.
    ino_t inode = 0;
    nlink_t links = 0;
};

FileStatus status_of(const std::filesystem::path& file)
{
    struct stat status {};
    // stat follows symbolic links, so for a link this describes its target.
    if (::stat(file.c_str(), &status) != 0)
        qFatal("cannot stat %s", file.c_str());
    return {status.st_uid, status.st_gid, status.st_mode & 07777, status.st_ino, status.st_nlink};
}

// Runs `work` in a child process as the user `uid` with the group `gid` and the other groups
// `groups`, and returns what it returned: empty for success, else what went wrong.
QString as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                const std::function<std::string()>& work)
{
    // The child sends its result as text through this pipe, since an exit status has room for no
    // more than a small number.
    int ends[2];
    if (::pipe(ends) != 0)
        qFatal("cannot make a pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        // The order matters: once the user ID is given up, the process may no longer change its
        // groups. Setting the real, effective and saved IDs together leaves no way back to root.
        // `work` runs only if all three steps succeed.
        const std::string said = ::setgroups(groups.size(), groups.data()) != 0
                                         || ::setresgid(gid, gid, gid) != 0
                                         || ::setresuid(uid, uid, uid) != 0
                                     ? std::string("cannot become the user")
                                     : work();
        // After this the child leaves with _exit, which runs no destructors and no exit handlers.
        // An ordinary exit could act a second time on what belongs to the parent, such as the
        // test's output.
        const bool told = ::write(ends[1], said.data(), said.size()) == ssize_t(said.size());
        ::_exit(told ? 0 : 1);
    }
    ::close(ends[1]);
    // The parent has closed its own copy of the writing end by now; while that was open, the loop
    // below would never see the end of the text.
    std::string said;
    char buffer[4096];
    // Reads until the child has closed the pipe, and waits for it only afterwards. In the opposite
    // order a long text could fill the pipe, and each process would wait for the other.
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash, an exception that ended the child or a text sent incompletely must not look like
    // the empty text of a success.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromStdString(said)
                                                         : QString("the child ended abnormally");
}

std::string may_write(const std::filesystem::path& file)
{
    // Opened for writing but neither created nor cut, so the question of permission is put to the
    // system without touching the contents.
    const int fd = ::open(file.c_str(), O_RDWR);
    if (fd < 0)
        return "cannot open " + file.string() + " for writing: " + std::strerror(errno);
    ::close(fd);
    return {};
}

// A POSIX ACL as the kernel keeps it in system.posix_acl_access and system.posix_acl_default:
// the mode's three entries, and the named user `user` with read and write (mask rw).
std::string acl_with_user(uid_t user, int owner_permissions)
{
    std::string acl;
    // Low byte first, whatever the machine's own order: user 4242 is 0x1092 and becomes 92 10 00
    // 00.
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int byte = 0; byte < bytes; ++byte)
            acl += static_cast<char>((value >> (8 * byte)) & 0xFF);
    };
    // Eight bytes an entry: tag, permissions and ID. With the version in front, the five entries
    // below make 4 + 5 * 8 = 44 bytes.
    const auto entry = [&](std::uint16_t tag, std::uint16_t permissions, std::uint32_t id) {
        put(tag, 2);
        put(permissions, 2);
        put(id, 4);
    };
    // Fills the ID field of entries that name no one; the named user alone has an ID of its own.
    constexpr std::uint32_t NO_ID = 0xFFFFFFFF;
    put(2, 4);                                                         // the format's version
    entry(0x01, static_cast<std::uint16_t>(owner_permissions), NO_ID); // the owner
    entry(0x02, 6, user);                                              // the named user
    entry(0x04, 0, NO_ID);                                             // the group
    entry(0x10, 6, NO_ID);                                             // the mask
    entry(0x20, 0, NO_ID);                                             // others
    // The entries stand in rising order of their tags, and the text read back from a file is
    // compared with this one byte for byte.
    return acl;
}

std::string attribute(const std::filesystem::path& file, const char* name)
{
    // Ample for the short values used here. A missing attribute, any other error and an empty
    // value all come back as an empty string.
    char value[4096];
    const ssize_t size = ::getxattr(file.c_str(), name, value, sizeof value);
    return size < 0 ? std::string() : std::string(value, static_cast<std::size_t>(size));
}

// Empty for a write that succeeded, else the text of the error. `sync` is called in place of the
// real flush to disk, which lets a test count the calls, make them fail or change the directory at
// that moment.
QString write_error(const std::filesystem::path& file, const BoxSettings& settings,
                    const DiskSync& sync = sync_to_disk)
{
    try {
        write_settings_file(file, settings, sync);
    } catch (const SettingsFileError& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

} // namespace

// Qt Test runs these slots in the order declared and feeds a slot from the rows of the one named
// like it plus _data. Each test that touches the disk makes its own ScratchDirectory, so none
// depends on files of another.
class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void example_reads_and_writes_back_the_same_text();
    void random_settings_round_trip_byte_for_byte();
    void every_box_payload_is_saved_and_read_back_equal();
    void written_form_follows_exact_row_data();
    void written_form_follows_exact_row();
    void accepted_variants_data();
    void accepted_variants();
    void invalid_files_data();
    void invalid_files();
    void every_problem_is_reported_at_once();
    void wrong_format_or_version_is_the_only_problem();
    void syntax_errors_name_line_and_column_data();
    void syntax_errors_name_line_and_column();
    void wide_encodings_are_named_data();
    void wide_encodings_are_named();
    void oversized_text_is_refused();
    void too_many_values_are_refused();
    void reading_at_the_size_limit_takes_little_memory_data();
    void reading_at_the_size_limit_takes_little_memory();

    void note_names_data();
    void note_names();
    void message_descriptions_data();
    void message_descriptions();
    void mode_descriptions();
    void differences_box_against_file();
    void differences_between_two_files();

    void text_sheet_is_aligned();
    void markdown_sheet_is_one_table_per_part();
    void html_sheet_is_self_contained_and_escaped();

    void write_replaces_the_file_and_leaves_nothing_else();
    void failed_write_keeps_the_old_file();
    void write_errors_name_the_file_data();
    void write_errors_name_the_file();
    void read_errors_name_the_file();
    void write_follows_symbolic_links();
    void write_keeps_permission_bits();
    void write_keeps_owner_or_group_data();
    void write_keeps_owner_or_group();
    void write_keeps_attributes_and_acls();
    void hard_links_are_written_in_place_data();
    void hard_links_are_written_in_place();
    void failed_rename_is_an_error();
    void write_goes_into_devices_and_fifos();
    void failed_sync_keeps_the_old_file();
    void longest_names_are_written();
    void devices_and_directories_are_not_read();
    void fifos_are_read();
};

void SettingsFileTest::example_reads_and_writes_back_the_same_text()
{
    const std::string text = example_text();
    const BoxSettings settings = parse_settings(text);
    // These values are written out by hand, not taken from the parser, so a mistake shared by
    // reading and writing would still be found.
    QCOMPARE(settings.mode_code, std::uint8_t{2});
    QCOMPARE(settings.rapid_mode, false);
    QCOMPARE(settings.press_debounce_ms, std::uint16_t{250});
    QCOMPARE(settings.scroll_debounce_ms, std::uint16_t{125});
    const std::array<ButtonMessage, BUTTON_COUNT> expected = {{
        {hex("90 3C 7F"), FLAG_SENDS_NOTEOFF},
        {hex("F0 7F 7F 06 01 F7"), FLAG_IS_SYSEX},
        {hex("C1 05"), 0},
        {hex("E0 00 40"), 0},
        {hex("F0 43 10 4C 00 00 7E 00 F7"), 0},
        {hex("BF 07 64"), 0},
    }};
    QVERIFY(settings.buttons == expected);
    // The example must stand exactly as format_settings writes it, white space and order of keys
    // included. A change of the written form needs the same change in the example file.
    QCOMPARE(format_settings(settings), text);
}

void SettingsFileTest::random_settings_round_trip_byte_for_byte()
{
    // A fixed seed: a failing round comes again in the next run.
    std::mt19937 random(20240611);
    for (int round = 0; round < 2000; ++round) {
        const BoxSettings settings = random_settings(random);
        const std::string text = format_settings(settings);
        BoxSettings read;
        // Caught here so that the failure shows the problems together with the text that caused
        // them.
        try {
            read = parse_settings(text);
        } catch (const InvalidSettingsFile& error) {
            QFAIL(qPrintable(QString::fromStdString(std::string(error.what()) + "\n" + text)));
        }
        QVERIFY2(read == settings, text.c_str());
        // Compared as text too: one set of settings has one written form, so saving a file again
        // without changes leaves it as it was.
        QCOMPARE(format_settings(read), text);
    }
}

void SettingsFileTest::every_box_payload_is_saved_and_read_back_equal()
{
    ScratchDirectory directory;
    const auto file = directory.path() / "box.json";
    // Fixed as well, so the payload printed for a failure turns up again at the same round.
    std::mt19937 random(20261216);
    for (int round = 0; round < 3000; ++round) {
        const Bytes payload = random_full_config(random);
        const BoxSettings settings = settings_from_full_config(FullConfig(payload));
        // Printed on failure, because the settings alone would no longer show the bytes that they
        // were made from.
        const QByteArray shown = QByteArray::fromStdString(hex_bytes(payload));
        try {
            // The file's text is format_settings'; a share goes through the disk as well
            // (each write waits for its sync).
            QVERIFY2(parse_settings(format_settings(settings)) == settings, shown.constData());
            // 120 of the 3000 rounds. They write to the same path, so from the second write on an
            // existing file is replaced.
            if (round % 25 == 0) {
                write_settings_file(file, settings);
                QVERIFY2(read_settings_file(file) == settings, shown.constData());
            }
        } catch (const std::exception& error) {
            QFAIL(qPrintable(shown + "\n" + error.what()));
        }
    }
}

// A message is written in the readable form only if encoding that form gives back the same bytes
// and the same flags. In the other cases it is written as "raw" with "flags", so nothing is lost
// on saving.
void SettingsFileTest::written_form_follows_exact_row_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("written");

    QTest::newRow("Note On with its note-off flag")
        << QByteArray("93 40 64") << int{FLAG_SENDS_NOTEOFF}
        << R"({"type": "Note On", "channel": 4, "value1": 64, "value2": 100})";
    // The same bytes as above. The readable form would be encoded with the note-off flag set, and
    // reading it back would change the flags from 0 to 2.
    QTest::newRow("Note On without it")
        << QByteArray("93 40 64") << 0 << R"({"raw": "93 40 64", "flags": 0})";
    QTest::newRow("Note Off") << QByteArray("80 00 00") << 0
                              << R"({"type": "Note Off", "channel": 1, "value1": 0, "value2": 0})";
    // One data byte, so there is no "value2" to write; the parser refuses one for this type.
    QTest::newRow("Channel Pressure")
        << QByteArray("DF 7F") << 0
        << R"({"type": "Channel Pressure", "channel": 16, "value1": 127})";
    QTest::newRow("Aftertouch Poly")
        << QByteArray("A2 3C 10") << 0
        << R"({"type": "Aftertouch Poly", "channel": 3, "value1": 60, "value2": 16})";
    QTest::newRow("MMC Pause") << QByteArray("F0 7F 7F 06 09 F7") << int{FLAG_IS_SYSEX}
                               << R"({"type": "MMC", "command": "Pause"})";
    // The readable form has no place for a device number and is encoded with 7F. Written as
    // "Play", this message would go to all devices after a round trip.
    QTest::newRow("MMC to device 1") << QByteArray("F0 7F 01 06 02 F7") << int{FLAG_IS_SYSEX}
                                     << R"({"raw": "F0 7F 01 06 02 F7", "flags": 1})";
    // 0x80 is 128, outside the 0 to 127 that "value1" accepts.
    QTest::newRow("data byte above 127")
        << QByteArray("B0 80 00") << 0 << R"({"raw": "B0 80 00", "flags": 0})";
    QTest::newRow("Control Change with a fourth byte")
        << QByteArray("B0 07 64 00") << 0 << R"({"raw": "B0 07 64 00", "flags": 0})";
    // decode_block would show this as Program Change and drop the second data byte. The exact form
    // keeps it.
    QTest::newRow("Program Change with two data bytes")
        << QByteArray("C0 05 01") << 0 << R"({"raw": "C0 05 01", "flags": 0})";
    QTest::newRow("empty") << QByteArray() << 0 << R"({"raw": "", "flags": 0})";
    // The flags are kept although there is no message for them to apply to.
    QTest::newRow("empty with flags") << QByteArray() << 3 << R"({"raw": "", "flags": 3})";
}

void SettingsFileTest::written_form_follows_exact_row()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, flags);
    QFETCH(QString, written);

    BoxSettings settings = example_settings();
    // Button 2 is NEXT. It is not the last button, so its line ends with a comma, which the search
    // below includes.
    settings.buttons[2] = {hex(bytes.constData()), static_cast<std::uint8_t>(flags)};
    const std::string text = format_settings(settings);
    // Looks for the whole line with indentation, comma and line break, so extra keys after the
    // message would be noticed.
    QVERIFY2(text.find("    \"NEXT\": " + written.toStdString() + ",\n") != std::string::npos,
             text.c_str());
    QVERIFY(parse_settings(text) == settings);
}

// Files that differ from the written form and still mean something valid. Reading them takes the
// variant; writing them again gives the usual form.
void SettingsFileTest::accepted_variants_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("written"); // the line format_settings writes for the changed part

    QTest::newRow("raw in lower case")
        << R"("raw": "F0 43 10 4C 00 00 7E 00 F7")"
        << R"("raw": "f0 43 10 4c 00 00 7e 00 f7")"
        << R"(    "LOAD": {"raw": "F0 43 10 4C 00 00 7E 00 F7", "flags": 0},)";
    // Stored form is allowed for any message, but it does not survive a save when the message also
    // has a readable form.
    QTest::newRow("stored form of a readable message")
        << R"({"type": "MMC", "command": "Stop"})"
        << R"({"raw": "F0 7F 7F 06 01 F7", "flags": 1})"
        << R"(    "STOP": {"type": "MMC", "command": "Stop"},)";
    QTest::newRow("keys in another order") << R"({"type": "MMC", "command": "Stop"})"
                                           << R"({"command": "Stop", "type": "MMC"})"
                                           << R"(    "STOP": {"type": "MMC", "command": "Stop"},)";
    // Codes without a name are written as numbers. A code that has a name is refused as a number,
    // see "mode code with a name" among the invalid files.
    QTest::newRow("mode code without a name") << R"("midi_mode": "Learn Mode")"
                                              << R"("midi_mode": 255)"
                                              << R"(  "midi_mode": 255,)";
    // Judged by its value: 2.5e2 is 250 and whole, although it has a decimal point.
    QTest::newRow("whole number written with a fraction") << R"("debounce_press_ms": 250)"
                                                          << R"("debounce_press_ms": 2.5e2)"
                                                          << R"(  "debounce_press_ms": 250,)";
    QTest::newRow("negative zero") << R"("debounce_press_ms": 250)"
                                   << R"("debounce_press_ms": -0)"
                                   << R"(  "debounce_press_ms": 0,)";
    QTest::newRow("the largest time") << R"("debounce_scroll_ms": 125)"
                                      << R"("debounce_scroll_ms": 65535)"
                                      << R"(  "debounce_scroll_ms": 65535,)";
    QTest::newRow("Companion Mode with Rapid Mode")
        << "\"midi_mode\": \"Learn Mode\",\n  \"rapid_mode\": false"
        << "\"midi_mode\": \"Companion (Serial)\",\n  \"rapid_mode\": true"
        << "  \"midi_mode\": \"Companion (Serial)\",";
    // What a box holds, whatever the mode: the window can leave one so.
    QTest::newRow("Companion Mode without Rapid Mode")
        << "\"midi_mode\": \"Learn Mode\",\n  \"rapid_mode\": false"
        << "\"midi_mode\": \"Companion (Serial)\",\n  \"rapid_mode\": false"
        << "  \"rapid_mode\": false,";
    // The three bytes EF BB BF at the start are skipped on reading and are not written again.
    QTest::newRow("byte order mark") << "{\n  \"format\""
                                     << "\xEF\xBB\xBF{\n  \"format\""
                                     << R"(  "format": "torvik2-settings",)";
    QTest::newRow("escapes in a string") << R"("command": "Stop")"
                                         << R"("command": "\u0053t\u006Fp")"
                                         << R"(    "STOP": {"type": "MMC", "command": "Stop"},)";
    QTest::newRow("no white space and CR LF") << "\"format\": \"torvik2-settings\",\n"
                                              << "\"format\":\"torvik2-settings\",\r\n"
                                              << R"(  "format": "torvik2-settings",)";
}

void SettingsFileTest::accepted_variants()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, written);

    const std::string text = example_with(from.toStdString(), to.toStdString());
    // Asked for first, so that a refusal is reported with its problems instead of as an exception.
    const auto problems = problems_of(text);
    QVERIFY2(problems.empty(), qPrintable(as_list(problems).join('\n')));
    const std::string formatted = format_settings(parse_settings(text));
    // The line break after the expected line makes sure it ends there.
    QVERIFY2(formatted.find(written.toStdString() + "\n") != std::string::npos, formatted.c_str());
}

void SettingsFileTest::invalid_files_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("problems"); // one a line

    // These four repeat lines of the example word for word, as example_with looks them up. Editing
    // a button in the example means editing it here as well.
    const QString go = R"({"type": "Note On", "channel": 1, "value1": 60, "value2": 127})";
    const QString stop = R"({"type": "MMC", "command": "Stop"})";
    const QString next = R"({"type": "Program Change", "channel": 2, "value1": 5})";
    const QString load = R"({"raw": "F0 43 10 4C 00 00 7E 00 F7", "flags": 0})";

    // The top level.
    // Another JSON document is not judged key by key.
    QTest::newRow("not an object") << example_text().c_str() << "[1, 2]"
                                   << "not a TORVIK 2 settings file";
    QTest::newRow("unknown key") << R"("version": 1,)"
                                 << R"("version": 1, "colour": "red",)"
                                 << R"(top level: unknown key "colour")";
    // Without the right "format" the file is taken for something else, and this is then the single
    // problem, whatever other keys hold.
    QTest::newRow("format missing") << "\"format\": \"torvik2-settings\",\n"
                                    << ""
                                    << "not a TORVIK 2 settings file";
    QTest::newRow("package.json") << example_text().c_str()
                                  << R"({"name": "show", "version": "1.0.0", "scripts": {}})"
                                  << "not a TORVIK 2 settings file";
    QTest::newRow("midi_mode missing") << "\"midi_mode\": \"Learn Mode\",\n"
                                       << ""
                                       << "midi_mode: missing";
    QTest::newRow("debounce_press_ms missing") << "\"debounce_press_ms\": 250,\n"
                                               << ""
                                               << "debounce_press_ms: missing";
    QTest::newRow("mode name") << R"("Learn Mode")"
                               << R"("Learn")"
                               << R"(midi_mode: "Learn" is not a MIDI mode (MSC, Program Change, )"
                                  R"(Learn Mode, Companion (Serial)))";
    QTest::newRow("mode name in lower case")
        << R"("Learn Mode")"
        << R"("learn mode")"
        << R"(midi_mode: "learn mode" is not a MIDI mode (MSC, Program Change, Learn Mode, )"
           R"(Companion (Serial)))";
    // One spelling for each named mode: the number is refused and the message tells which name to
    // write.
    QTest::newRow("mode code with a name") << R"("Learn Mode")"
                                           << "2"
                                           << R"(midi_mode: 2 is Learn Mode; write "Learn Mode")";
    QTest::newRow("mode code too large") << R"("Learn Mode")"
                                         << "256"
                                         << "midi_mode: 256 is not a mode code from 0 to 255";
    // The text in the message lists both things that would be accepted here, a name or a code.
    QTest::newRow("mode of another type")
        << R"("Learn Mode")"
        << "true"
        << "midi_mode: expected a MIDI mode (MSC, Program Change, Learn Mode, Companion "
           "(Serial)) or a mode code from 0 to 255, found true";
    QTest::newRow("rapid_mode as text") << R"("rapid_mode": false)"
                                        << R"("rapid_mode": "no")"
                                        << R"(rapid_mode: expected true or false, found "no")";
    QTest::newRow("rapid_mode as a number") << R"("rapid_mode": false)"
                                            << R"("rapid_mode": 0)"
                                            << "rapid_mode: expected true or false, found 0";
    QTest::newRow("time too long") << "250"
                                   << "65536"
                                   << "debounce_press_ms: 65536 is not a time from 0 to 65535 ms";
    QTest::newRow("negative time") << "125"
                                   << "-1"
                                   << "debounce_scroll_ms: -1 is not a time from 0 to 65535 ms";
    QTest::newRow("time not whole") << "250"
                                    << "2.5"
                                    << "debounce_press_ms: 2.5 is not a whole number; expected "
                                       "a time from 0 to 65535 ms";
    QTest::newRow("time as text") << "250"
                                  << R"("250")"
                                  << R"(debounce_press_ms: expected a time from 0 to 65535 ms, )"
                                     R"(found "250")";
    // Too large for a double. It is still judged as a number out of range and shown as it was
    // typed, not as infinity.
    QTest::newRow("huge time") << "250"
                               << "1e400"
                               << "debounce_press_ms: 1e400 is not a time from 0 to 65535 ms";
    // Repeated in full in the message; a trip through a floating-point number would have rounded
    // the digits.
    QTest::newRow("time with many digits")
        << "250"
        << "123456789012345678901234567890"
        << "debounce_press_ms: 123456789012345678901234567890 is not a time from 0 to 65535 ms";
    // As a double this would become 0 and pass as a valid time. It has to be recognised as not
    // whole.
    QTest::newRow("tiny fraction") << "250"
                                   << "1e-400"
                                   << "debounce_press_ms: 1e-400 is not a whole number; "
                                      "expected a time from 0 to 65535 ms";
    QTest::newRow("null") << "250"
                          << "null"
                          << "debounce_press_ms: expected a time from 0 to 65535 ms, found null";

    // The buttons object.
    const std::string example = example_text();
    // Replaces the text from the "buttons" key to the end of the file, so the new text has to
    // bring the brace that closes the document.
    QTest::newRow("buttons not an object")
        << QString::fromStdString(example.substr(example.find("\"buttons\""))) << "\"buttons\": []}"
        << "buttons: expected the six buttons in braces { }, found a list [...]";
    // The keys are matched by exact case. GO itself is still there, so nothing is reported
    // missing.
    QTest::newRow("unknown button")
        << "\"GO\": "
        << "\"go\": 1, \"GO\": "
        << R"(buttons: unknown key "go" (the buttons are GO, STOP, NEXT, LAST, LOAD, PAUSE))";
    QTest::newRow("button missing") << "    \"STOP\": " + stop + ",\n"
                                    << ""
                                    << "buttons.STOP: missing";
    QTest::newRow("button not an object") << stop << R"("Stop")"
                                          << R"(buttons.STOP: expected a message in braces { }, )"
                                             R"(found "Stop")";
    // With none of the known keys present there is no way to tell which form was meant, so the
    // message names both instead of listing missing keys.
    QTest::newRow("empty button") << stop << "{}"
                                  << R"(buttons.STOP: expected "type" with its values, or "raw" )"
                                     R"(and "flags")";
    // A key of the stored form next to those of the readable one. The mixture is the one problem
    // reported, not the single keys.
    QTest::newRow("both forms") << stop << R"({"type": "MMC", "command": "Stop", "flags": 1})"
                                << R"(buttons.STOP: mixes the two forms of a message: either )"
                                   R"("type" with its values, or "raw" and "flags")";
    QTest::newRow("unknown key in a button")
        << stop << R"({"type": "MMC", "command": "Stop", "colour": "red"})"
        << R"(buttons.STOP: unknown key "colour")";

    // Readable messages.
    QTest::newRow("type missing") << next << R"({"channel": 2, "value1": 5})"
                                  << "buttons.NEXT.type: missing";
    QTest::newRow("unknown type")
        << next << R"({"type": "Program", "channel": 2, "value1": 5})"
        << R"(buttons.NEXT.type: "Program" is not a message type (Note On, Note Off, Control )"
           R"(Change, Program Change, Aftertouch Poly, Channel Pressure, Pitch Bend, MMC))";
    // Two problems in one button. The channel is judged although the type is unusable; "value2"
    // and "command" are not, because whether they belong here depends on the type.
    QTest::newRow("unknown type, values still judged")
        << next << R"({"type": 3, "channel": 0, "value1": 5, "value2": 1, "command": "Stop"})"
        << "buttons.NEXT.type: expected a message type (Note On, Note Off, Control Change, "
           "Program Change, Aftertouch Poly, Channel Pressure, Pitch Bend, MMC), found 3\n"
           "buttons.NEXT.channel: 0 is not a channel from 1 to 16";
    QTest::newRow("channel 17")
        << go << R"({"type": "Note On", "channel": 17, "value1": 60, "value2": 127})"
        << "buttons.GO.channel: 17 is not a channel from 1 to 16";
    QTest::newRow("channel 0")
        << go << R"({"type": "Note On", "channel": 0, "value1": 60, "value2": 127})"
        << "buttons.GO.channel: 0 is not a channel from 1 to 16";
    QTest::newRow("channel missing") << next << R"({"type": "Program Change", "value1": 5})"
                                     << "buttons.NEXT.channel: missing";
    QTest::newRow("value1 128")
        << go << R"({"type": "Note On", "channel": 1, "value1": 128, "value2": 127})"
        << "buttons.GO.value1: 128 is not a value from 0 to 127";
    QTest::newRow("value2 negative")
        << go << R"({"type": "Note On", "channel": 1, "value1": 60, "value2": -1})"
        << "buttons.GO.value2: -1 is not a value from 0 to 127";
    QTest::newRow("value2 missing") << go << R"({"type": "Note On", "channel": 1, "value1": 60})"
                                    << "buttons.GO.value2: missing";
    // The value is a valid number, but it would be dropped when the message is encoded, so the
    // file is refused rather than silently changed.
    QTest::newRow("value2 on Program Change")
        << next << R"({"type": "Program Change", "channel": 2, "value1": 5, "value2": 0})"
        << "buttons.NEXT.value2: Program Change has no value2";
    QTest::newRow("value2 on Channel Pressure")
        << next << R"({"type": "Channel Pressure", "channel": 2, "value1": 5, "value2": 0})"
        << "buttons.NEXT.value2: Channel Pressure has no value2";
    QTest::newRow("command on Note On")
        << go
        << R"({"type": "Note On", "channel": 1, "value1": 60, "value2": 127, "command": "Stop"})"
        << "buttons.GO.command: Note On has no command";
    // The counterpart for MMC, which has a command and neither channel nor values.
    QTest::newRow("channel on MMC") << stop << R"({"type": "MMC", "command": "Stop", "channel": 1})"
                                    << "buttons.STOP.channel: MMC has no channel";
    QTest::newRow("command missing") << stop << R"({"type": "MMC"})"
                                     << "buttons.STOP.command: missing";
    QTest::newRow("unknown command")
        << stop << R"({"type": "MMC", "command": "Halt"})"
        << R"(buttons.STOP.command: "Halt" is not an MMC command (Stop, Play, Deferred Play, )"
           R"(Fast Forward, Rewind, Record, Punch Out / Record Exit, Record Pause, Pause))";

    // Stored messages.
    QTest::newRow("raw missing") << load << R"({"flags": 0})"
                                 << "buttons.LOAD.raw: missing";
    QTest::newRow("flags missing") << load << R"({"raw": "F0 F7"})"
                                   << "buttons.LOAD.flags: missing";
    QTest::newRow("flags 256") << load << R"({"raw": "F0 F7", "flags": 256})"
                               << "buttons.LOAD.flags: 256 is not a flags byte from 0 to 255";
    // Shared ending of the messages below, so a new wording has to be entered in one place.
    const QString bytes =
        R"(bytes as hex pairs separated by single spaces, such as "F0 7F 7F 06 01 F7")";
    const QString not_bytes = " is not " + bytes;
    // The rows from here on show how strict the form is: two digits a byte, one space between
    // bytes, none at the end.
    QTest::newRow("half a byte") << load << R"({"raw": "F0 4", "flags": 0})"
                                 << R"(buttons.LOAD.raw: "F0 4")" + not_bytes;
    QTest::newRow("two spaces") << load << R"({"raw": "F0  F7", "flags": 0})"
                                << R"(buttons.LOAD.raw: "F0  F7")" + not_bytes;
    QTest::newRow("no spaces") << load << R"({"raw": "F0F7", "flags": 0})"
                               << R"(buttons.LOAD.raw: "F0F7")" + not_bytes;
    QTest::newRow("trailing space") << load << R"({"raw": "F0 F7 ", "flags": 0})"
                                    << R"(buttons.LOAD.raw: "F0 F7 ")" + not_bytes;
    QTest::newRow("not hex") << load << R"({"raw": "F0 G7", "flags": 0})"
                             << R"(buttons.LOAD.raw: "F0 G7")" + not_bytes;
    QTest::newRow("raw as a list")
        << load << R"({"raw": [240, 247], "flags": 0})"
        << "buttons.LOAD.raw: expected " + bytes + ", found a list [...]";
    // 32 times "00 " and a last "00" make 33 bytes, one more than the limit; the form itself is
    // correct.
    QTest::newRow("33 bytes") << load
                              << R"({"raw": ")" + QString("00 ").repeated(32)
                                     + R"(00", "flags": 0})"
                              << "buttons.LOAD.raw: 33 bytes; a button holds at most 32";
    // Of the 100 characters the message shows the first 40 and then three dots after the closing
    // quote.
    QTest::newRow("long text shown by its start")
        << load << R"({"raw": ")" + QString("x").repeated(100) + R"(", "flags": 0})"
        << R"(buttons.LOAD.raw: ")" + QString("x").repeated(40) + R"("...)" + not_bytes;
    // In the raw literal \n is an escape for the JSON parser, so the value holds a real line
    // break. Printed as it is, it would split the problem over two lines, and the callers count on
    // one line for each problem.
    QTest::newRow("line break in a value shown as an escape")
        << load << R"({"raw": "F0\nF7", "flags": 0})"
        << R"(buttons.LOAD.raw: "F0\nF7")" + not_bytes;
    // A terminal acts on ESC, DEL and CSI (U+009B, bare in JSON text) rather than showing them.
    QTest::newRow("control characters in a value shown as escapes")
        << load
        << "{\"raw\": \"\\u001B[2J\x7F\xC2\x9B"
           "31m\", \"flags\": 0}"
        << R"(buttons.LOAD.raw: "\u001B[2J\u007F\u009B31m")" + not_bytes;
    // The literal is cut after \x9B because a hex escape takes in all hex digits that follow; the
    // 2 of "2J" would otherwise become part of it. The row above is cut before "31m" for the same
    // reason.
    QTest::newRow("control characters in a key shown as escapes")
        << R"("version": 1,)"
        << "\"version\": 1, \"\xC2\x9B"
           "2J\": 0,"
        << R"(top level: unknown key "\u009B2J")";
}

void SettingsFileTest::invalid_files()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, problems);

    // Joined to one text, so a row with two problems also fixes their order.
    QCOMPARE(as_list(problems_of(example_with(from.toStdString(), to.toStdString()))).join('\n'),
             problems);
}

void SettingsFileTest::every_problem_is_reported_at_once()
{
    std::string text = example_text();
    // Has to come before the replacements below, since example_with starts again from the file and
    // would undo them.
    text = example_with("\"rapid_mode\": false,\n", "");
    // 13 is the length of the text searched for, `"channel": 16`, and 17 and 3 in the next two
    // lines are counted the same way. The text in the example must keep this spacing.
    text.replace(text.find("\"channel\": 16"), 13, "\"channel\": 17");
    text.replace(text.find("\"command\": \"Stop\""), 17, "\"command\": \"Stop\", \"colour\": 1");
    text.replace(text.find("125"), 3, "1e6");
    // The order is that of the settings and buttons, not that in which the changes were made
    // above.
    QCOMPARE(as_list(problems_of(text)),
             QStringList({"rapid_mode: missing",
                          "debounce_scroll_ms: 1e6 is not a time from 0 to 65535 ms",
                          R"(buttons.STOP: unknown key "colour")",
                          "buttons.PAUSE.channel: 17 is not a channel from 1 to 16"}));
    try {
        parse_settings(text);
    } catch (const InvalidSettingsFile& error) {
        // That the text is refused is settled by the list above; here the text of the exception is
        // compared with its list, one problem a line.
        QCOMPARE(QString(error.what()), as_list(error.problems()).join('\n'));
    }
}

void SettingsFileTest::wrong_format_or_version_is_the_only_problem()
{
    // Keys of another version are not this version's problems.
    const std::string text = example_with("\"version\": 1,\n  \"midi_mode\": \"Learn Mode\"",
                                          "\"version\": 2,\n  \"mode\": 3");
    // "mode" would be an unknown key and "midi_mode" is missing, yet neither is reported once the
    // version is wrong.
    QCOMPARE(as_list(problems_of(text)),
             QStringList{"version: 2 is not understood: this program reads version 1"});
    // The format is judged before the version: the version is a text here, and nothing is said
    // about it.
    QCOMPARE(as_list(problems_of(R"({"format": "torvik1", "version": "1"})")),
             QStringList{R"(not a TORVIK 2 settings file (its "format" is "torvik1", not )"
                         R"("torvik2-settings"))"});
}

// Syntax errors end the reading at the first one, so each row expects a single problem. Lines and
// columns count from 1.
void SettingsFileTest::syntax_errors_name_line_and_column_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");

    // A missing ',' is where the value that lacks it ends, not at the next key.
    QTest::newRow("missing comma") << QByteArray("{\n  \"format\": \"x\"\n  \"version\": 1\n}")
                                   << "line 2, column 16: expected ',' after the value";
    QTest::newRow("missing comma after an object")
        << QByteArray("{\"GO\": {\"a\": 1}\n\n  \"STOP\": 2}")
        << "line 1, column 16: expected ',' after the value";
    QTest::newRow("missing comma in a list")
        << QByteArray("[1 2]") << "line 1, column 3: expected ',' after the value";
    // A ']' begins no further key, so a missing comma is not the likely slip. The position is that
    // of the wrong character itself.
    QTest::newRow("something else after a value")
        << QByteArray("{\"a\": 1 ]") << "line 1, column 9: expected ',' or '}'";
    // The changed text is the end of the last button. The position reported is that of the brace
    // that follows the comma, on the next line.
    QTest::newRow("comma after the last key")
        << QByteArray(example_with("\"value2\": 100}\n", "\"value2\": 100},\n").c_str())
        << "line 15, column 3: remove the ',' before '}'";
    QTest::newRow("comma after the last value")
        << QByteArray("[1,\n ]") << "line 2, column 2: remove the ',' before ']'";
    QTest::newRow("line comment")
        << QByteArray(example_with("\"version\": 1,", "\"version\": 1, // one").c_str())
        << "line 3, column 17: comments are not allowed in a settings file";
    QTest::newRow("block comment")
        << QByteArray("/* show */ {}")
        << "line 1, column 1: comments are not allowed in a settings file";
    QTest::newRow("comment in place of a value")
        << QByteArray("{\"a\": /* 1 */ 2}")
        << "line 1, column 7: comments are not allowed in a settings file";
    QTest::newRow("missing colon")
        << QByteArray("{\"a\" 1}") << "line 1, column 6: expected ':' after the key";
    // JSON parsers commonly keep one of two equal keys without a word. Here the second one is an
    // error, and the position is where it begins.
    QTest::newRow("key twice") << QByteArray("{\"buttons\": {\n    \"GO\": 1,\n    \"GO\": 2}}")
                               << R"(line 3, column 5: the key "GO" appears twice)";
    QTest::newRow("file ends")
        << QByteArray("{\n  \"format\": \"x\",\n")
        << "line 3, column 1: expected a key in double quotes, but the file ends";
    QTest::newRow("empty") << QByteArray("") << "line 1, column 1: the file is empty";
    QTest::newRow("only white space")
        << QByteArray(" \n\t ") << "line 2, column 3: the file is empty";
    QTest::newRow("text after the end") << QByteArray("{}\n{}")
                                        << "line 2, column 1: expected the end of the file after "
                                           "the closing '}'";
    // Reported where the line ends, behind the 15 characters it has, not where the text began or
    // where a later quote happens to close it.
    QTest::newRow("string not closed on its line")
        << QByteArray("{\"a\": \"Note On,\n  \"b\": 1}")
        << "line 1, column 16: expected '\"' to close the text before the end of the line";
    QTest::newRow("tab inside a string")
        << QByteArray("{\"a\": \"x\ty\"}")
        << "line 1, column 9: control character U+0009 inside text; write it as an escape such "
           "as \\t or \\u0009";
    // The raw literal holds a single backslash, as someone would type a path. Column 10 is the
    // backslash, not the letter behind it.
    QTest::newRow("unknown escape")
        << QByteArray(R"({"a": "C:\dir"})")
        << R"(line 1, column 10: unknown escape; the escapes are \" \\ )"
           R"(\/ \b \f \n \r \t \uXXXX)";
    // Column 7 is the G, the first character that is not a hex digit.
    QTest::newRow("short unicode escape")
        << QByteArray(R"(["\u00G0"])") << "line 1, column 7: expected four hex digits after \\u";
    QTest::newRow("lone second half of a surrogate pair")
        << QByteArray(R"(["\uDC00"])")
        << "line 1, column 3: \\uDC00 is the second half of a surrogate pair without the first";
    // The second escape is valid by itself, but it is no second half. The position is that of the
    // first half, which cannot stand alone.
    QTest::newRow("first half without the second")
        << QByteArray(R"(["\uD83D\u0041"])")
        << "line 1, column 3: \\uD83D is the first half of a surrogate pair without the second";
    // C3 begins a character of two bytes, and the parenthesis cannot be its second byte. The
    // position and the byte shown are those of the beginning.
    QTest::newRow("invalid UTF-8")
        << QByteArray("[\"ab\xC3(\"]")
        << "line 1, column 5: the file is not valid UTF-8 here (byte C3)";
    // C0 AF would be a second spelling of "/", which UTF-8 does not allow.
    QTest::newRow("overlong UTF-8")
        << QByteArray("[\"\xC0\xAF\"]")
        << "line 1, column 3: the file is not valid UTF-8 here (byte C0)";
    // ED A0 80 would be U+D800, half of a surrogate pair; such halves have no place in UTF-8.
    QTest::newRow("UTF-8 surrogate")
        << QByteArray("[\"\xED\xA0\x80\"]")
        << "line 1, column 3: the file is not valid UTF-8 here (byte ED)";
    // The 2 is the 14th character. Counted in bytes it would be the 17th, because the umlaut takes
    // two and the euro sign three.
    QTest::newRow("columns count characters") << QByteArray("{\"n\xC3\xA4me \xE2\x82\xAC\": 1 2}")
                                              << "line 1, column 14: expected ',' or '}'";
    // Refused rather than read as 7, since a leading zero means octal in some languages. The
    // message shows the number without its zeros.
    QTest::newRow("leading zero") << QByteArray("{\"a\": 007}")
                                  << "line 1, column 7: a number does not start with 0 (write 7, "
                                     "not 07)";
    // A sign that JSON does not have. The general message is used, without a hint about quotes,
    // since this is no unquoted text.
    QTest::newRow("plus sign") << QByteArray("[+1]") << "line 1, column 2: expected a value";
    QTest::newRow("fraction without digits")
        << QByteArray("[1.]") << "line 1, column 4: expected a digit after '.'";
    QTest::newRow("exponent without digits")
        << QByteArray("[1e+]") << "line 1, column 5: expected a digit in the exponent";
    QTest::newRow("minus alone") << QByteArray("[-]")
                                 << "line 1, column 3: expected a digit after '-'";
    QTest::newRow("unquoted word")
        << QByteArray("{\"a\": Stop}")
        << "line 1, column 7: expected a value; text is written in double quotes (\"), true, "
           "false and null in lower case";
    // Capital T: the words of JSON are in lower case, and the hint says so.
    QTest::newRow("True") << QByteArray("[True]")
                          << "line 1, column 2: expected a value; text is written in double "
                             "quotes (\"), true, false and null in lower case";
    QTest::newRow("single quotes") << QByteArray("{'a': 1}")
                                   << "line 1, column 2: expected a key in double quotes; text and "
                                      "keys take double quotes (\"), not single ones";
    // E2 80 9C and E2 80 9D are the curly quotes that word processors put in; the hint names them.
    QTest::newRow("typographic quotes") << QByteArray("{\"a\": \xE2\x80\x9CStop\xE2\x80\x9D}")
                                        << "line 1, column 7: expected a value; use straight "
                                           "double quotes (\"), not typographic ones";
    // 64 open brackets are accepted and the 65th is refused at its own column, before the end of
    // the file is noticed.
    QTest::newRow("nested 65 deep") << QByteArray(65, '[')
                                    << "line 1, column 65: objects and lists are nested more than "
                                       "64 levels deep";
}

void SettingsFileTest::syntax_errors_name_line_and_column()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);

    QCOMPARE(as_list(problems_of(std::string_view(text.constData(), std::size_t(text.size())))),
             QStringList{problem});
}

void SettingsFileTest::wide_encodings_are_named_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");
    // One problem for the whole file. Without this check, such a file would fail with a syntax
    // error about a byte that its author cannot see in an editor.
    const QString utf16 = QStringLiteral("the file is UTF-16; save it as UTF-8");
    const QString utf32 = QStringLiteral("the file is UTF-32; save it as UTF-8");
    const QString example = QString::fromStdString(example_text());
    const auto with_bom = [](const QByteArray& bom, const QByteArray& text) { return bom + text; };
    // utf16() gives the units in the machine's own order, taken here as little-endian. The array's
    // size is in bytes, hence twice the number of units.
    const QByteArray le16(reinterpret_cast<const char*>(example.utf16()), example.size() * 2);
    // The same units with the two bytes of each pair swapped.
    QByteArray be16;
    for (qsizetype i = 0; i < le16.size(); i += 2)
        be16.append(le16[i + 1]).append(le16[i]);
    QByteArray le32;
    QByteArray be32;
    // One unit of 16 bits becomes one of 32 by adding two zero bytes. This is right for characters
    // that need no surrogate pair.
    for (const QChar c : example) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        le32.append(low).append(high).append('\0').append('\0');
        be32.append('\0').append('\0').append(high).append(low);
    }
    QTest::newRow("UTF-16 LE with BOM") << with_bom("\xFF\xFE", le16) << utf16;
    QTest::newRow("UTF-16 BE with BOM") << with_bom("\xFE\xFF", be16) << utf16;
    // The next rows have no byte order mark; only the places of the zero bytes around the ASCII
    // characters tell the encodings apart.
    QTest::newRow("UTF-16 LE") << le16 << utf16;
    QTest::newRow("UTF-16 BE") << be16 << utf16;
    // The length is given because the mark holds zero bytes, at which a C string would end. It
    // begins with FF FE, the mark of UTF-16, so UTF-32 has to be looked for first.
    QTest::newRow("UTF-32 LE with BOM") << with_bom(QByteArray("\xFF\xFE\0\0", 4), le32) << utf32;
    QTest::newRow("UTF-32 BE with BOM") << with_bom(QByteArray("\0\0\xFE\xFF", 4), be32) << utf32;
    QTest::newRow("UTF-32 LE") << le32 << utf32;
    QTest::newRow("UTF-32 BE") << be32 << utf32;
    // The shortest case: a brace and its zero byte, with nothing after them to compare.
    QTest::newRow("one character of UTF-16") << QByteArray("{\0", 2) << utf16;
}

void SettingsFileTest::wide_encodings_are_named()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    // The view gets its length from the array, since these texts are full of zero bytes.
    QCOMPARE(as_list(problems_of(std::string_view(text.constData(), std::size_t(text.size())))),
             QStringList{problem});
}

void SettingsFileTest::oversized_text_is_refused()
{
    // Padding that would be valid: only the size is wrong.
    std::string text = example_text();
    // White space after the opening brace is allowed in any amount. It fills the text up to
    // exactly the limit.
    text.insert(1, MAX_SETTINGS_FILE_SIZE - text.size(), ' ');
    // The limit itself is still accepted; the one space added next is what makes the text too
    // large.
    QVERIFY(problems_of(text).empty());
    text.insert(1, " ");
    QCOMPARE(as_list(problems_of(text)),
             QStringList{"the file is larger than 1 MiB, far more than a settings file can be"});
}

void SettingsFileTest::too_many_values_are_refused()
{
    // Counted from the document itself: 1 list and 9999 items are the most.
    const auto list_of = [](int items) {
        // The first item stands without a comma, so the loop begins at 1 and the list has `items`
        // values.
        std::string text = "[0";
        for (int i = 1; i < items; ++i)
            text += ",0";
        return text + "]";
    };
    // 9999 items and the list itself are 10000 values. The parser takes them, and the document
    // fails later because it is no settings object.
    QCOMPARE(as_list(problems_of(list_of(9999))), QStringList{"not a TORVIK 2 settings file"});
    // Item k stands in column 2k, after the bracket and k - 1 pairs of digit and comma. The
    // 10000th item, the first one too many, is in column 20000.
    QCOMPARE(as_list(problems_of(list_of(10000))),
             QStringList{"line 1, column 20000: more than 10000 values, far more than a settings "
                         "file holds"});
}

// Texts of MAX_SETTINGS_FILE_SIZE bytes that hold as many values as such a text can.
void SettingsFileTest::reading_at_the_size_limit_takes_little_memory_data()
{
    QTest::addColumn<QByteArray>("text");
    // Repeats `item` until one more would leave no room for `close`, then fills the rest with
    // spaces. `item` starts with a comma, which item + 1 leaves out for the first one.
    const auto filled = [](const char* open, const char* item, const char* close) {
        QByteArray text(open);
        while (text.size() + qsizetype(std::strlen(item)) + 1 < qsizetype(MAX_SETTINGS_FILE_SIZE))
            text += text.size() == qsizetype(std::strlen(open)) ? item + 1 : item;
        text += close;
        return text.leftJustified(qsizetype(MAX_SETTINGS_FILE_SIZE), ' ');
    };
    QTest::newRow("[0,0,...]") << filled("[", ",0", "]");
    QTest::newRow("[[],[],...]") << filled("[", ",[]", "]");
    // Begins as a real settings file does, so a reader that got through the text would go on to
    // judge its keys one by one.
    QByteArray keys("{\"format\": \"torvik2-settings\", \"version\": 1");
    // The 16 bytes kept free are enough for one more key, such as `, "k12345": 0` with its 13
    // characters, and for the closing brace.
    for (int i = 0; keys.size() < qsizetype(MAX_SETTINGS_FILE_SIZE) - 16; ++i)
        keys += ", \"k" + QByteArray::number(i) + "\": 0";
    QTest::newRow("unknown keys") << (keys + "}").leftJustified(qsizetype(MAX_SETTINGS_FILE_SIZE));
}

// What reading the file adds to the peak memory of a child process that reads it as the tool
// does, over reading the example. (A spawned child's peak includes this test's own memory at the
// spawn, the same for both.)
void SettingsFileTest::reading_at_the_size_limit_takes_little_memory()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer's shadow memory and quarantine are no measure of the reader's");
#endif
    QFETCH(QByteArray, text);
    // leftJustified does not cut a text that is too long, so the size is checked before anything
    // is measured.
    QCOMPARE(std::size_t(text.size()), MAX_SETTINGS_FILE_SIZE);
    ScratchDirectory directory;
    const std::string file = (directory.path() / "big.json").string();
    // The temporary stream is closed at the end of the statement, so the whole file is there
    // before the child reads it.
    std::ofstream(file, std::ios::binary).write(text.constData(), text.size());

    // Peak memory in KiB; -1 when the check did not end as `expected_status`.
    const auto peak_of_reading = [](const std::string& path, int expected_status) -> long {
        // posix_spawn wants pointers to characters that can be changed. These copies give it some
        // and live until the call is over.
        std::string program = SETTINGS_FILE_CHECK;
        std::string argument = path;
        std::vector<char*> argv{program.data(), argument.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The problems found are printed to standard output and would clutter the test's own.
        // Standard error stays connected, so a real failure can still be seen.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        // wait4 gives the usage of this one child; the total for all children would mix the two
        // measurements. A wrong exit status also counts as failure, because a child that stopped
        // early would show too small a peak.
        if (spawned != 0 || ::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status)
            || WEXITSTATUS(status) != expected_status)
            return -1;
        // Linux gives this value in KiB.
        return usage.ru_maxrss;
    };
    // The baseline: starting the program, loading its libraries and reading a small file.
    const long example = peak_of_reading(SETTINGS_EXAMPLE_FILE, 0);
    const long big = peak_of_reading(file, 1); // invalid settings, read whole
    QVERIFY(example > 0 && big > 0);
    qInfo("peak memory %ld KiB, reading the example %ld KiB", big, example);
    // At most 32 MiB on top for a file of 1 MiB. One heap object for each of some hundred thousand
    // values would soon exceed that.
    QVERIFY2(big - example < 32L * 1024, qPrintable(QString::number(big - example)));
}

// The octave is the note divided by 12, less 1: 60 / 12 - 1 gives C4. For 11 the division gives 0
// and the octave is -1, and 127 is 10 * 12 + 7, a G in octave 9.
void SettingsFileTest::note_names_data()
{
    QTest::addColumn<int>("note");
    QTest::addColumn<QString>("name");
    QTest::newRow("lowest") << 0 << "C-1";
    QTest::newRow("B below C0") << 11 << "B-1";
    QTest::newRow("C0") << 12 << "C0";
    QTest::newRow("B below middle C") << 59 << "B3";
    QTest::newRow("middle C") << 60 << "C4";
    QTest::newRow("sharp") << 61 << "C#4";
    QTest::newRow("A 440") << 69 << "A4";
    QTest::newRow("highest") << 127 << "G9";
}

void SettingsFileTest::note_names()
{
    QFETCH(int, note);
    QFETCH(QString, name);
    QCOMPARE(QString::fromStdString(note_name(note)), name);
}

void SettingsFileTest::message_descriptions_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("description");

    QTest::newRow("Note On") << QByteArray("90 3C 7F") << int{FLAG_SENDS_NOTEOFF}
                             << "Note On, channel 1, note 60 (C4), velocity 127 (90 3C 7F)";
    QTest::newRow("Note Off") << QByteArray("8F 00 40") << 0
                              << "Note Off, channel 16, note 0 (C-1), velocity 64 (8F 00 40)";
    // The words for the two values depend on the type: note and velocity, controller and value,
    // program, pressure or bend.
    QTest::newRow("Control Change")
        << QByteArray("B0 07 64") << 0
        << "Control Change, channel 1, controller 7, value 100 (B0 07 64)";
    QTest::newRow("Program Change")
        << QByteArray("C1 05") << 0 << "Program Change, channel 2, program 5 (C1 05)";
    QTest::newRow("Aftertouch Poly")
        << QByteArray("A0 7F 10") << 0
        << "Aftertouch Poly, channel 1, note 127 (G9), pressure 16 (A0 7F 10)";
    QTest::newRow("Channel Pressure")
        << QByteArray("D3 20") << 0 << "Channel Pressure, channel 4, pressure 32 (D3 20)";
    // Both data bytes make one number of 14 bits, the first one being the low half: 0 + 64 * 128 =
    // 8192, the centre.
    QTest::newRow("bend centre") << QByteArray("E0 00 40") << 0
                                 << "Pitch Bend, channel 1, bend 8192 (centre) (E0 00 40)";
    QTest::newRow("bend down") << QByteArray("E0 00 00") << 0
                               << "Pitch Bend, channel 1, bend 0 (8192 below centre) (E0 00 00)";
    // 127 + 127 * 128 = 16383. The range is not symmetric: there are 8192 steps below the centre
    // and 8191 above it.
    QTest::newRow("bend up") << QByteArray("E0 7F 7F") << 0
                             << "Pitch Bend, channel 1, bend 16383 (8191 above centre) (E0 7F 7F)";
    QTest::newRow("MMC") << QByteArray("F0 7F 7F 06 01 F7") << int{FLAG_IS_SYSEX}
                         << "MMC Stop (F0 7F 7F 06 01 F7)";
    // The flags are added, in hex, because no readable words express them here. Messages with a
    // readable form leave them out.
    QTest::newRow("stored") << QByteArray("F0 43 10 4C 00 00 7E 00 F7") << 0
                            << "a stored message the editor cannot show (F0 43 10 4C 00 00 7E 00 "
                               "F7, flags 00)";
    // Judged by the same rule as the written form: without the flag these bytes match no row
    // exactly, although they look like a Note On.
    QTest::newRow("Note On without its flag")
        << QByteArray("90 3C 7F") << 0
        << "a stored message the editor cannot show (90 3C 7F, flags 00)";
    QTest::newRow("empty") << QByteArray() << 0 << "no message";
    // Flags without a message are unusual enough to be shown; with flags of 0 the two words stand
    // alone.
    QTest::newRow("empty with flags") << QByteArray() << 2 << "no message (flags 02)";
}

void SettingsFileTest::message_descriptions()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, flags);
    QFETCH(QString, description);
    const ButtonMessage message{hex(bytes.constData()), static_cast<std::uint8_t>(flags)};
    QCOMPARE(QString::fromStdString(describe_message(message)), description);
}

void SettingsFileTest::mode_descriptions()
{
    QCOMPARE(describe_mode(0), std::string("MSC"));
    QCOMPARE(describe_mode(3), std::string("Companion (Serial)"));
    // 3 is the last code with a name.
    QCOMPARE(describe_mode(4), std::string("mode 4 (no name)"));
}

void SettingsFileTest::differences_box_against_file()
{
    const BoxSettings file = example_settings();
    // Equal settings give no lines at all, whatever the two sides are called.
    QVERIFY(differences(file, {"box", true}, file, {"file", false}).empty());

    BoxSettings box = file;
    box.mode_code = 200;
    box.rapid_mode = true;
    box.press_debounce_ms = 30;
    box.scroll_debounce_ms = 10;
    box.buttons[4] = {hex("90 3C 7F"), FLAG_SENDS_NOTEOFF};
    // With this flag the same bytes have no readable form any more, so the two sides are described
    // in different words.
    box.buttons[5].flags = 1; // the flags alone count
    const QString load = "LOAD: box sends Note On, channel 1, note 60 (C4), velocity 127 (90 3C "
                         "7F); file says a stored message the editor cannot show (F0 43 10 4C 00 "
                         "00 7E 00 F7, flags 00)";
    const QString pause = "PAUSE: box sends a stored message the editor cannot show (BF 07 64, "
                          "flags 01); file says Control Change, channel 16, controller 7, value "
                          "100 (BF 07 64)";
    // The flag next to each name chooses the verb: a box "has" settings and "sends" messages, a
    // file "says" both. Buttons that are equal on both sides, GO to LAST here, are left out.
    QCOMPARE(as_list(differences(box, {"box", true}, file, {"file", false})),
             QStringList({"MIDI mode: box has mode 200 (no name); file says Learn Mode",
                          "Rapid Mode: box has on; file says off",
                          "Press debounce: box has 30 ms; file says 250 ms",
                          "Scroll debounce: box has 10 ms; file says 125 ms", load, pause}));
}

void SettingsFileTest::differences_between_two_files()
{
    const BoxSettings a = example_settings();
    BoxSettings b = a;
    b.rapid_mode = true;
    b.buttons[0] = {hex("F0 7F 7F 06 01 F7"), FLAG_IS_SYSEX};
    // The order of the arguments is kept: the first one is named first in each line.
    QCOMPARE(as_list(differences(a, {"a.json", false}, b, {"b.json", false})),
             QStringList({"Rapid Mode: a.json says off; b.json says on",
                          "GO: a.json says Note On, channel 1, note 60 (C4), velocity 127 (90 3C "
                          "7F); b.json says MMC Stop (F0 7F 7F 06 01 F7)"}));
}

void SettingsFileTest::text_sheet_is_aligned()
{
    BoxSettings settings = example_settings();
    // An empty message for LAST, whose row then has no bytes to show.
    settings.buttons[3] = {};
    const QStringList lines =
        QString::fromStdString(render_sheet(settings, SheetFormat::Text, "From show.json"))
            .split('\n');

    QCOMPARE(lines.mid(0, 3), QStringList({"TORVIK 2 settings", "From show.json", ""}));
    QVERIFY(lines.contains("MIDI mode:        Learn Mode"));
    QVERIFY(lines.contains("Press debounce:   250 ms"));
    // The note belongs to Rapid Mode only.
    QVERIFY(!lines.contains("The box ignores both debounce times in Rapid Mode."));

    // Found by its words and not by a fixed number, so lines added above the table do not break
    // the test.
    const int header = int(lines.indexOf(QRegularExpression("^Button +Message +Bytes$")));
    QVERIFY(header >= 0);
    // The columns are taken from the header and the rows are then compared with texts padded to
    // the same places. This is what proves that they line up.
    const qsizetype message_column = lines[header].indexOf("Message");
    const qsizetype bytes_column = lines[header].indexOf("Bytes");
    // The line after the header separates it from the rows, so GO is two lines below it, LAST five
    // and LOAD six.
    QCOMPARE(lines[header + 2], QString("GO").leftJustified(message_column)
                                    + QString("Note On, channel 1, note 60 (C4), velocity 127")
                                          .leftJustified(bytes_column - message_column)
                                    + "90 3C 7F");
    // The row ends after its text: the message cell is not padded when nothing follows it.
    QCOMPARE(lines[header + 5], QString("LAST").leftJustified(message_column) + "no message");
    QCOMPARE(lines[header + 6], QString("LOAD").leftJustified(message_column)
                                    + QString("stored as is (the editor cannot show it), flags 00")
                                          .leftJustified(bytes_column - message_column)
                                    + "F0 43 10 4C 00 00 7E 00 F7");
    // From the header to PAUSE, the line between header and rows included.
    for (int row = header; row <= header + 7; ++row)
        QVERIFY2(!lines[row].endsWith(' '), qPrintable(lines[row]));

    // The note that was absent above appears now, and the debounce line says that its value is not
    // in use.
    settings.rapid_mode = true;
    const std::string rapid = render_sheet(settings, SheetFormat::Text, "box");
    QVERIFY(rapid.find("Scroll debounce:  125 ms (not used: Rapid Mode is on)\n"
                       "The box ignores both debounce times in Rapid Mode.\n")
            != std::string::npos);
}

void SettingsFileTest::markdown_sheet_is_one_table_per_part()
{
    const QString sheet = QString::fromStdString(
        render_sheet(example_settings(), SheetFormat::Markdown, "From set|list_*1*.json"));
    // The file name is free text. Its bars, underscores and asterisks are escaped, or they would
    // be taken for table cells and emphasis.
    QVERIFY(sheet.startsWith("# TORVIK 2 settings\n\nFrom set\\|list\\_\\*1\\*.json\n\n"
                             "| Setting | Value |\n|---|---|\n"));
    QVERIFY(
        sheet.contains("\n\n| Button | Message | Bytes |\n|---|---|---|\n"
                       "| GO | Note On, channel 1, note 60 (C4), velocity 127 | `90 3C 7F` |\n"));
    // Every table row has the cells of its header, with no unescaped '|' inside a cell.
    for (const QString& line : sheet.split('\n')) {
        if (!line.startsWith('|'))
            continue;
        // The pattern counts bars that have no backslash before them. A row of two cells has three
        // of them and a row of three cells has four.
        const qsizetype bars = line.count(QRegularExpression(R"((?<!\\)\|)"));
        QVERIFY2(bars == 3 || bars == 4, qPrintable(line));
    }
}

void SettingsFileTest::html_sheet_is_self_contained_and_escaped()
{
    // A file name made of markup and quotes. It has to appear on the page as text.
    const QString sheet = QString::fromStdString(render_sheet(
        example_settings(), SheetFormat::Html, "<script>alert('x')</script> & \"a\".json"));
    QVERIFY(sheet.startsWith("<!DOCTYPE html>\n"));
    QVERIFY(sheet.contains("@media print"));
    // Anything on this list could make the page load something from elsewhere or run code. "//"
    // catches addresses however they are used. Upper and lower case are treated alike, as HTML
    // does.
    for (const char* external : {"<script", "src=", "href=", "url(", "@import", "<link", "//"})
        QVERIFY2(!sheet.contains(external, Qt::CaseInsensitive), external);
    QVERIFY(sheet.contains(
        "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;a&quot;.json</p>"));
    QVERIFY(sheet.contains("<tr><td>GO</td><td>Note On, channel 1, note 60 (C4), velocity "
                           "127</td><td><code>90 3C 7F</code></td></tr>"));
    // A file name that is not UTF-8 or holds a line break still makes one valid line.
    const QString odd = QString::fromStdString(
        render_sheet(example_settings(), SheetFormat::Html, "a\nb\xFF.json"));
    // The line break and the byte FF each become U+FFFD, written EF BF BD in UTF-8. The literal is
    // cut before the b, which would otherwise be read as a digit of the hex escape.
    QVERIFY(odd.contains(QString::fromUtf8("<p>a\xEF\xBF\xBD"
                                           "b\xEF\xBF\xBD.json</p>")));
}

void SettingsFileTest::write_replaces_the_file_and_leaves_nothing_else()
{
    ScratchDirectory directory;
    const auto file = directory.path() / "show.json";
    // The temporary stream is closed at the end of the statement, so the old text is on the disk
    // before the write begins.
    std::ofstream(file) << "old text";
    const BoxSettings settings = example_settings();

    write_settings_file(file, settings);
    QCOMPARE(file_text(file), format_settings(settings));
    // A write goes through a temporary file in the same directory; this shows that none stays
    // behind.
    QCOMPARE(directory.entries(), QStringList{"show.json"});
    QVERIFY(read_settings_file(file) == settings);

    // A name without a directory is written in the current one.
    const QString previous = QDir::currentPath();
    // The current directory belongs to the whole process. It is set back right after the write,
    // before a comparison can leave the function.
    QDir::setCurrent(QString::fromStdString(directory.path().string()));
    write_settings_file("other.json", settings);
    QDir::setCurrent(previous);
    QCOMPARE(directory.entries(), QStringList({"other.json", "show.json"}));
}

void SettingsFileTest::failed_write_keeps_the_old_file()
{
    ScratchDirectory directory;
    const auto file = directory.path() / "show.json";
    std::ofstream(file) << "old text";

    // The file size limit makes the write fail half-way, as a full disk would.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // By default this signal ends the process when a file passes the limit. Ignored, it leaves the
    // write to fail with an error that can be reported.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Less than the text of the settings, so the write begins and cannot finish. The hard limit
    // stays as it was, which allows the old value to be restored.
    small.rlim_cur = 100;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const QString error = write_error(file, example_settings());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the comparisons, because a failing QCOMPARE leaves the
    // function at once and the later tests would run under the limit.
    std::signal(SIGXFSZ, previous_handler);

    QCOMPARE(error, QString::fromStdString("Cannot write '" + file.string() + "': File too large"));
    QCOMPARE(file_text(file), std::string("old text"));
    // The half-written temporary file has been removed as well.
    QCOMPARE(directory.entries(), QStringList{"show.json"});
}

void SettingsFileTest::write_errors_name_the_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("read_only");
    QTest::newRow("no such directory") << "missing/show.json"
                                       << "No such file or directory" << false;
    QTest::newRow("directory is a file") << "plain/show.json"
                                         << "Not a directory" << false;
    QTest::newRow("file is a directory") << "folder"
                                         << "Is a directory" << false;
    QTest::newRow("read-only directory") << "show.json"
                                         << "Permission denied" << true;
}

void SettingsFileTest::write_errors_name_the_file()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QFETCH(bool, read_only);
    // Permission bits do not hold root back, so the write would succeed and there would be no
    // error to compare.
    if (read_only && ::geteuid() == 0)
        QSKIP("root writes into a read-only directory");

    ScratchDirectory directory;
    std::ofstream(directory.path() / "plain") << "x";
    std::filesystem::create_directory(directory.path() / "folder");
    // ScratchDirectory gives the permission back before it removes the directory.
    if (read_only)
        std::filesystem::permissions(directory.path(), std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
    const auto file = directory.path() / name.toStdString();

    QCOMPARE(write_error(file, example_settings()),
             QString::fromStdString("Cannot write '" + file.string() + "': ") + reason);
    // Just what the test itself put there: neither the target nor a temporary file was made on the
    // way to the error.
    QCOMPARE(directory.entries(), QStringList({"folder", "plain"}));
}

void SettingsFileTest::read_errors_name_the_file()
{
    ScratchDirectory directory;
    // Gives the error's text, or an empty string if the file was read. Problems inside a file are
    // another type of exception and pass through, so they cannot be mistaken for a failure to
    // read.
    const auto read_error = [](const std::filesystem::path& file) {
        try {
            read_settings_file(file);
        } catch (const SettingsFileError& error) {
            return QString::fromStdString(error.what());
        }
        return QString();
    };
    const auto missing = directory.path() / "x.json";
    QCOMPARE(read_error(missing), QString::fromStdString("Cannot read '" + missing.string()
                                                         + "': No such file or directory"));

    // Problems in the file do not name it: the caller does.
    const auto invalid = directory.path() / "invalid.json";
    std::ofstream(invalid) << "{}";
    try {
        read_settings_file(invalid);
        // Reached when nothing was thrown; without it the test would pass although the file had
        // been accepted.
        QFAIL("an empty object was read as settings");
    } catch (const InvalidSettingsFile& error) {
        QCOMPARE(QString::fromStdString(error.problems().front()),
                 QString("not a TORVIK 2 settings file"));
    }

    const auto huge = directory.path() / "huge.json";
    std::ofstream(huge).close();
    // resize_file extends the empty file with zero bytes, in most file systems without using disk
    // space for them. The size must be what is reported, not the contents.
    std::filesystem::resize_file(huge, MAX_SETTINGS_FILE_SIZE * 3);
    try {
        read_settings_file(huge);
        QFAIL("a 3 MiB file was read");
    } catch (const InvalidSettingsFile& error) {
        QCOMPARE(
            as_list(error.problems()),
            QStringList{"the file is larger than 1 MiB, far more than a settings file can be"});
    }
}

void SettingsFileTest::write_follows_symbolic_links()
{
    ScratchDirectory directory;
    const auto target = directory.path() / "show.json";
    std::ofstream(target) << "old text";
    std::filesystem::create_directory(directory.path() / "links");
    // A relative link to a relative link: each resolved from its own directory.
    std::filesystem::create_symlink("../show.json", directory.path() / "links" / "show-link");
    // Writing goes from current.json to links/show-link and on to show.json. "../show.json" is
    // right only as seen from the links directory.
    std::filesystem::create_symlink("links/show-link", directory.path() / "current.json");
    const auto dangling = directory.path() / "new-link";
    std::filesystem::create_symlink("created.json", dangling);
    const BoxSettings settings = example_settings();

    write_settings_file(directory.path() / "current.json", settings);
    QCOMPARE(file_text(target), format_settings(settings));
    // Renaming a new file over the name given would have replaced the link by a plain file and
    // left show.json with its old text.
    QVERIFY(std::filesystem::is_symlink(directory.path() / "current.json"));
    QVERIFY(std::filesystem::is_symlink(directory.path() / "links" / "show-link"));

    // A link to nothing yet: the file is made where it points.
    write_settings_file(dangling, settings);
    QVERIFY(std::filesystem::is_symlink(dangling));
    QCOMPARE(file_text(directory.path() / "created.json"), format_settings(settings));

    const auto loop = directory.path() / "loop";
    // A link to itself. Following links has to end with an error here instead of going round for
    // ever.
    std::filesystem::create_symlink("loop", loop);
    QCOMPARE(write_error(loop, settings),
             QString::fromStdString("Cannot write '" + loop.string()
                                    + "': Too many levels of symbolic links"));
    // No temporary file in any of the three writes, and the loop is still there.
    QCOMPARE(directory.entries(), QStringList({"created.json", "current.json", "links", "loop",
                                               "new-link", "show.json"}));
}

void SettingsFileTest::write_keeps_permission_bits()
{
    ScratchDirectory directory;
    // With the type bits removed, so the result can be compared with a plain octal number.
    const auto mode_of = [](const std::filesystem::path& file) {
        struct stat status {};
        ::stat(file.c_str(), &status);
        return status.st_mode & 07777;
    };
    const auto kept = directory.path() / "private.json";
    std::ofstream(kept) << "old text";
    ::chmod(kept.c_str(), 0600);
    const auto shared = directory.path() / "shared.json";
    // Set explicitly, because the mode a new file gets depends on the umask the test was started
    // with.
    std::ofstream(shared) << "old text";
    ::chmod(shared.c_str(), 0664);

    // Chosen so that it would show: a file made anew with 0664 under this umask ends up as 0640.
    // The bits of an existing file must be restored after its replacement is made.
    const mode_t previous_umask = ::umask(027);
    write_settings_file(kept, example_settings());
    write_settings_file(shared, example_settings());
    write_settings_file(directory.path() / "new.json", example_settings());
    ::umask(previous_umask);

    QCOMPARE(mode_of(kept), mode_t{0600});
    QCOMPARE(mode_of(shared), mode_t{0664});
    // 0666 without the bits of 027 leaves 0640: a file that did not exist follows the umask as
    // usual.
    QCOMPARE(mode_of(directory.path() / "new.json"), mode_t{0640});
    QCOMPARE(file_text(kept), format_settings(example_settings()));
}

// Who writes and what the file's owner, group and mode allow decide between replacing the file and
// writing into it. The rule: nobody who could write the file before may lose that by someone
// else's save.
void SettingsFileTest::write_keeps_owner_or_group_data()
{
    QTest::addColumn<uint>("mode");
    QTest::addColumn<uint>("owner");
    QTest::addColumn<uint>("writer");
    QTest::addColumn<bool>("writer_in_group");
    QTest::addColumn<uint>("new_owner");
    QTest::addColumn<bool>("in_place");
    QTest::addColumn<uint>("still_writes"); // one who could write the file, group 4343
    // The owner cannot be given away, the group can: the file is replaced and stays shared.
    QTest::newRow("writer in the group")
        << 0660u << 4242u << 65534u << true << 65534u << false << 4242u;
    // Neither can: the file would be the writer's alone, so it is written in place.
    QTest::newRow("writer outside the group")
        << 0666u << 4242u << 65534u << false << 4242u << true << 4242u;
    QTest::newRow("writer's own file, another group")
        << 0664u << 65534u << 65534u << false << 65534u << true << 4000u;
    // Root can restore both owner and group, so the file is replaced and nothing about it changes.
    // The mode also has the set-group-ID bit, which must survive.
    QTest::newRow("root") << 02640u << 4242u << 0u << false << 4242u << false << 4242u;
}

void SettingsFileTest::write_keeps_owner_or_group()
{
    QFETCH(uint, mode);
    QFETCH(uint, owner);
    QFETCH(uint, writer);
    QFETCH(bool, writer_in_group);
    QFETCH(uint, new_owner);
    QFETCH(bool, in_place);
    QFETCH(uint, still_writes);
    // Files of other users are made with chown and the writers are played by as_user, and both
    // need root.
    if (::geteuid() != 0)
        QSKIP("only root makes a file of another user and writes as one");

    // Neither the writer's main group nor root's, so access through the group comes from `groups`
    // alone.
    constexpr gid_t GROUP = 4343;
    // Opened to all in the next line, because the directory starts with mode 0700 and another user
    // could neither reach the file nor make a temporary one beside it.
    ScratchDirectory directory;
    ::chmod(directory.path().c_str(), 0777);
    const auto file = directory.path() / "shared.json";
    std::ofstream(file) << "old text";
    QCOMPARE(::chown(file.c_str(), owner, GROUP), 0);
    // After chown, because a change of owner can clear the set-ID bits.
    QCOMPARE(::chmod(file.c_str(), mode), 0);
    const FileStatus before = status_of(file);

    const std::vector<gid_t> groups =
        writer_in_group ? std::vector<gid_t>{GROUP} : std::vector<gid_t>{};
    // The write happens in the child, and its error comes back as text. Memory changed there is
    // not seen here, so the checks below look at the file itself.
    QCOMPARE(as_user(writer, writer == 0 ? 0 : 65534, groups,
                     [&] { return write_error(file, example_settings()).toStdString(); }),
             QString());

    const FileStatus after = status_of(file);
    QCOMPARE(file_text(file), format_settings(example_settings()));
    QCOMPARE(after.owner, uid_t(new_owner));
    QCOMPARE(after.group, GROUP);
    QCOMPARE(after.mode, mode_t(mode));
    // Same number: written in place. Another number: a new file was renamed over the old one.
    QCOMPARE(after.inode == before.inode, in_place);
    QCOMPARE(directory.entries(), QStringList{"shared.json"});
    // The point of the choice: someone else who had access before still has it, whichever way the
    // file was written.
    QCOMPARE(as_user(still_writes, GROUP, {}, [&] { return may_write(file); }), QString());
}

void SettingsFileTest::write_keeps_attributes_and_acls()
{
    ScratchDirectory directory;
    const auto file = directory.path() / "show.json";
    std::ofstream(file) << "old text";
    ::chmod(file.c_str(), 0600);
    // 6 is the length of "rack 2" without the closing zero byte.
    if (::setxattr(file.c_str(), "user.torvik.note", "rack 2", 6, 0) != 0) {
        if (errno == ENOTSUP)
            QSKIP("the temporary directory's file system holds no user extended attributes "
                  "(tmpfs before Linux 6.6); set TMPDIR to a directory on ext4");
        QFAIL(std::strerror(errno));
    }
    constexpr uid_t ACL_USER = 4242;
    const std::string acl = acl_with_user(ACL_USER, 6);
    // Kept as a result instead of skipping here, so the checks of the other attribute still run on
    // a file system without ACLs.
    const bool acls =
        ::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
    if (!acls)
        QCOMPARE(errno, EOPNOTSUPP);
    // Taken after the ACL is set: with an ACL, the group bits of the mode show its mask, so 0600
    // has become 0660 by now.
    const FileStatus before = status_of(file);

    write_settings_file(file, example_settings());

    const FileStatus after = status_of(file);
    // Makes sure that the file really was replaced. Written in place, it would have kept its
    // attributes without any effort.
    QVERIFY(after.inode != before.inode);
    QCOMPARE(after.mode, before.mode);
    QCOMPARE(attribute(file, "user.torvik.note"), std::string("rack 2"));
    QCOMPARE(directory.entries(), QStringList{"show.json"});
    if (!acls)
        QSKIP("the temporary directory's file system holds no ACLs");
    QCOMPARE(attribute(file, "system.posix_acl_access"), acl);
    // The named user may still write it, through the ACL alone.
    ::chmod(directory.path().c_str(), 0711);
    // Group and others have no permissions in this ACL, so a successful open can come only from
    // the entry for the named user. Becoming that user needs root.
    if (::geteuid() == 0)
        QCOMPARE(as_user(ACL_USER, 4343, {}, [&] { return may_write(file); }), QString());

    // A file without an ACL gets none from its directory's default ACL when it is replaced.
    const auto plain = directory.path() / "plain.json";
    // Made before the directory gets its default ACL, so this file starts without one.
    std::ofstream(plain) << "old text";
    // 7 for the owner, since a directory also needs the permission to be entered.
    const std::string directory_acl = acl_with_user(ACL_USER, 7);
    // Files made in the directory from now on inherit this, the temporary one for the next write
    // included. The inherited entries must not reach the finished file.
    QCOMPARE(::setxattr(directory.path().c_str(), "system.posix_acl_default", directory_acl.data(),
                        directory_acl.size(), 0),
             0);
    const mode_t plain_mode = status_of(plain).mode;
    write_settings_file(plain, example_settings());
    QCOMPARE(attribute(plain, "system.posix_acl_access"), std::string());
    QCOMPARE(status_of(plain).mode, plain_mode);
}

void SettingsFileTest::hard_links_are_written_in_place_data()
{
    QTest::addColumn<std::string>("old_text");
    QTest::newRow("shorter before") << std::string("old text");
    // Longer than the new text, so a write in place has to cut the file, or the end of the old
    // text would remain behind the new one.
    QTest::newRow("longer before") << std::string(20000, 'x');
}

void SettingsFileTest::hard_links_are_written_in_place()
{
    QFETCH(std::string, old_text);
    ScratchDirectory directory;
    const auto file = directory.path() / "show.json";
    const auto link = directory.path() / "link.json";
    std::ofstream(file) << old_text;
    // Two names for one file. Replacing show.json would leave link.json with the old text, which
    // is why such a file is written in place.
    std::filesystem::create_hard_link(file, link);
    const FileStatus before = status_of(file);
    int synced = 0;
    // Counts the calls and still does the real work, so the test covers the usual path.
    const DiskSync counted = [&](NativeFile fd) {
        ++synced;
        return sync_to_disk(fd);
    };

    write_settings_file(file, example_settings(), counted);
    QCOMPARE(file_text(file), format_settings(example_settings()));
    QCOMPARE(file_text(link), format_settings(example_settings()));
    // The other name still leads to the same file, and the count of 2 in the next line shows that
    // neither name was cut loose.
    QCOMPARE(status_of(link).inode, before.inode);
    QCOMPARE(status_of(link).links, nlink_t{2});
    // Writing in place has no rename at the end, but it must still wait for the disk once before
    // it reports success.
    QCOMPARE(synced, 1);
    QCOMPARE(directory.entries(), QStringList({"link.json", "show.json"}));
}

void SettingsFileTest::failed_rename_is_an_error()
{
    ScratchDirectory directory;
    const auto file = directory.path() / "show.json";
    std::ofstream(file) << "old text";
    // Between the sync and the rename the name becomes a directory with a file in it, which no
    // file is renamed over, not even by root.
    const DiskSync swap = [&](NativeFile fd) {
        // Removed first, because a directory cannot be made under a name that is taken.
        std::filesystem::remove(file);
        std::filesystem::create_directory(file);
        std::ofstream(file / "inside") << "kept";
        return sync_to_disk(fd);
    };

    QCOMPARE(write_error(file, example_settings(), swap),
             QString::fromStdString("Cannot write '" + file.string() + "': Is a directory"));
    // One entry, now the directory: the temporary file was removed after the failed rename.
    QCOMPARE(directory.entries(), QStringList{"show.json"});
    QCOMPARE(file_text(file / "inside"), std::string("kept"));
}

void SettingsFileTest::write_goes_into_devices_and_fifos()
{
    ScratchDirectory directory;
    const auto fifo = directory.path() / "pipe";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // In a thread of its own, because opening a FIFO waits until the other end is opened too. In
    // one thread, writer or reader would wait for ever.
    std::thread reader([&] { received = file_text(fifo); });
    write_settings_file(fifo, example_settings());
    // Before `received` is looked at, as the thread writes to it, and before any check that may
    // leave the function: destroying a thread that has not been joined ends the program.
    reader.join();
    QCOMPARE(received, format_settings(example_settings()));
    // Still a FIFO: the text went through it, and no plain file was put in its place.
    QVERIFY(std::filesystem::is_fifo(fifo));
    QCOMPARE(directory.entries(), QStringList{"pipe"});

    write_settings_file("/dev/null", example_settings());
    QVERIFY(std::filesystem::is_character_file("/dev/null"));
    // Each write to this device fails for lack of space, which gives the error of a full disk
    // without filling one.
    QCOMPARE(write_error("/dev/full", example_settings()),
             QString("Cannot write '/dev/full': No space left on device"));
    QVERIFY(std::filesystem::is_character_file("/dev/full"));
}

void SettingsFileTest::failed_sync_keeps_the_old_file()
{
    ScratchDirectory directory;
    const auto file = directory.path() / "show.json";
    std::ofstream(file) << "old text";
    int synced = 0;
    // Does nothing to the file and reports an I/O error, as a failing disk would. The text is
    // complete in the temporary file by then, but it is not known to be on the disk.
    const DiskSync failing = [&](NativeFile) {
        ++synced;
        return std::make_error_code(std::errc::io_error);
    };

    QCOMPARE(write_error(file, example_settings(), failing),
             QString::fromStdString("Cannot write '" + file.string() + "': Input/output error"));
    QCOMPARE(synced, 1);
    // The rename must come after a successful sync. In the other order the old text would already
    // be gone when the error arrives.
    QCOMPARE(file_text(file), std::string("old text"));
    QCOMPARE(directory.entries(), QStringList{"show.json"});
}

void SettingsFileTest::longest_names_are_written()
{
    ScratchDirectory directory;
    // Asked of the file system, because the limit is its own; 255 bytes is common.
    const auto longest =
        static_cast<std::size_t>(::pathconf(directory.path().c_str(), _PC_NAME_MAX));
    // Two-byte characters, so that the temporary name is cut between them.
    std::string name;
    while (name.size() + 2 <= longest)
        name += "\xC3\xA9";
    // If the limit is odd, the loop stops one byte short and an x fills it: for 255 bytes, 127
    // characters of two bytes and one x.
    name.resize(longest, 'x');
    const auto file = directory.path() / name;

    // The first write creates the file and the second one replaces it. Both need a temporary name
    // that keeps within the limit although the file's own name already uses all of it.
    write_settings_file(file, example_settings());
    QVERIFY(read_settings_file(file) == example_settings());
    write_settings_file(file, example_settings());
    QCOMPARE(directory.entries(), QStringList{QString::fromStdString(name)});
}

void SettingsFileTest::devices_and_directories_are_not_read()
{
    ScratchDirectory directory;
    // Joins the short description for callers and the full message, so one comparison covers both.
    // "read" means that the file was not refused.
    const auto refusal = [](const std::filesystem::path& file) -> std::string {
        try {
            read_settings_file(file);
        } catch (const NotASettingsFile& error) {
            return error.what_it_is() + " | " + error.what();
        }
        return "read";
    };
    // Writing to this device is allowed, reading from it is not: it would look like an empty file.
    QCOMPARE(refusal("/dev/null"),
             std::string("a device | Cannot read '/dev/null': not a settings file (a device)"));
    QCOMPARE(refusal(directory.path()), "a directory | Cannot read '" + directory.path().string()
                                            + "': not a settings file (a directory)");
    // Through a link too.
    std::filesystem::create_symlink("/dev/zero", directory.path() / "zero.json");
    // This device never ends, so it has to be recognised by its kind before reading. The first 8
    // characters are enough, since the rest of the message contains the path.
    QCOMPARE(refusal(directory.path() / "zero.json").substr(0, 8), std::string("a device"));
}

void SettingsFileTest::fifos_are_read()
{
    ScratchDirectory directory;
    const auto fifo = directory.path() / "pipe";
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
    // A second thread is needed for the same reason as when writing to a FIFO. The reader sees the
    // end of the text when the temporary stream is destroyed and closes its end.
    std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << example_text(); });
    // A FIFO has no size that could be known beforehand, so the reader has to go on until the end
    // of the stream.
    const BoxSettings read = read_settings_file(fifo);
    writer.join();
    QVERIFY(read == example_settings());
}

// As in the protocol tests, main() without an application object; the functions of QDir used here
// work without one.
QTEST_APPLESS_MAIN(SettingsFileTest)
#include "test_settings_file.moc"
