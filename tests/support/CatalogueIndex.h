#pragma once

#include "engine/KestrunDSPKernel.h"

#include <gtest/gtest.h>

#include <string>

namespace kestrun::test
{
/** Where a wavetable stands in the engine's library; a test fails when it is not there. */
inline int catalogueIndex (const KestrunDSPKernel& engine, const std::string& category, const std::string& name)
{
    const auto& catalogue = engine.wavetableCatalogue;
    for (size_t i = 0; i < catalogue.size(); ++i)
        if (catalogue[i]->category == category && catalogue[i]->name == name)
            return static_cast<int> (i);
    ADD_FAILURE() << category << "/" << name << " is not in the library";
    return -1;
}
} // namespace kestrun::test
