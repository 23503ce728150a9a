// Windows tells no more than that a port could not be opened: no hint.
#include "serial/open_hint.h"

namespace corvexia {

int lastOpenError() {
    return 0;
}

OpenHint explainOpenFailure(const std::string& name, int) {
    OpenHint hint;
    hint.device = name;
    return hint;
}

}  // namespace corvexia
