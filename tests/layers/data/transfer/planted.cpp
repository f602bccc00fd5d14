// clang-format off
#include "platform/transfer/transfer_relay.h"
#include "records/transfer_records.h"
