// The reason of the last failed GetInstance: none is kept yet, so there is nothing to tell.
#include "broker_client/pellix_message5.h"

namespace tamsa::pellix::api5 {

size_t IPellixMessageDispatcher::GetLastErrorSize() { return 0; }

bool IPellixMessageDispatcher::GetLastError(char*, size_t) { return false; }

}  // namespace tamsa::pellix::api5
