#pragma once

#include "ui/framework/UIContainer.h"

#include <memory>
#include <string>
#include <vector>

namespace kestrun
{
/**
    Makes the container of one element descriptor from its type code (0 to
    32): the only place that knows every kind of container, including kinds
    a product's layout never asks for. Converts the parameters to the kinds
    each container takes; a conversion that fails passes null.

    The container is returned unbound: the editor sets its delegate, accent
    colour and title lines and attaches it to the parameter tree.

    It lives with the displays because it makes them; the editor framework
    only calls it through this interface.
*/
class ContainerBuilder
{
public:
    ContainerBuilder() = default;
    virtual ~ContainerBuilder() = default;

    ContainerBuilder (const ContainerBuilder&) = delete;
    ContainerBuilder& operator= (const ContainerBuilder&) = delete;

    /**
        The container for typeCode, or null for an unknown code or when a
        kind that needs further parameters is given too few of them.
    */
    virtual std::unique_ptr<UIContainer> build (ParameterBase* main, std::string label, unsigned int typeCode, std::vector<ParameterBase*> extras,
                                                std::vector<std::string> options, std::vector<juce::Colour> optionColours);

private:
    /** The graphic editors and displays (codes 8 to 12, 17 to 22 and 24 to 32). */
    std::unique_ptr<UIContainer> buildDisplay (ParameterBase* main, const std::string& label, unsigned int typeCode,
                                               const std::vector<ParameterBase*>& extras);
};
} // namespace kestrun
