// The settings window: loading, the checks with their messages and focus, saving, the defaults.
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "AppTestSupport.h"
#include "app/TfAlgorithmSet.h"
#include "storage/Columns.h"
#include "tasks/AlgorithmParams.h"
#include "tasks/AlgorithmSettings.h"

using namespace korvane;
using korvane::testing::AppHome;
using korvane::testing::Find;

// Each window field is a name from kNames followed by the set number 1 or 2. Its place in
// SettingsTexts is (set-1)*6 + i.
class AlgorithmSetTest : public QObject {
    Q_OBJECT

private slots:
    void theFieldsShowTheSavedSets();
    void okChecksThenSavesOrSaysWhyNot_data();
    void okChecksThenSavesOrSaysWhyNot();
    void defaultsThenCancelLeaveTheTableAsItWas();
    void answeringNoKeepsTheFields();
};

namespace {

// The six field names in their SettingsTexts order. For example, tCrossRate2 is index 6 + 1 = 7.
const char* const kNames[] = {"tPopSize",       "tCrossRate",        "tMuteRate",
                              "tMaxCreateTree", "tMaxCrossMuteTree", "tMaxRunGeneration"};

// Appends the set number to the name: ("tPopSize", 2) finds "tPopSize2".
QLineEdit* Field(QWidget& window, const char* name, int set) {
    return Find<QLineEdit>(window, QByteArray(name).append(QByteArray::number(set)).constData());
}

}  // namespace

void AlgorithmSetTest::theFieldsShowTheSavedSets() {
    AppHome home;
    tasks::SettingsTexts saved = tasks::DefaultSettingsTexts();
    // Index 0 is tPopSize1 and index 8 is tMuteRate2. The expected texts are the defaults with
    // just these two replaced.
    saved[0] = "120";
    saved[6 + 2] = "0.25";
    tasks::SaveSettings(*home.Shell().Database(), saved);
    app::TfAlgorithmSet window(home.Shell());
    QCOMPARE(window.objectName(), QString("TfAlgorithmSet"));
    QCOMPARE(window.windowTitle(), QString("基因演化算法参数设置"));
    const char* expected[] = {"120", "0.8", "0.1",  "10", "20", "1000",
                              "30",  "0.8", "0.25", "10", "20", "1000"};
    for (int set = 1; set <= 2; ++set)
        for (int i = 0; i < 6; ++i)
            QCOMPARE(Field(window, kNames[i], set)->text(), QString(expected[(set - 1) * 6 + i]));
}

void AlgorithmSetTest::okChecksThenSavesOrSaysWhyNot_data() {
    // Each change is "field=text", split on '=' and applied in order. An empty message means the
    // window must save and close.
    QTest::addColumn<QStringList>("changes");  // "edit=text", applied in order
    QTest::addColumn<QString>("message");      // empty: saved and closed
    QTest::addColumn<QString>("focus");
    // 30 and 500 are accepted, while 29 and 501 are refused with focus on the offending field, so
    // both bounds are inclusive.
    QTest::newRow("population 30 and 500") << QStringList{"tPopSize1=30", "tPopSize2=500"} << ""
                                           << "";
    QTest::newRow("population 29") << QStringList{"tPopSize1=29"} << "种群大小必须在30到500之间!"
                                   << "tPopSize1";
    QTest::newRow("population 501") << QStringList{"tPopSize2=501"} << "种群大小必须在30到500之间!"
                                    << "tPopSize2";
    QTest::newRow("probabilities 0 and 1") << QStringList{"tCrossRate1=0", "tMuteRate2=1"} << ""
                                           << "";
    QTest::newRow("probability 1.01") << QStringList{"tMuteRate1=1.01"} << "变异概率必须在0到1之间!"
                                      << "tMuteRate1";
    // A number with a fraction and a non-number get different messages for the same field.
    QTest::newRow("population 30.5") << QStringList{"tPopSize1=30.5"} << "种群大小必须是整数!"
                                     << "tPopSize1";
    QTest::newRow("text as a population") << QStringList{"tPopSize2=abc"} << "种群大小必须是数字!"
                                          << "tPopSize2";
    // The expected message is about the emptied set-1 field, even though a set-2 field was also
    // changed.
    QTest::newRow("set 1 before set 2")
        << QStringList{"tMaxCreateTree2=25", "tMaxRunGeneration1="} << "请您输入最大运行代数!"
        << "tMaxRunGeneration1";
}

void AlgorithmSetTest::okChecksThenSavesOrSaysWhyNot() {
    QFETCH(QStringList, changes);
    QFETCH(QString, message);
    QFETCH(QString, focus);
    AppHome home;
    app::TfAlgorithmSet window(home.Shell());
    window.show();
    for (const QString& change : changes) {
        const QStringList parts = change.split('=');
        Find<QLineEdit>(window, parts[0].toUtf8().constData())->setText(parts[1]);
    }
    // A snapshot of all twelve fields after the edits. On success, the stored table must equal it
    // exactly.
    const tasks::SettingsTexts entered = [&] {
        tasks::SettingsTexts t;
        for (int set = 1; set <= 2; ++set)
            for (int i = 0; i < 6; ++i)
                t[(set - 1) * 6 + i] = Field(window, kNames[i], set)->text().toStdString();
        return t;
    }();
    QTest::mouseClick(Find<QPushButton>(window, "bSure"), Qt::LeftButton);
    const tasks::SettingsTexts stored = tasks::LoadSettingsTexts(*home.Shell().Database());
    // Success means no prompt at all, an accepted result, a hidden window, and the entered texts
    // stored.
    if (message.isEmpty()) {
        QVERIFY(home.prompts.asked.empty());
        QCOMPARE(window.result(), int(QDialog::Accepted));
        QVERIFY(!window.isVisible());
        QVERIFY(stored == entered);
        return;
    }
    // A refusal gives exactly one notice, keeps the window open, puts focus on the named field,
    // and leaves the table at its defaults.
    QCOMPARE(korvane::testing::AskedTexts(home.prompts), std::vector<QString>{"notice: " + message});
    QVERIFY(window.isVisible());
    QCOMPARE(window.focusWidget(), Find<QLineEdit>(window, focus.toUtf8().constData()));
    QVERIFY2(stored == tasks::DefaultSettingsTexts(), "nothing was saved");
}

void AlgorithmSetTest::defaultsThenCancelLeaveTheTableAsItWas() {
    AppHome home;
    tasks::SettingsTexts saved = tasks::DefaultSettingsTexts();
    saved[5] = "50";
    saved[6 + 1] = "0.5";
    tasks::SaveSettings(*home.Shell().Database(), saved);
    app::TfAlgorithmSet window(home.Shell());
    window.show();
    // The queued true answers the confirmation question, so the defaults are filled in.
    home.prompts.answers = {true};
    QTest::mouseClick(Find<QPushButton>(window, "bDefalt"), Qt::LeftButton);
    QCOMPARE(korvane::testing::AskedTexts(home.prompts),
             std::vector<QString>{"question: 您确认要恢复默认设置吗?"});
    // Defaults only fill the fields. After Cancel, the table still holds saved, and the Evaluation
    // set still reads its 50 generations from index 5.
    QCOMPARE(Field(window, "tMaxRunGeneration", 1)->text(), QString("1000"));
    QCOMPARE(Field(window, "tCrossRate", 2)->text(), QString("0.8"));
    QTest::mouseClick(Find<QPushButton>(window, "bCancel"), Qt::LeftButton);
    QVERIFY(!window.isVisible());
    QVERIFY(tasks::LoadSettingsTexts(*home.Shell().Database()) == saved);
    QCOMPARE(tasks::ReadParamSet(*home.Shell().Database(), tasks::ParamSet::Evaluation).generations, 50);
}

void AlgorithmSetTest::answeringNoKeepsTheFields() {
    AppHome home;
    app::TfAlgorithmSet window(home.Shell());
    Field(window, "tPopSize", 2)->setText("77");
    // A false answer to the question leaves the typed 77 in place.
    home.prompts.answers = {false};
    QTest::mouseClick(Find<QPushButton>(window, "bDefalt"), Qt::LeftButton);
    QCOMPARE(Field(window, "tPopSize", 2)->text(), QString("77"));
}

QTEST_MAIN(AlgorithmSetTest)
#include "AlgorithmSetTest.moc"
