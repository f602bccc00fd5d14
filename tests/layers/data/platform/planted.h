// clang-format off
#include <unistd.h>
#include "doorkit/kit.h"
#include "platform/line.h"
