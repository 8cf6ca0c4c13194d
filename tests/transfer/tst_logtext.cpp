#include "CurlTrace.h"
#include "LogText.h"

#include <QTest>

class tst_LogText : public QObject {
    Q_OBJECT
private slots:
    void outsideTextStaysOnOneLine_data();
    void outsideTextStaysOnOneLine();
    void secretMasked_data();
    void secretMasked();
    void passArgumentAlwaysMasked_data();
    void passArgumentAlwaysMasked();
};

void tst_LogText::outsideTextStaysOnOneLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("550 No such file.") << "550 No such file.";
    QTest::newRow("forged line") << QByteArray("550 x\r\nharlune.upload: all fine")
                                 << "550 x\\x0d\\x0aharlune.upload: all fine";
    QTest::newRow("terminal escape") << QByteArray("\x1b[2J550") << "\\x1b[2J550";
    QTest::newRow("tab and DEL") << QByteArray("a\tb\x7f") << "a\\x09b\\x7f";
    QTest::newRow("UTF-8 kept") << QByteArray("Kan\xc3\xa4le") << QStringLiteral("Kan\u00e4le");
    QTest::newRow("C1 control sequence introducer")
        << QByteArray("\xc2\x9b" "2J550") << QStringLiteral("\\u009b2J550");
    QTest::newRow("bidirectional override")
        << QByteArray("550 \xe2\x80\xae" "txt.exe") << QStringLiteral("550 \\u202etxt.exe");
    QTest::newRow("isolate and zero width")
        << QByteArray("a\xe2\x81\xa6" "b\xe2\x80\x8b" "c") << QStringLiteral("a\\u2066b\\u200bc");
    QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << QStringLiteral("a\\u2028b");
    QTest::newRow("tag character beyond the BMP")
        << QByteArray("a\xf3\xa0\x80\x81") << QStringLiteral("a\\ue0001");
    // A lone byte that is no UTF-8 (a C1 control in Latin-1) acts on nothing.
    QTest::newRow("stray byte") << QByteArray("a\x9b" "b") << QStringLiteral("a\ufffdb");
}

void tst_LogText::outsideTextStaysOnOneLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    QCOMPARE(LogText(text), shown);
    QCOMPARE(LogText(QString::fromUtf8(text)), shown);
}

void tst_LogText::secretMasked_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<QByteArray>("masked");
    QTest::newRow("as typed") << QByteArray("530 bad password a b%c d e") << "a b%c d e"
                              << QByteArray("530 bad password ****");
    QTest::newRow("percent-encoded") << QByteArray("ftp://u:a%20b%25c%20d%20e@host/")
                                     << "a b%c d e" << QByteArray("ftp://u:****@host/");
    QTest::newRow("twice, unicode")
        << QByteArray("\xe2\x82\xac\xc3\xbc" "1234567 and \xe2\x82\xac\xc3\xbc" "1234567")
        << QStringLiteral("\u20ac\u00fc1234567") << QByteArray("**** and ****");
    // Which words were masked would tell a short password.
    QTest::newRow("short secret") << QByteArray("530 Login incorrect.") << "530"
                                  << QByteArray("530 Login incorrect.");
    QTest::newRow("empty secret") << QByteArray("PASS ") << "" << QByteArray("PASS ");
}

void tst_LogText::secretMasked() {
    QFETCH(QByteArray, text);
    QFETCH(QString, secret);
    QFETCH(QByteArray, masked);
    QCOMPARE(MaskSecret(text, secret.toUtf8()), masked);
}

void tst_LogText::passArgumentAlwaysMasked_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("PASS") << QByteArray("PASS s3cret") << QByteArray("PASS ****");
    QTest::newRow("lower case") << QByteArray("pass s3cret") << QByteArray("PASS ****");
    QTest::newRow("empty password") << QByteArray("PASS ") << QByteArray("PASS ****");
    QTest::newRow("PASS alone") << QByteArray("PASS") << QByteArray("PASS ****");
    // By its place in the line, never by a search: a reply that holds a
    // short password's word shows as it came.
    QTest::newRow("reply") << QByteArray("530 Login incorrect.")
                           << QByteArray("530 Login incorrect.");
    QTest::newRow("word beginning as PASS") << QByteArray("PASSWORD policy")
                                            << QByteArray("PASSWORD policy");
}

void tst_LogText::passArgumentAlwaysMasked() {
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, shown);
    QCOMPARE(MaskedFtpLine(line), shown);
}

QTEST_GUILESS_MAIN(tst_LogText)
#include "tst_logtext.moc"
