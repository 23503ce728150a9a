// The message list: one line per message, only ever appended, each new line selected and
// scrolled into view; only Reset empties it, and it has no limit. It keeps its lines in a
// plain list and draws only those in view, each the same fixed height, so that adding a
// line costs the same at line 100,000 as at line 10 (an item view lays all its lines out
// again for each one it is given).
#pragma once

#include <vector>

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>

namespace corvexia {

class MessageList final : public QAbstractScrollArea {
public:
    static constexpr int LineHeight = 15;

    explicit MessageList(QWidget* parent);

    // Appends text as the last line and makes it the selected, visible one.
    void addLine(const QString& text);
    void clear();

    int count() const { return static_cast<int>(lines_.size()); }
    QString text(int row) const;
    // The selected line, or -1 when none is; the operator may select another by clicking.
    int currentRow() const { return current_; }
    bool isSelected(int row) const { return row >= 0 && row == current_; }
    // Where the line stands in the viewport.
    QRect lineRect(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateScrollRange();

    std::vector<QString> lines_;
    int current_ = -1;
};

}  // namespace corvexia
