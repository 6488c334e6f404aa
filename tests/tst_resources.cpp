// The resource collection: style sheet, pictures and translation catalogues.

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QXmlStreamReader>

// Each private slot runs as one check. The ":/" paths read the compiled-in resource collection,
// and the paths built from QV_TEST_SOURCE_DIR read the checked-out sources, so the test needs both
// a build and the source tree.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void styleSheet();
    void picturesExistAndDiffer();
    void picturesUsedByTheCodeAreListed();
    void programCatalogue();
    void everyTextTranslated();
    void everySourceTextInCatalogue();
    void qtCatalogue();
};

void TestResources::styleSheet()
{
    QFile qss(":/style.qss");
    QVERIFY(qss.open(QIODevice::ReadOnly));
    // Latin-1 maps each byte to one character. The fragment compared below is plain ASCII, so the
    // decoding cannot break the match.
    const QString text = QString::fromLatin1(qss.readAll());
    QVERIFY(text.contains("QPushButton"));
    // The gradient must match character for character, spacing included. Reformatting the sheet
    // fails this check even if the look is unchanged.
    QVERIFY(text.contains("background-color: qlineargradient(spread:reflect, x1:0, y1:0, x2:1, y2:0, stop:0 "
                          "rgba(70, 163, 255, 255), stop:1 rgba(255, 255, 255, 255));"));
}

void TestResources::picturesExistAndDiffer()
{
    // images.txt lists the pictures one per line. Only the first '|'-separated field of each line
    // is used, as a name under ":/images/".
    QFile list(QV_TEST_SOURCE_DIR "/../resources/images.txt");
    QVERIFY(list.open(QIODevice::ReadOnly | QIODevice::Text));
    QSet<QByteArray> digests;
    int count = 0;
    while (!list.atEnd()) {
        const QString line = QString::fromUtf8(list.readLine()).trimmed();
        // Blank lines and '#' lines are skipped and do not add to the count checked at the end.
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // section('|', 0, 0) keeps the text before the first '|', so "ok.png|Ok" gives "ok.png". A
        // line without '|' is used whole.
        const QString name = line.section('|', 0, 0);
        QImage image(":/images/" + name);
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY2(image.width() >= 16 && image.height() >= 16, qPrintable(name));
        // The hash covers the decoded pixel buffer, not the file bytes. Two names holding the same
        // picture at the same size and pixel format collide even if their files differ. The same
        // picture at another size does not collide.
        const QByteArray digest = QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char *>(image.constBits()), int(image.sizeInBytes())),
            QCryptographicHash::Sha1);
        QVERIFY2(!digests.contains(digest), qPrintable(name + " looks like another picture"));
        digests.insert(digest);
        ++count;
    }
    // More than ten pictures must have loaded, so an empty or cut-off list fails here instead of
    // passing silently.
    QVERIFY(count > 10);
}

void TestResources::picturesUsedByTheCodeAreListed()
{
    // Every ":/images/..." named in the sources and forms is in the collection.
    const QStringList dirs = { "core", "mainwindow", "views", "notify", "admin", "polling", "forms" };
    // Captures the name after ":/images/" up to a quote, '<' or ')', ending in .png or .jpg. For
    // example, <normaloff>:/images/ok.png</normaloff> in a form and QIcon(":/images/ok.png") in
    // code both give "ok.png".
    const QRegularExpression use(":/images/([^\"<)]+\\.(png|jpg))");
    for (const QString &dir : dirs) {
        const QString base = QString(QV_TEST_SOURCE_DIR "/../") + dir;
        // entryList is not recursive, so only the top level of each directory is scanned. A
        // missing directory gives an empty list and no failure.
        const QStringList files = QDir(base).entryList({ "*.cpp", "*.h", "*.ui" }, QDir::Files);
        for (const QString &file : files) {
            QFile f(base + "/" + file);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            auto it = use.globalMatch(text);
            while (it.hasNext()) {
                const QString name = it.next().captured(1);
                QVERIFY2(QFile::exists(":/images/" + name), qPrintable(dir + "/" + file + ": " + name));
            }
        }
    }
}

void TestResources::programCatalogue()
{
    QTranslator translator;
    // translate() returns an empty string for an unknown context or text, so a stale catalogue
    // fails the comparisons below.
    QVERIFY(translator.load(":/zh.qm"));
    QCOMPARE(translator.translate("MainWindow", "Battery fault"), QString::fromUtf8("电池故障"));
    QCOMPARE(translator.translate("MainWindow", "Only Read"), QString::fromUtf8("只读"));
}

void TestResources::everyTextTranslated()
{
    // Reads the editable .ts source rather than the compiled .qm, so it checks exactly what the
    // catalogue file says.
    QFile ts(QV_TEST_SOURCE_DIR "/../resources/zh.ts");
    QVERIFY(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    // context and source persist across messages. Each <translation> is paired with the last
    // <name> and <source> read before it.
    QString context, source;
    QStringList missing;
    int messages = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            ++messages;
            // The attribute must be read before readElementText(), which moves the reader past the
            // start element.
            const bool unfinished = xml.attributes().value("type") == QLatin1String("unfinished");
            const QString text = xml.readElementText();
            // A message counts as missing when it is marked unfinished, or when it has an empty
            // translation for a non-empty source.
            if (unfinished || (text.isEmpty() && !source.isEmpty()))
                missing << context + ": " + source;
        }
    }
    QVERIFY(!xml.hasError());
    // Requiring more than 100 translations catches a truncated or wrong catalogue that would
    // otherwise have nothing missing.
    QVERIFY(messages > 100);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join("\n")));
}

// lupdate run over the sources into a copy of zh.ts: every tr() text of the
// code and the forms is there, none is left unfinished.
void TestResources::everySourceTextInCatalogue()
{
    const QString lupdate = QLibraryInfo::path(QLibraryInfo::BinariesPath) + "/lupdate";
    QVERIFY2(QFile::exists(lupdate), qPrintable(lupdate + " is missing (qt6-l10n-tools)"));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.path() + "/zh.ts";
    // lupdate rewrites its -ts file, so it works on a copy and the checked-in zh.ts is never
    // touched.
    QVERIFY(QFile::copy(QV_TEST_SOURCE_DIR "/../resources/zh.ts", copy));
    QProcess run;
    run.setWorkingDirectory(QV_TEST_SOURCE_DIR "/..");
    run.setProcessChannelMode(QProcess::MergedChannels);
    // lupdate marks texts it newly finds as type="unfinished". With -no-obsolete, texts gone from
    // the sources are dropped, so only current texts are checked.
    run.start(lupdate,
              { "-silent", "-no-obsolete", "-locations", "none", "core", "snmp", "polling", "mainwindow",
                "views", "notify", "admin", "forms", "-ts", copy });
    QVERIFY(run.waitForFinished(120000));
    // With channels merged, lupdate's whole output becomes the failure message.
    QVERIFY2(run.exitCode() == 0, run.readAll().constData());

    QFile ts(copy);
    QVERIFY(ts.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ts);
    QString context, source;
    QStringList unfinished;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText();
        else if (xml.name() == QLatin1String("source"))
            source = xml.readElementText();
        else if (xml.name() == QLatin1String("translation")
                 && xml.attributes().value("type") == QLatin1String("unfinished"))
            unfinished << context + ": " + source;
    }
    QVERIFY(!xml.hasError());
    QVERIFY2(unfinished.isEmpty(), qPrintable("not in resources/zh.ts:\n" + unfinished.join("\n")));
}

void TestResources::qtCatalogue()
{
    QTranslator translator;
    QVERIFY(translator.load(":/qt_zh_CN.qm"));
    // The QPlatformTheme "Cancel" text must come back both non-empty and different from the
    // English, proving a real translation was loaded.
    const QString cancel = translator.translate("QPlatformTheme", "Cancel");
    QVERIFY2(!cancel.isEmpty() && cancel != "Cancel", qPrintable(cancel));
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
