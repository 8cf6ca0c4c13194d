#include "LogText.h"
#include "ProtocolTrace.h"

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
    QTest::newRow("as typed") << QByteArray("530 bad password a b%c") << "a b%c"
                              << QByteArray("530 bad password ****");
    QTest::newRow("percent-encoded")
        << QByteArray("ftp://u:a%20b%25c@host/") << "a b%c" << QByteArray("ftp://u:****@host/");
    QTest::newRow("twice, unicode")
        << QByteArray("\xe2\x82\xac\xc3\xbc and \xe2\x82\xac\xc3\xbc")
        << QStringLiteral("\u20ac\u00fc") << QByteArray("**** and ****");
    QTest::newRow("empty secret") << QByteArray("PASS ") << "" << QByteArray("PASS ");
}

void tst_LogText::secretMasked() {
    QFETCH(QByteArray, text);
    QFETCH(QString, secret);
    QFETCH(QByteArray, masked);
    QCOMPARE(MaskSecret(text, secret.toUtf8()), masked);
}

void tst_LogText::passArgumentAlwaysMasked_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("PASS") << "s3cret" << QByteArray("PASS s3cret") << QByteArray("PASS ****");
    QTest::newRow("lower case") << "s3cret" << QByteArray("pass s3cret") << QByteArray("PASS ****");
    // An empty password cannot be searched for, yet PASS still hides it.
    QTest::newRow("empty password") << "" << QByteArray("PASS ") << QByteArray("PASS ****");
    QTest::newRow("other command")
        << "s3cret" << QByteArray("USER s3cret") << QByteArray("USER ****");
    QTest::newRow("reply") << "s3cret" << QByteArray("230 Login successful.")
                           << QByteArray("230 Login successful.");
}

void tst_LogText::passArgumentAlwaysMasked() {
    QFETCH(QString, password);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, shown);
    QCOMPARE(ProtocolTrace(password).masked(line), shown);
}

QTEST_GUILESS_MAIN(tst_LogText)
#include "tst_logtext.moc"
