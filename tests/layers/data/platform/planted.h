// clang-format off
#include <unistd.h>
#include "doorkit/kit.h"
#include "platform/line.h"
#include "platform/planted_internal.h"
