#pragma once

#include <QLabel>

namespace korvane::ui {

// A one-line status label that never widens its window: a text longer than the room it has is cut with
// "…", and the whole text shows as its tool tip.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace korvane::ui
