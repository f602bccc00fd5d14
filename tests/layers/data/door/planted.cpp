// clang-format off
#include "door/door.h"
#include "doorkit/console.h"
#include "transfer/transfer_job.h"
#include <string>
#include <unistd.h>
#include "platform/planted_internal.h"
