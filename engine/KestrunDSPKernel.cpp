#include "engine/KestrunDSPKernel.h"

#include "core/KestrunParameterList.h"

namespace kestrun
{
KestrunDSPKernel::KestrunDSPKernel()
{
    setParameterList (std::make_unique<KestrunParameterList>());
    for (auto* parameter : getParameterList().getDeclared())
        setParameterValue (parameter->index, parameter->defaultValue, 0);
    defaultsApplied = true;
}

void KestrunDSPKernel::reset (std::uint64_t, std::uint64_t)
{
}

void KestrunDSPKernel::parameterValueChanged (int, float)
{
}
} // namespace kestrun
