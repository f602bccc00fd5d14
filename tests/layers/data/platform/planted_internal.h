// Planted: a header kept to its folder (internal to platform/).
#pragma once
