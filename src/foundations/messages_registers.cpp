// Names of the cash and operation registers.

#include "foundations/messages_tables.h"

namespace tavrix::catalogue {

Rows cashRegisterRows() {
    return {};
}
Rows cashRegisterExRows() {
    return {};
}
Rows operationRegisterRows() {
    return {};
}

}  // namespace tavrix::catalogue
