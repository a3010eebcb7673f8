#include "Vl2/ConnectParameters.h"

#include <string.h>

namespace Vl2
{
ConnectParameters::~ConnectParameters()
{
    // explicit_bzero is never dropped as a dead store
    explicit_bzero(password.data(), password.size());
}
}
