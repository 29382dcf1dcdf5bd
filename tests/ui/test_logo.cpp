// The logo lookup: which directory the window takes the logo from, and what it shows with a
// good, a broken or a missing file there. This test runs from a directory of its own, since it
// writes the logo file beside itself.

#include <QTest>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include "ui/resource_directory.h"
#include "ui/torvik_window.h"

using torvik::ui::TorvikWindow;

namespace {

// Two ways of being broken: NotAPicture is plain text from its first byte, while Truncated begins
// like the real logo and ends early.
enum class LogoFile { Missing, Picture, NotAPicture, Truncated };

// Puts a logo file beside the test program for the lifetime of the object.
class LogoBesideProgram {
public:
    explicit LogoBesideProgram(LogoFile kind)
        : path_(QDir(QCoreApplication::applicationDirPath())
                    .filePath(QLatin1String(torvik::ui::LOGO_FILE_NAME)))
    {
        // Clears what an earlier run may have left behind. Missing needs the place empty, and
        // QFile::copy refuses to overwrite an existing file.
        QFile::remove(path_);
        QFile source(QStringLiteral(TORVIK_LOGO_SOURCE));
        switch (kind) {
        case LogoFile::Missing:
            return;
        case LogoFile::Picture:
            // QVERIFY leaves by a plain return, which a constructor allows. The object then counts
            // as constructed, so the destructor still removes the file.
            QVERIFY(source.copy(path_));
            return;
        case LogoFile::NotAPicture:
            write(QByteArrayLiteral("this is not a picture\n"));
            return;
        case LogoFile::Truncated:
            QVERIFY(source.open(QIODevice::ReadOnly));
            // Only the first 100 bytes of the real logo are written.
            write(source.read(100));
            return;
        }
    }
    ~LogoBesideProgram() { QFile::remove(path_); }
    // A copy would remove the file in its own destructor while the first object still relies on
    // it.
    LogoBesideProgram(const LogoBesideProgram&) = delete;
    LogoBesideProgram& operator=(const LogoBesideProgram&) = delete;

private:
    void write(const QByteArray& bytes)
    {
        // The file is closed when this local object goes out of scope, so the bytes are on disk
        // before a window looks for them.
        QFile file(path_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    QString path_;
};

} // namespace

Q_DECLARE_METATYPE(LogoFile)

class TestLogo : public QObject {
    Q_OBJECT

private slots:
    void logo_area_shows_the_picture_or_the_placeholder_data()
    {
        QTest::addColumn<LogoFile>("file");
        QTest::addColumn<bool>("picture");
        QTest::newRow("logo beside the program") << LogoFile::Picture << true;
        QTest::newRow("no logo file") << LogoFile::Missing << false;
        QTest::newRow("file that is not a picture") << LogoFile::NotAPicture << false;
        QTest::newRow("truncated picture") << LogoFile::Truncated << false;
    }
    void logo_area_shows_the_picture_or_the_placeholder()
    {
        QFETCH(LogoFile, file);
        QFETCH(bool, picture);
        // Declared before the window, so the file is in place whenever the window looks for it and
        // goes only after the window has been destroyed.
        const LogoBesideProgram logo(file);

        TorvikWindow window;
        window.show();
        // The sizes compared below mean something only once the window is on screen and its layout
        // has been applied.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* label = window.findChild<QLabel*>("logo_lbl");

        if (picture) {
            const QSize shown = label->pixmap().size();
            QVERIFY(label->text().isEmpty());
            QVERIFY(label->styleSheet().isEmpty());
            // Fills the label one way, with the drawing's 4:1 aspect ratio kept.
            QVERIFY(shown.width() == label->width() || shown.height() == label->height());
            QVERIFY(shown.width() <= label->width() && shown.height() <= label->height());
            // Leaves room for rounding to whole pixels, as one pixel of height stands for four of
            // width: 400x99 gives 400 - 396 = 4 and passes, 400x98 gives 8 and fails.
            QVERIFY(qAbs(shown.width() - 4 * shown.height()) <= 4);
        } else {
            // A broken file must end up exactly like a missing one, with the placeholder and no
            // partly drawn picture.
            QVERIFY(label->pixmap().isNull());
            QCOMPARE(label->text(), QStringLiteral("LOGO"));
            QCOMPARE(label->styleSheet(),
                     QStringLiteral("border: 1px dashed #888888;color: #666666;font-size: 10pt;"));
            QCOMPARE(label->alignment(), Qt::Alignment(Qt::AlignCenter));
        }
    }

    void base_directory_is_packaged_then_program_then_current_data()
    {
        QTest::addColumn<QString>("program_dir");  // relative to a scratch directory
        QTest::addColumn<QStringList>("existing"); // directories created there
        QTest::addColumn<QString>("expected");     // relative; empty: the current directory

        // The installed data directory is given relative to the program's directory. A value such
        // as "../share/x" would make this "bin/../share/x", which cleanPath turns into "share/x"
        // for the expected column.
        const QString data_dir = QStringLiteral("bin/" TORVIK_INSTALLED_DATA_DIR);
        QTest::newRow("installed: the data directory beside bin")
            << "bin" << QStringList{"bin", data_dir} << QDir::cleanPath(data_dir);
        QTest::newRow("not installed: the program's directory")
            << "bin" << QStringList{"bin"} << "bin";
        QTest::newRow("macOS bundle: its Resources")
            << "Tool.app/Contents/MacOS"
            << QStringList{"Tool.app/Contents/MacOS", "Tool.app/Contents/Resources"}
            << "Tool.app/Contents/Resources";
        // The same layout without the .app suffix and without a Resources directory: the name
        // MacOS alone must not be taken for a bundle.
        QTest::newRow("MacOS directory outside a bundle: the program's directory")
            << "Tool/Contents/MacOS" << QStringList{"Tool/Contents/MacOS"} << "Tool/Contents/MacOS";
        QTest::newRow("location unknown: the current directory")
            << QString() << QStringList{} << QString();
    }
    void base_directory_is_packaged_then_program_then_current()
    {
        QFETCH(QString, program_dir);
        QFETCH(QStringList, existing);
        QFETCH(QString, expected);

        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QDir root(scratch.path());
        for (const QString& dir : existing)
            QVERIFY(root.mkpath(dir));

        // The program's directory is passed in, so bundles and installations can be imitated with
        // empty directories. An unknown location has to go in as an empty string, since filePath()
        // would turn it into a path in the scratch directory.
        const QString base = torvik::ui::resource_base_directory(
            program_dir.isEmpty() ? QString() : root.filePath(program_dir));
        const QString wanted =
            expected.isEmpty() ? QDir::currentPath() : QDir::cleanPath(root.filePath(expected));
        QCOMPARE(base, wanted);
    }
};

QTEST_MAIN(TestLogo)
#include "test_logo.moc"
