// How the desktop knows the window: its application name, the desktop entry it belongs
// to (corvexia.desktop, for the dock's icon and grouping) and its icon, from the program's
// own resources so that it shows the same on Linux and Windows.
#pragma once

namespace corvexia {

// The sizes the icon comes in, each rendered from packaging/corvexia.svg.
inline constexpr int ApplicationIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Sets them on the application object; every window then has the icon.
void SetApplicationIdentity();

}  // namespace corvexia
