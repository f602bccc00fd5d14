// Stand-ins for the file transfers until their code is built in: the keys
// that reach them do nothing visible and the menu comes back. This file
// goes away when door/ has the real functions.
#include "door/door.h"
#include "door/transfer_api.h"

namespace kivo {

void startTransfer(Door&) {}
void enterFileRequest(Door&) {}
void showFileAreas(Door&) {}
void readLimits(Door&) {}
void checkRatio(Door&, bool) {}

}  // namespace kivo
