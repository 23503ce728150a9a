// Windows tells no more than why a port could not be opened (the error of the open, which
// the caller has): no hint.
#include "serial/open_hint.h"

namespace corvexia {

OpenHint explainOpenFailure(const std::string& name, int) {
    OpenHint hint;
    hint.device = name;
    return hint;
}

}  // namespace corvexia
