#include "ui/Umain/message_list.h"

#include <algorithm>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "ui/Umain/message_list_accessible.h"

namespace corvexia {

namespace {
constexpr int TextIndent = 2;
}  // namespace

MessageList::MessageList(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallMessageListAccessibility();
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(LineHeight);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    copyAction_ = new QAction(QStringLiteral("Copy"), this);
    copyAction_->setShortcut(QKeySequence::Copy);
    connect(copyAction_, &QAction::triggered, this, [this] { copySelected(); });
    copyAllAction_ = new QAction(QStringLiteral("Copy all"), this);
    connect(copyAllAction_, &QAction::triggered, this, [this] { copyAll(); });
    saveAsAction_ = new QAction(QStringLiteral("Save as..."), this);
    connect(saveAsAction_, &QAction::triggered, this, [this] {
        if (saveAs) saveAs();
    });
}

MessageList::~MessageList() {
    dropAccessibleLines();
}

void MessageList::addLine(const QString& text) {
    lines_.push_back(text);
    current_ = count() - 1;
    widest_ = std::max(widest_, lineWidth(text));
    updateScrollRange();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
    // Only while an assistive tool listens: otherwise a line costs what it always did.
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent added(this, QAccessibleTableModelChangeEvent::RowsInserted);
        added.setFirstRow(current_);
        added.setLastRow(current_);
        QAccessible::updateAccessibility(&added);
        QAccessibleEvent selected(this, QAccessible::Selection);
        selected.setChild(current_);
        QAccessible::updateAccessibility(&selected);
    }
}

void MessageList::clear() {
    lines_.clear();
    current_ = -1;
    widest_ = 0;
    updateScrollRange();
    viewport()->update();
    dropAccessibleLines();
    if (QAccessible::isActive()) {
        QAccessibleTableModelChangeEvent reset(this, QAccessibleTableModelChangeEvent::ModelReset);
        QAccessible::updateAccessibility(&reset);
    }
}

void MessageList::setCurrentRow(int row) {
    if (row < 0 || row >= count() || row == current_) return;
    current_ = row;
    viewport()->update();
    if (QAccessible::isActive()) {
        QAccessibleEvent selected(this, QAccessible::Selection);
        selected.setChild(current_);
        QAccessible::updateAccessibility(&selected);
    }
}

QString MessageList::text(int row) const {
    return row >= 0 && row < count() ? lines_[static_cast<std::size_t>(row)] : QString();
}

QRect MessageList::lineRect(int row) const {
    return {-horizontalScrollBar()->value(), row * LineHeight - verticalScrollBar()->value(),
            std::max(viewport()->width(), widest_ + TextIndent), LineHeight};
}

QString MessageList::allText() const {
    QString text;
    for (const QString& line : lines_) text += line + '\n';
    return text;
}

void MessageList::copySelected() const {
    if (current_ >= 0) QApplication::clipboard()->setText(text(current_));
}

void MessageList::copyAll() const {
    QApplication::clipboard()->setText(allText());
}

QList<QAction*> MessageList::menuActions() const {
    copyAction_->setEnabled(current_ >= 0);
    copyAllAction_->setEnabled(!lines_.empty());
    saveAsAction_->setEnabled(!lines_.empty() && saveAs != nullptr);
    return {copyAction_, copyAllAction_, saveAsAction_};
}

unsigned MessageList::accessibleLineId(int row) const {
    if (row < 0 || row >= count()) return 0;
    if (accessibleLines_.size() < lines_.size()) accessibleLines_.resize(lines_.size(), 0);
    unsigned& id = accessibleLines_[static_cast<std::size_t>(row)];
    if (id == 0)
        id = QAccessible::registerAccessibleInterface(NewMessageLineAccessible(const_cast<MessageList*>(this), row));
    return id;
}

void MessageList::dropAccessibleLines() {
    for (const unsigned id : accessibleLines_)
        if (id != 0) QAccessible::deleteAccessibleInterface(id);
    accessibleLines_.clear();
}

int MessageList::lineWidth(const QString& text) const {
    return QFontMetrics(font()).horizontalAdvance(text);
}

void MessageList::updateScrollRange() {
    const int height = viewport()->height();
    verticalScrollBar()->setPageStep(height);
    verticalScrollBar()->setRange(0, std::max(0, count() * LineHeight - height));
    const int width = viewport()->width();
    const int sideways = std::max(0, widest_ + 2 * TextIndent - width);
    // The sideways bar is switched on and off here, not left to the scroll area as needed:
    // a bar that may come and go makes the area lay itself out at every line.
    const Qt::ScrollBarPolicy policy = sideways > 0 ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff;
    if (horizontalScrollBarPolicy() != policy) setHorizontalScrollBarPolicy(policy);
    horizontalScrollBar()->setPageStep(width);
    horizontalScrollBar()->setSingleStep(LineHeight);
    horizontalScrollBar()->setRange(0, sideways);
}

void MessageList::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const int top = verticalScrollBar()->value();
    const int first = top / LineHeight;
    const int last = std::min(count() - 1, (top + viewport()->height()) / LineHeight);
    for (int row = first; row <= last; ++row) {
        const QRect rect = lineRect(row);
        const bool selected = row == current_;
        if (selected) painter.fillRect(rect, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter.drawText(rect.adjusted(TextIndent, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         lines_[static_cast<std::size_t>(row)]);
    }
}

void MessageList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void MessageList::mousePressEvent(QMouseEvent* event) {
    const int row = (static_cast<int>(event->position().y()) + verticalScrollBar()->value()) / LineHeight;
    setCurrentRow(row);
}

void MessageList::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copySelected();
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void MessageList::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addActions(menuActions());
    menu.exec(event->globalPos());
}

void MessageList::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    widest_ = 0;
    for (const QString& line : lines_) widest_ = std::max(widest_, lineWidth(line));
    updateScrollRange();
}

}  // namespace corvexia
