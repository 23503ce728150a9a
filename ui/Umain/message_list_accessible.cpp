#include "ui/Umain/message_list_accessible.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QScrollBar>

#include "ui/Umain/message_list.h"

namespace corvexia {

namespace {

class MessageLineAccessible final : public QAccessibleInterface {
public:
    MessageLineAccessible(MessageList* list, int row) : list_(list), row_(row) {}

    const MessageList* list() const { return list_.data(); }
    int row() const { return row_; }

    bool isValid() const override { return list_ && row_ < list_->count(); }
    // A line is no object of its own.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return list_ ? list_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(list_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        return isValid() && kind == QAccessible::Name ? list_->text(row_) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect line = list_->lineRect(row_);
        return {list_->viewport()->mapToGlobal(line.topLeft()), line.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = list_->isSelected(row_);
        if (!list_->lineRect(row_).intersects(list_->viewport()->rect())) state.offscreen = true;
        return state;
    }

private:
    QPointer<MessageList> list_;
    int row_;
};

class MessageListAccessible final : public QAccessibleWidget {
public:
    explicit MessageListAccessible(MessageList* list) : QAccessibleWidget(list, QAccessible::List) {}

    MessageList* list() const { return static_cast<MessageList*>(widget()); }

    // The lines are the children, not the scroll area's viewport and bars.
    int childCount() const override { return list()->count(); }
    QAccessibleInterface* child(int index) const override {
        const unsigned id = list()->accessibleLineId(index);
        return id ? QAccessible::accessibleInterface(id) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* line = dynamic_cast<const MessageLineAccessible*>(child);
        return line && line->list() == list() && line->isValid() ? line->row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint inViewport = list()->viewport()->mapFromGlobal(QPoint(x, y));
        if (!list()->viewport()->rect().contains(inViewport)) return nullptr;
        const int row = (inViewport.y() + list()->verticalScrollBar()->value()) / MessageList::LineHeight;
        return row < list()->count() ? child(row) : nullptr;
    }
};

QAccessibleInterface* messageListFactory(const QString&, QObject* object) {
    if (auto* list = dynamic_cast<MessageList*>(object)) return new MessageListAccessible(list);
    return nullptr;
}

}  // namespace

void InstallMessageListAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(messageListFactory);
        return true;
    }();
    (void)installed;
}

QAccessibleInterface* NewMessageLineAccessible(MessageList* list, int row) {
    return new MessageLineAccessible(list, row);
}

}  // namespace corvexia
