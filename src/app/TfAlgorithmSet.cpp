/*
 * Builds the dialog that edits the two sets of evolution settings, one line edit per field, with
 * the first half of the edits in gb1 and the second half in gb2. Texts() and Show() move the
 * values between the edits and a tasks::SettingsTexts by the same index, so the edits must be
 * created in that order. FormCreate loads the stored texts when the dialog is built. OK saves only
 * after CheckSettings finds no problem, and the default button only refills the edits.
 */
#include "app/TfAlgorithmSet.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/FormParts.h"

namespace korvane::app {

namespace {

// How one field of a set looks; the same entry serves that field in both sets.
struct FieldLook {
    const char* name;  // the edit's name without its set number
    const char* label;
};
// Indexed by field % kSettingsPerSet, so both group boxes share these names and labels.
constexpr FieldLook kFields[tasks::kSettingsPerSet] = {
    {"tPopSize", "种群大小："},
    {"tCrossRate", "杂交概率："},
    {"tMuteRate", "变异概率："},
    {"tMaxCreateTree", "初使树最大树深："},
    {"tMaxCrossMuteTree", "演化树最大树深："},
    {"tMaxRunGeneration", "最大运行代数："},
};

}  // namespace

TfAlgorithmSet::TfAlgorithmSet(ui::Shell& shell, QWidget* parent)
    : ui::TaskDialog(shell, parent),
      gb1(new QGroupBox(QStringLiteral("股票评测：基因演化算法(GP)参数设置"), this)),
      gb2(new QGroupBox(QStringLiteral("股票预测：基因演化算法(GP)参数设置"), this)),
      bSure(ui::Button(this, "bSure", "确定(&S)")),
      bCancel(ui::Button(this, "bCancel", "取消(&C)")),
      bDefalt(ui::Button(this, "bDefalt", "恢复默认设置(&D)")) {
    setObjectName("TfAlgorithmSet");
    setWindowTitle(QStringLiteral("基因演化算法参数设置"));
    gb1->setObjectName("gb1");
    gb2->setObjectName("gb2");
    // Edits are made in SettingsTexts order: the first kSettingsPerSet go to gb1, the rest to gb2.
    // For example, with six fields per set, field 7 gives set 1 and entry 7 % 6 = 1, so it is
    // named "tCrossRate2".
    for (std::size_t field = 0; field < m_edits.size(); ++field) {
        const std::size_t set = field / tasks::kSettingsPerSet;
        QGroupBox* box = set == 0 ? gb1 : gb2;
        auto* edit = new QLineEdit(box);
        // The set number (1 or 2) is appended so that the edits of the two sets have different
        // object names, such as tPopSize1 and tPopSize2.
        edit->setObjectName(
            QStringLiteral("%1%2").arg(kFields[field % tasks::kSettingsPerSet].name).arg(set + 1));
        m_edits[field] = edit;
    }
    for (QGroupBox* box : {gb1, gb2}) {
        auto* form = new QFormLayout(box);
        // Offset 0 or kSettingsPerSet into m_edits, so each form lists its set's edits in field
        // order beside the shared labels.
        const std::size_t first = box == gb1 ? 0 : tasks::kSettingsPerSet;
        for (std::size_t i = 0; i < tasks::kSettingsPerSet; ++i)
            form->addRow(QString::fromUtf8(kFields[i].label), m_edits[first + i]);
    }
    bSure->setDefault(true);
    auto* sets = new QHBoxLayout;
    sets->addWidget(gb1);
    sets->addWidget(gb2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bDefalt);
    buttons->addStretch(1);
    buttons->addWidget(bSure);
    buttons->addWidget(bCancel);
    auto* column = new QVBoxLayout(this);
    column->addLayout(sets);
    column->addLayout(buttons);

    ConnectGuarded(bSure, &QPushButton::clicked, &TfAlgorithmSet::bSureClick);
    ConnectGuarded(bCancel, &QPushButton::clicked, &TfAlgorithmSet::bCancelClick);
    ConnectGuarded(bDefalt, &QPushButton::clicked, &TfAlgorithmSet::bDefaltClick);
    // Loading runs in the constructor, so the fields are filled before exec shows the dialog.
    Guarded([this] { FormCreate(); });
}

void TfAlgorithmSet::FormCreate() {
    Show(tasks::LoadSettingsTexts(ui::OpenDatabase(GetShell())));
}

tasks::SettingsTexts TfAlgorithmSet::Texts() const {
    tasks::SettingsTexts texts;
    for (std::size_t field = 0; field < texts.size(); ++field) texts[field] = ui::Std(m_edits[field]->text());
    return texts;
}

void TfAlgorithmSet::Show(const tasks::SettingsTexts& texts) {
    for (std::size_t field = 0; field < texts.size(); ++field)
        m_edits[field]->setText(ui::QText(texts[field]));
}

// Nothing is saved unless every field passes; on a problem the dialog stays open with the focus on
// the edit named by problem->field, an index into m_edits.
void TfAlgorithmSet::bSureClick() {
    const tasks::SettingsTexts texts = Texts();
    if (const auto problem = tasks::CheckSettings(texts)) {
        Prompts().Notice(this, ui::QText(problem->message));
        m_edits[problem->field]->setFocus();
        return;
    }
    tasks::SaveSettings(ui::OpenDatabase(GetShell()), texts);
    accept();
}

void TfAlgorithmSet::bCancelClick() {
    reject();
}

// The defaults only fill the edits; they reach the database only if OK is then pressed.
void TfAlgorithmSet::bDefaltClick() {
    if (Prompts().Question(this, QStringLiteral("您确认要恢复默认设置吗?")))
        Show(tasks::DefaultSettingsTexts());
}

}  // namespace korvane::app
