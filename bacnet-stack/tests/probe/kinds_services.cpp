// The service kinds of bacnet-probe: confirmed:N, unconfirmed:N, ack:N.
#include "kinds.h"

namespace probe {

std::unique_ptr<Subject> MakeService(const std::string&)
{
    return nullptr;
}

const std::vector<std::string>& ServiceKinds()
{
    static const std::vector<std::string> kinds;
    return kinds;
}

}  // namespace probe
