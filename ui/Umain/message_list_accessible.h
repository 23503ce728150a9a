// What assistive tools (AT-SPI on Linux, UI Automation on Windows) see of the message
// list: a list whose items are its lines, each with its text, its place and whether it is
// the selected one. The list draws its own lines, so Qt can't find them by itself.
#pragma once

class QAccessibleInterface;

namespace corvexia {

class MessageList;

// Makes the list's interface the one that assistive tools get for every message list;
// done once, by the first list made.
void InstallMessageListAccessibility();

// A new interface for one line, for the list to register and keep.
QAccessibleInterface* NewMessageLineAccessible(MessageList* list, int row);

}  // namespace corvexia
