// The message list: one line per message, only ever appended, each new line selected and
// scrolled into view; only Reset empties it, and it has no limit. It keeps its lines in a
// plain list and draws only those in view, each the same fixed height, so that adding a
// line costs the same at line 100,000 as at line 10 (an item view lays all its lines out
// again for each one it is given). A line longer than the list scrolls sideways.
//
// The lines are the operator's: Ctrl+C copies the selected one, and the context menu
// copies them all or saves them as a text file. Screen readers see a list with one item a
// line, its text and which one is selected (message_list_accessible.cpp).
#pragma once

#include <functional>
#include <vector>

#include <QAbstractScrollArea>
#include <QRect>
#include <QString>

class QAction;

namespace corvexia {

class MessageList final : public QAbstractScrollArea {
public:
    static constexpr int LineHeight = 15;

    explicit MessageList(QWidget* parent);
    ~MessageList() override;

    // Appends text as the last line and makes it the selected, visible one.
    void addLine(const QString& text);
    void clear();

    int count() const { return static_cast<int>(lines_.size()); }
    QString text(int row) const;
    // The selected line, or -1 when none is; the operator may select another by clicking.
    int currentRow() const { return current_; }
    bool isSelected(int row) const { return row >= 0 && row == current_; }
    // Selects the line, as a click on it does.
    void setCurrentRow(int row);
    // Where the line stands in the viewport.
    QRect lineRect(int row) const;

    // Every line in order, each ended by a line break: what "Copy all" copies and "Save
    // as..." writes.
    QString allText() const;
    // The selected line to the clipboard (Ctrl+C), or every line ("Copy all").
    void copySelected() const;
    void copyAll() const;
    // The context menu's "Save as...": what the owner does with allText().
    std::function<void()> saveAs;
    // The context menu's entries, in order: "Copy", "Copy all", "Save as...".
    QList<QAction*> menuActions() const;

    // For the accessible interface: a line's interface, made once and kept until the
    // lines are cleared.
    unsigned accessibleLineId(int row) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateScrollRange();
    int lineWidth(const QString& text) const;
    void dropAccessibleLines();

    std::vector<QString> lines_;
    int current_ = -1;
    // The widest line's width, for the sideways scroll bar.
    int widest_ = 0;
    QAction* copyAction_;
    QAction* copyAllAction_;
    QAction* saveAsAction_;
    // The accessible interfaces of lines that an assistive tool has asked for, by row; 0
    // for none yet.
    mutable std::vector<unsigned> accessibleLines_;
};

}  // namespace corvexia
