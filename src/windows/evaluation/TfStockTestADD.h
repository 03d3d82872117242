#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "storage/TableView.h"
#include "tasks/EvaluationEntries.h"
#include "tasks/EvaluationList.h"
#include "ui/TaskDialog.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace korvane::ui {
class ListPanel;
}

namespace korvane::windows {

// Turns listed securities into evaluation entries: the securities list, narrowed by type, code and
// name, and the price type to evaluate. Adding downloads the stock's trading dates (off the interface
// thread) and fixes its ten periods over the last 200 of them; the row goes through the evaluation
// list's own view, so that list shows it at once, in its place in the list's order and current. One stock, or
// every stock in view as a batch that Esc or the close box can stop.
class TfStockTestADD : public ui::TaskDialog {
    Q_OBJECT
public:
    // `selections` is the evaluation list's writable StockSelection view; it must outlive the window.
    TfStockTestADD(ui::Shell& shell, storage::TableView& selections, QWidget* parent = nullptr);
    ~TfStockTestADD() override;

    // True while a single add or a batch is under way.
    bool Adding() const noexcept { return m_adding != Work::None; }
    // True while the securities are being read.
    bool ListLoading() const noexcept;

signals:
    // An entry was added to the evaluation list's view.
    void EntriesAdded();
    // A single add or a batch has ended.
    void AddEnded();

public slots:
    void FormShow() override;
    void cStockTypeChange();
    void bAddClick();
    void bPatchClick();

protected:
    QString StopQuestion() const override;
    void StopConfirmed() override;

private:
    enum class Work { None, One, Batch };
    // The trading dates of a stock, or why they could not be downloaded.
    using Dates = std::variant<std::vector<std::string>, std::string>;
    enum class Added { Yes, Duplicate, TooShort, NoDownload };

    void LoadDates(const std::string& code, std::function<void(Dates)> done);
    // Adds the stock when its dates allow; a duplicate or a short history adds nothing.
    Added Add(const tasks::Security& security, const std::string& forecastType, const Dates& dates);
    void SingleLoaded(const tasks::Security& security, const std::string& forecastType, const Dates& dates);
    void BatchNext();
    void BatchLoaded(const Dates& dates);
    void EndBatch();
    void SetAdding(Work work);
    void FocusCode();

    storage::TableView& m_selections;
    Work m_adding = Work::None;
    std::vector<tasks::Security> m_batch;  // the stocks in view when the batch started, in code order
    std::string m_batchType;
    std::size_t m_next = 0;
    tasks::BatchAddCount m_count;
    bool m_stopBatch = false;

    QGroupBox* gb1;
    ui::ListPanel* m_securities;  // the view named StockInfo, its filters cStockType, cStockCode, cStockName
    QComboBox* cForecastType;
    QLabel* lStatus;  // what the add under way does, or what the last one came to
    QPushButton* bAdd;
    QPushButton* bPatch;
    QPushButton* bClose;
};

}  // namespace korvane::windows
