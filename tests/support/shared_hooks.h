// The print and error entries that the shared utilities call, as the tests
// of those utilities provide them.
#pragma once

#include <string>

namespace shared_hooks {
// Everything Zv_SharedPrint printed since the last clear.
std::string &Printed();
}
