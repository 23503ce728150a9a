#include "ui/Umain/message_list.h"

#include <algorithm>

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace corvexia {

namespace {
constexpr int TextIndent = 2;
}  // namespace

MessageList::MessageList(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(LineHeight);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

void MessageList::addLine(const QString& text) {
    lines_.push_back(text);
    current_ = count() - 1;
    updateScrollRange();
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

void MessageList::clear() {
    lines_.clear();
    current_ = -1;
    updateScrollRange();
    viewport()->update();
}

QString MessageList::text(int row) const {
    return row >= 0 && row < count() ? lines_[static_cast<std::size_t>(row)] : QString();
}

QRect MessageList::lineRect(int row) const {
    return {0, row * LineHeight - verticalScrollBar()->value(), viewport()->width(), LineHeight};
}

void MessageList::updateScrollRange() {
    const int height = viewport()->height();
    verticalScrollBar()->setPageStep(height);
    verticalScrollBar()->setRange(0, std::max(0, count() * LineHeight - height));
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
    if (row < count()) {
        current_ = row;
        viewport()->update();
    }
}

}  // namespace corvexia
