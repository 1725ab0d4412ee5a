/*
 * Tests the patch randomiser at two levels. Through the processor, one randomise call must be
 * undone by one undo, and it must ask the kernel to reset. Through the kernel, 3000 random patches
 * are drawn, and each parameter's values are checked against its rules.
 */
#include "core/KestrunParameterList.h"
#include "core/KestrunProcessor.h"
#include "engine/KestrunDSPKernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace kestrun
{
namespace
{
TEST (Randomisation, OneUndoRestoresTheWholePatch)
{
    KestrunProcessor processor;
    auto& tree = processor.getParameterTree();
    // createCopy detaches the snapshot from the live tree, so randomising cannot reach it.
    const auto before = tree.copyState().createCopy();

    processor.randomiseParameters();
    tree.copyState(); // the tree records its changes (and their undo) when it is read
    EXPECT_TRUE (processor.getKernel().resetRequested.load()) << "the effects start clean at the next block";

    int changed = 0;
    for (auto* p : processor.getKernel().getParameterList().getDeclared())
        if (processor.getParameterValue (p->index) != static_cast<float> (before.getChildWithProperty ("id", juce::String (p->id)).getProperty ("value")))
            ++changed;
    // More than 50 parameters must change. OutputVolume stays at -6 after a round trip through the
    // 0..1 range, and PitchBend stays at 2.
    EXPECT_GT (changed, 50);
    EXPECT_EQ (processor.getParameterValue (0), tree.getParameter ("OutputVolume")->convertFrom0to1 (tree.getParameter ("OutputVolume")->convertTo0to1 (-6.0f)));
    EXPECT_EQ (processor.getParameterValue (3), 2.0f) << "PitchBend is never randomised";

    // A single undo step must bring every declared parameter back to the snapshot.
    ASSERT_TRUE (processor.getUndoManager().undo());
    tree.copyState();
    for (auto* p : processor.getKernel().getParameterList().getDeclared())
        EXPECT_EQ (processor.getParameterValue (p->index),
                   static_cast<float> (before.getChildWithProperty ("id", juce::String (p->id)).getProperty ("value")))
            << p->id;
}

TEST (Randomisation, RulesKeepPatchesPlayable)
{
    KestrunDSPKernel kernel;
    const auto& list = kernel.getParameterList();
    const auto exclusions = list.getRandomisationExclusions();
    std::map<int, std::vector<float>> draws;
    constexpr int runs = 3000;
    // Values are collected per parameter index; an excluded parameter must never appear among the
    // draws.
    for (int run = 0; run < runs; ++run)
        for (const auto& [parameter, value] : kernel.createRandomParameterValues())
            draws[parameter->index].push_back (value);

    for (const int excluded : exclusions)
        EXPECT_EQ (draws.count (excluded), 0u) << list.getSlot (excluded)->id;

    const auto fraction = [&] (int index, auto predicate)
    {
        const auto& values = draws.at (index);
        return static_cast<double> (std::count_if (values.begin(), values.end(), predicate)) / static_cast<double> (values.size());
    };
    for (const float v : draws.at (0))
        ASSERT_EQ (v, -6.0f);
    // The parameter at index 28 stays at 0 in about 13 of 15 draws and otherwise takes only 7 or
    // -5.
    EXPECT_NEAR (fraction (28, [] (float v) { return v == 0.0f; }), 13.0 / 15.0, 0.03) << "Osc1Tune";
    for (const float v : draws.at (28))
        ASSERT_TRUE (v == 0.0f || v == 7.0f || v == -5.0f);
    for (const float v : draws.at (75))
        ASSERT_TRUE (v >= 20.0f && v <= 1000.0f);
    for (const float v : draws.at (184))
        ASSERT_TRUE (v == 2.0f || v == 4.0f || v == 8.0f || v == 16.0f);
    EXPECT_NEAR (fraction (119, [] (float v) { return v == 0.0f; }), 2.0 / 3.0, 0.04) << "routings are mostly off";
    // Index 119 is off in about two thirds of draws; 11 or 19 take a quarter of the remaining
    // third, 1/12, about 0.083.
    EXPECT_NEAR (fraction (119, [] (float v) { return v == 11.0f || v == 19.0f; }), (1.0 / 3.0) * (2.0 / 8.0), 0.03);
    // Switches come on a little less often than half the time (the draw must beat 500 of 0..999).
    EXPECT_NEAR (fraction (5, [] (float v) { return v == 1.0f; }), 0.499, 0.04) << "Retrigger";
    // Every value drawn for any parameter must be finite.
    for (auto* p : list.getDeclared())
    {
        if (draws.count (p->index) == 0)
            continue;
        for (const float v : draws.at (p->index))
            ASSERT_TRUE (std::isfinite (v)) << p->id;
    }
}
} // namespace
} // namespace kestrun
