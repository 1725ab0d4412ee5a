/*
 * Tests the editor metrics: how a component finds the metrics of its nearest owner or falls back
 * to shared defaults, and the sizes computed from an editor height and page layout. It also covers
 * the one-pixel floor on line and margin sizes, and the embedded fonts with their cache and height
 * limits.
 */
#include "ui/framework/EmbeddedFonts.h"
#include "ui/framework/UIMetrics.h"

#include "KestrunAssets.h"

#include <gtest/gtest.h>

namespace kestrun
{
namespace
{
/** Every test starts from fresh metrics. */
class Metrics : public ::testing::Test
{
protected:
    // Built fresh for each test, because compute and currentHeight change the object.
    UIMetrics metrics;
};

TEST_F (Metrics, OutsideAnyEditorEveryValueIsOne)
{
    const juce::Component loose;
    const auto& defaults = UIMetrics::of (loose);
    EXPECT_EQ (&defaults, &UIMetrics::defaults());
    EXPECT_FLOAT_EQ (defaults.getScale(), 1.0f);
    // Scaled sizes are floored at one pixel, so 0.25 becomes 1 while 7 stays 7.
    EXPECT_FLOAT_EQ (defaults.scaled (0.25f), 1.0f);
    EXPECT_FLOAT_EQ (defaults.scaled (7.0f), 7.0f);
    EXPECT_FLOAT_EQ (getLineThickness (loose), 1.0f);
    EXPECT_FLOAT_EQ (getDoubleMarginUnit (loose), 2.0f);
    EXPECT_NEAR (getUIFont (loose).getHeight(), 1.0f, 1e-4f);
}

/** An owner of metrics with a plain component two levels inside it. */
struct Owner : public juce::Component,
               public UIMetricsOwner
{
    // Two levels of plain children show that the lookup walks past components that own no metrics.
    Owner()
    {
        addAndMakeVisible (middle);
        middle.addAndMakeVisible (inner);
    }
    const UIMetrics& getMetrics() const noexcept override { return metrics; }

    UIMetrics metrics;
    juce::Component middle, inner;
};

TEST_F (Metrics, AComponentReadsTheNearestOwnerAmongItselfAndItsParents)
{
    Owner outer, nested;
    outer.metrics.compute (590.0f, 8, true);
    nested.metrics.compute (295.0f, 1, false);
    EXPECT_EQ (&UIMetrics::of (outer), &outer.metrics);
    EXPECT_EQ (&UIMetrics::of (outer.inner), &outer.metrics);

    outer.inner.addAndMakeVisible (nested);
    // Once nested sits inside outer, nested.inner's nearest owner is nested itself, not outer.
    EXPECT_EQ (&UIMetrics::of (nested.inner), &nested.metrics) << "the nearest owner wins";

    outer.inner.removeChildComponent (&nested);
    EXPECT_EQ (&UIMetrics::of (nested.inner), &nested.metrics);
    // Cutting middle out leaves inner with no owner above it, so it falls back to the shared
    // defaults.
    outer.removeChildComponent (&outer.middle);
    EXPECT_EQ (&UIMetrics::of (outer.inner), &UIMetrics::defaults()) << "taken out of its editor, a component reads the defaults";
}

TEST_F (Metrics, ProductSizesAtFullAndHalfScale)
{
    // 590 pixels with eight pages and the strip. The units below are fixed for that height, while
    // the thicknesses follow currentHeight.
    metrics.compute (590.0f, 8, true);

    EXPECT_NEAR (metrics.lineUnit, 2.4583f, 1e-3f);
    EXPECT_NEAR (metrics.fontUnit, 32.778f, 1e-3f);
    EXPECT_NEAR (metrics.marginUnit, 3.6056f, 1e-3f);
    EXPECT_NEAR (metrics.headerHeight, 57.361f, 1e-3f);
    EXPECT_NEAR (metrics.tabHeight, 40.972f, 1e-3f);
    EXPECT_NEAR (metrics.stripHeight, 81.944f, 1e-3f);
    EXPECT_NEAR (metrics.contentFraction, 250.0f / 360.0f, 1e-5f);

    EXPECT_NEAR (metrics.getUIFont().getHeight(), 22.76f, 0.01f);
    EXPECT_NEAR (metrics.getLineThickness(), 1.707f, 1e-3f);
    // The half line thickness is half of 1.707.
    EXPECT_NEAR (metrics.getHalfLineThickness(), 0.8536f, 1e-3f);
    EXPECT_NEAR (metrics.getMarginThickness(), 2.504f, 1e-3f);

    // Halving the current height halves each size. Line thickness 0.854 is raised to 1, the margin
    // goes from 2.504 to 1.252, and the double margin unit is twice the new margin.
    metrics.currentHeight = 295.0f;
    EXPECT_FLOAT_EQ (metrics.getLineThickness(), 1.0f); // 0.854 is raised to one pixel
    EXPECT_NEAR (metrics.getMarginThickness(), 1.252f, 1e-3f);
    EXPECT_NEAR (metrics.getDoubleMarginUnit(), 2.504f, 1e-3f);
    EXPECT_NEAR (metrics.getUIFont().getHeight(), 11.38f, 0.01f); // fonts have no one-pixel floor
}

TEST_F (Metrics, OnePageWithoutStripLeavesMoreToThePages)
{
    // With one page and no strip, the tab and strip heights are zero and the content fraction
    // grows from 250/360 to 325/360. Both the initial and the current height take the height
    // passed in.
    metrics.compute (720.0f, 1, false);
    EXPECT_FLOAT_EQ (metrics.tabHeight, 0.0f);
    EXPECT_FLOAT_EQ (metrics.stripHeight, 0.0f);
    EXPECT_NEAR (metrics.contentFraction, 325.0f / 360.0f, 1e-5f);
    EXPECT_FLOAT_EQ (metrics.initialHeight, 720.0f);
    EXPECT_FLOAT_EQ (metrics.currentHeight, 720.0f);
}

TEST (EmbeddedFonts, InterfaceFontIsTheEmbeddedOswaldLight)
{
    const auto& font = getEmbeddedTypeface();
    ASSERT_NE (font.getTypefacePtr(), nullptr);
    EXPECT_TRUE (font.getTypefaceName().containsIgnoreCase ("Oswald")) << font.getTypefaceName();
    EXPECT_EQ (font.getTypefacePtr().get(), getEmbeddedTypeface().getTypefacePtr().get()); // made once, shared
    EXPECT_GT (font.withHeight (20.0f).getStringWidthFloat ("KESTRUN"), 0.0f);
}

TEST (EmbeddedFonts, HelperMakesOtherEmbeddedFontsAndRefusesNonFonts)
{
    // Builds a typeface from raw font bytes and their size. The bold face measures wider than the
    // light one at the same 30-pixel height.
    const auto bold = createEmbeddedTypeface (KestrunAssets::Oswald_700Bold_ttf, static_cast<std::size_t> (KestrunAssets::Oswald_700Bold_ttfSize));
    ASSERT_NE (bold, nullptr);
    const auto font = makeFont (bold, 30.0f);
    EXPECT_FLOAT_EQ (font.getHeight(), 30.0f);
    EXPECT_EQ (font.getTypefacePtr().get(), bold.get());
    EXPECT_GT (font.getStringWidthFloat ("ABOUT"), makeFont (createEmbeddedTypeface (KestrunAssets::Oswald_300Light_ttf,
                                                                                      static_cast<std::size_t> (KestrunAssets::Oswald_300Light_ttfSize)),
                                                             30.0f)
                                                        .getStringWidthFloat ("ABOUT"));

    // The shared cache makes each embedded font once.
    const auto& shared = getEmbeddedFont (KestrunAssets::Oswald_700Bold_ttf, static_cast<std::size_t> (KestrunAssets::Oswald_700Bold_ttfSize));
    EXPECT_EQ (&shared, &getEmbeddedFont (KestrunAssets::Oswald_700Bold_ttf, static_cast<std::size_t> (KestrunAssets::Oswald_700Bold_ttfSize)));
    EXPECT_NE (shared.getTypefacePtr().get(), getEmbeddedTypeface().getTypefacePtr().get());

    // Bytes that are not a font, and a null pointer with zero size, both give a null typeface
    // rather than failing.
    const char notAFont[] = "this is not a font file";
    EXPECT_EQ (createEmbeddedTypeface (notAFont, sizeof (notAFont)), nullptr);
    EXPECT_EQ (createEmbeddedTypeface (nullptr, 0), nullptr);
    // Heights are kept inside the framework's limits.
    EXPECT_FLOAT_EQ (makeFont (nullptr, 0.0f).getHeight(), 0.1f);
    // Zero on a null typeface is raised to 0.1, and a million is lowered to 10000.
    EXPECT_FLOAT_EQ (withFontHeight (getEmbeddedTypeface(), 1.0e6f).getHeight(), 10000.0f);
}
} // namespace
} // namespace kestrun
