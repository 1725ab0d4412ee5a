/*
 * Checks the product design's tables against the parameter list. It verifies that each control
 * names its slot, that each container kind fits its parameter, and where title rules go. It checks
 * that the pages place every control once in non-overlapping cells, and that activation rules and
 * visibility switches point at real parameters and controls. Finally it checks colours and header
 * data. createPages, getActivationRules and getVisibilitySwitches return the same objects on each
 * call, and the fixture deletes the rules and switches. Descriptors are maps keyed by control
 * index, so an index repeated in the table shows up as a size mismatch.
 */
#include "core/KestrunParameterList.h"
#include "ui/framework/ControlTestProcessor.h"
#include "ui/product/KestrunDesign.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <regex>
#include <set>

namespace kestrun
{
namespace
{
/** A design on its own: the editor would delete the rules and switches, so this fixture does. */
struct DesignFixture : ::testing::Test
{
    // The rules and switches come back as the same raw pointers on every call, so deleting them
    // here at teardown frees each one exactly once.
    ~DesignFixture() override
    {
        for (auto* rule : design->getActivationRules())
            delete rule;
        for (auto* visibility : design->getVisibilitySwitches())
            delete visibility;
    }

    /** Every section of every page, in tab order and left to right. */
    std::vector<Section*> allSections()
    {
        // Because createPages returns the same objects each time, these section pointers match
        // across calls.
        std::vector<Section*> sections;
        for (auto* page : design->createPages())
            for (const auto& item : page->items)
                sections.push_back (item.section);
        return sections;
    }

    /** Each section that has a cell (or alternate) for a control, by control index. */
    std::multimap<int, Section*> placements()
    {
        // A multimap, so a control placed in two sections shows up as a count of two rather than
        // being lost.
        std::multimap<int, Section*> result;
        for (auto* section : allSections())
            for (int id : section->getElementIds())
                result.emplace (id, section);
        return result;
    }

    KestrunParameterList list;
    std::unique_ptr<KestrunDesign> design = std::make_unique<KestrunDesign>();
};

bool endsWith (const std::string& text, const std::string& suffix)
{
    // The length check comes first, so the compare never starts before the beginning of text.
    return text.size() >= suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string withoutSuffix (const std::string& text, const std::string& suffix)
{
    // Returns the text unchanged when it lacks the suffix. For example, "XAttack" less "Attack" is
    // "X", while "XDecay" stays as it is.
    return endsWith (text, suffix) ? text.substr (0, text.size() - suffix.size()) : text;
}
} // namespace

//==============================================================================
TEST_F (DesignFixture, EveryControlNamesItsParameterAndEveryParameterIsShownOnce)
{
    const auto table = KestrunDesign::getControlTable();
    const auto descriptors = design->createElementDescriptors();
    // Equal sizes mean no index is repeated in the table, since the map would fold duplicates into
    // one entry.
    ASSERT_EQ (descriptors.size(), 204u);
    ASSERT_EQ (table.size(), descriptors.size()) << "a control index appears twice in the table";

    std::map<int, int> uses;
    for (const auto& control : table)
    {
        ASSERT_GE (control.index, 0);
        ASSERT_LT (control.index, list.getSlotCount());
        const auto* slot = list.getSlot (control.index);
        ASSERT_NE (slot, nullptr) << control.identifier;
        EXPECT_EQ (slot->id, control.identifier) << "index " << control.index;
        // Counts each slot shown either as a control's main slot or as one of its extras, so every
        // slot must end at 0 or 1.
        ++uses[control.index];

        for (int extra : control.descriptor.extras)
        {
            ASSERT_GE (extra, 0) << control.identifier;
            ASSERT_LT (extra, list.getSlotCount()) << control.identifier;
            ASSERT_NE (list.getSlot (extra), nullptr) << control.identifier << " extra " << extra;
            ++uses[extra];
        }
    }

    // 204 controls and 66 extras; the sequencer's playhead feedback is read by the editor, not shown by a control.
    std::vector<int> unused;
    for (int index = 0; index < list.getSlotCount(); ++index)
    {
        EXPECT_LE (uses[index], 1) << list.getSlot (index)->id << " is shown twice";
        if (uses[index] == 0)
            unused.push_back (index);
    }
    // Comparing the whole vector also fails if any other slot is left without a control.
    EXPECT_EQ (unused, std::vector<int> { ParameterIndex::SequencerFeedback });
}

TEST_F (DesignFixture, ContainerKindsSuitTheirParameters)
{
    std::map<int, int> kinds;
    for (const auto& control : KestrunDesign::getControlTable())
    {
        const auto& d = control.descriptor;
        const auto& id = control.identifier;
        auto* main = list.getSlot (control.index);
        auto* parameter = dynamic_cast<Parameter*> (main);
        // Controls are counted by type code and compared at the end with the expected
        // distribution.
        ++kinds[d.typeCode];
        EXPECT_TRUE (d.optionColours.empty()) << id;

        // Resolves the i-th extra to its slot identifier. at throws if a control has fewer extras
        // than its case expects.
        auto extraId = [&] (size_t i) { return list.getSlot (d.extras.at (i))->id; };

        switch (d.typeCode)
        {
            case 14: // meters draw display slots
            case 30:
                EXPECT_NE (dynamic_cast<ParameterUI*> (main), nullptr) << id;
                break;
            case 16: // drop-downs: choice names, or the wavetable lists the editor fills
                if (dynamic_cast<ParameterUI*> (main) != nullptr)
                {
                    EXPECT_TRUE (endsWith (id, "WavetableSelector")) << id;
                }
                else
                {
                    EXPECT_TRUE (! parameter->labels.empty() || parameter->labelFunction != nullptr) << id;
                }
                EXPECT_TRUE (d.options.empty()) << id;
                break;
            // The parameter spans exactly one step between minimum and maximum, such as 0 to 1.
            case 4:
                ASSERT_NE (parameter, nullptr) << id;
                EXPECT_EQ (parameter->maximum - parameter->minimum, 1.0f) << id;
                break;
            case 6: // one toggle per bit
                ASSERT_NE (parameter, nullptr) << id;
                // n bit options need a maximum of 2^n - 1, so four options allow values up to 15.
                EXPECT_EQ (std::pow (2.0f, static_cast<float> (d.options.size())), parameter->maximum + 1.0f) << id;
                break;
            case 13: // one button per value
                ASSERT_NE (parameter, nullptr) << id;
                if (! d.options.empty())
                {
                    // When options are given, their count must equal the number of integer values,
                    // so a range of 0 to 5 needs six.
                    EXPECT_EQ (static_cast<float> (d.options.size()), parameter->maximum - parameter->minimum + 1.0f) << id;
                }
                break;
            default:
                // 21 and 7 are exempt. Every other kind must sit on a Parameter with a value
                // range.
                if (d.typeCode != 21 && d.typeCode != 7) // pictures and buttons stand for display slots
                {
                    EXPECT_NE (parameter, nullptr) << id << " needs a parameter with a value";
                }
                break;
        }

        // The second switch checks extras by kind. Most kinds find their extras by stripping a
        // suffix from the main identifier and appending another.
        switch (d.typeCode)
        {
            case 24:
            {
                ASSERT_EQ (d.extras.size(), 4u) << id;
                // An XAttack control expects XDecay, XSustain, XRelease and XVelocity as its four
                // extras, in that order.
                const auto stem = withoutSuffix (id, "Attack");
                const char* parts[] = { "Decay", "Sustain", "Release", "Velocity" };
                for (size_t i = 0; i < 4; ++i)
                    EXPECT_EQ (extraId (i), stem + parts[i]);
                break;
            }
            case 26:
                ASSERT_EQ (d.extras.size(), 1u) << id;
                EXPECT_EQ (extraId (0), withoutSuffix (id, "Position") + "Fold");
                break;
            case 28:
                // A control has at most two extras. The first, XFeedback, must be a display slot,
                // and the second, when present, is XMode.
                ASSERT_LE (d.extras.size(), 2u) << id;
                if (! d.extras.empty())
                {
                    EXPECT_EQ (extraId (0), withoutSuffix (id, "Curve") + "Feedback");
                    EXPECT_NE (dynamic_cast<ParameterUI*> (list.getSlot (d.extras[0])), nullptr) << id;
                }
                if (d.extras.size() == 2)
                {
                    EXPECT_EQ (extraId (1), withoutSuffix (id, "Curve") + "Mode");
                }
                break;
            case 30:
                // Six extras, each with a Threshold suffix.
                ASSERT_EQ (d.extras.size(), 6u) << id;
                for (size_t i = 0; i < 6; ++i)
                    EXPECT_TRUE (endsWith (extraId (i), "Threshold")) << extraId (i);
                break;
            case 20:
            {
                ASSERT_EQ (d.extras.size(), 31u) << id;
                for (size_t i = 0; i < 31; ++i)
                {
                    // The first 15 extras are the step values 02 to 16, and the next 16 are the
                    // step curves 01 to 16. So i = 0 gives SequencerStep02Value, i = 15 gives
                    // SequencerStep01Curve, and i = 30 gives SequencerStep16Curve.
                    const int step = i < 15 ? static_cast<int> (i) + 2 : static_cast<int> (i) - 14;
                    const auto expected = juce::String ("SequencerStep") + juce::String (step).paddedLeft ('0', 2) + (i < 15 ? "Value" : "Curve");
                    EXPECT_EQ (extraId (i), expected.toStdString());
                }
                break;
            }
            case 12:
            {
                // The builder gives the first frequency and resonance to filter A (low-pass), the next to B.
                std::vector<std::string> all { id };
                for (size_t i = 0; i < d.extras.size(); ++i)
                    all.push_back (extraId (i));
                EXPECT_EQ (all, (std::vector<std::string> { "LowPassFilterFrequency", "LowPassFilterResonance", "HighPassFilterFrequency",
                                                            "HighPassFilterResonance" }));
                break;
            }
            case 10:
                ASSERT_EQ (d.extras.size(), 1u) << id << ": a second extra would add a hold toggle";
                EXPECT_EQ (extraId (0), "YAxis");
                break;
            default:
                EXPECT_TRUE (d.extras.empty()) << id;
                break;
        }
    }

    // The counts add up to 204, the number of descriptors checked above, so every control falls
    // under one of these kinds.
    const std::map<int, int> expectedKinds { { 2, 107 }, { 3, 2 },  { 4, 18 }, { 6, 6 },  { 7, 1 },  { 10, 1 }, { 12, 1 }, { 13, 13 },
                                             { 14, 5 },  { 16, 31 }, { 20, 1 }, { 21, 1 }, { 24, 4 }, { 26, 2 }, { 28, 10 }, { 30, 1 } };
    EXPECT_EQ (kinds, expectedKinds);
}

TEST_F (DesignFixture, TitleLinesJoinEachDestinationToItsAmount)
{
    // regex_match must cover the whole identifier, so only names ending in Destination or Amount
    // followed by exactly one digit count.
    const std::regex destination (".*Destination[0-9]");
    const std::regex amount (".*Amount[0-9]");
    for (const auto& control : KestrunDesign::getControlTable())
    {
        const auto& id = control.identifier;
        const bool right = std::regex_match (id, destination) || id == "VibratoSpeed";
        const bool left = std::regex_match (id, amount) || id == "VibratoAmount";
        // The flags are ordered left then right. An Amount control gets {true, false}, a
        // Destination control gets {false, true}, and every other control gets two false flags.
        EXPECT_EQ (control.descriptor.titleLineFlags, (std::vector<bool> { left, right })) << id;
    }
}

//==============================================================================
TEST_F (DesignFixture, PagesHoldEveryControlOnceInTabOrder)
{
    const auto pages = design->createPages();
    std::vector<std::string> names;
    for (auto* page : pages)
        names.push_back (page->name);
    EXPECT_EQ (names, (std::vector<std::string> { "PERFORMANCE", "GENERAL", "OSCILLATORS", "DRIVE / FILTERS", "FXs", "MODULATION 1",
                                                  "MODULATION 2", "MOTION" }));
    // Pointer equality shows that createPages hands back the same page objects rather than
    // building new ones.
    EXPECT_EQ (design->createPages(), pages) << "the same pages on every call";

    const auto sections = allSections();
    EXPECT_EQ (sections.size(), 36u);
    // A set collapses duplicate pointers, so equal sizes mean no section appears twice.
    EXPECT_EQ (std::set<Section*> (sections.begin(), sections.end()).size(), sections.size()) << "a section on two pages";

    const auto descriptors = design->createElementDescriptors();
    const auto placed = placements();
    // The check runs in both directions: every descriptor is placed exactly once, and every placed
    // index has a descriptor.
    for (const auto& [index, descriptor] : descriptors)
        EXPECT_EQ (placed.count (index), 1u) << list.getSlot (index)->id;
    for (const auto& [index, section] : placed)
        EXPECT_EQ (descriptors.count (index), 1u) << "section " << section->title << " places " << index << " without a control";

    for (auto* page : pages)
        for (const auto& item : page->items)
        {
            // All items share row 0 with height weight 1, so each page is a single row of
            // sections.
            EXPECT_EQ (item.row, 0) << page->name;
            EXPECT_EQ (item.heightWeight, 1.0f) << page->name;
        }
}

TEST_F (DesignFixture, CellsFillTheirSectionsWithoutOverlapping)
{
    struct Box
    {
        float x0, y0, x1, y1;
        int id;
    };
    constexpr float tolerance = 1.0e-4f;

    for (auto* section : allSections())
    {
        float totalWeight = 0.0f;
        for (const auto& c : section->columns)
            totalWeight += c.widthWeight;

        std::vector<Box> boxes;
        std::vector<float> columnTotals;
        // Boxes are laid out in weight units. x advances by each column's widthWeight, and a cell
        // is span times that weight wide. y advances by the gap above each cell plus its height
        // units.
        float x = 0.0f;
        for (const auto& c : section->columns)
        {
            float y = 0.0f;
            for (const auto& cell : c.cells)
            {
                y += cell.gapAbove;
                // A cell with span 2 in a column of weight 1 reaches across the next column too,
                // and the overlap check below sees this.
                boxes.push_back ({ x, y, x + cell.span * c.widthWeight, y + cell.heightUnits, cell.elementId });
                y += cell.heightUnits;
            }
            columnTotals.push_back (y);
            x += c.widthWeight;
        }

        // Equal column totals: every column ends at the bottom of the section.
        for (float total : columnTotals)
            EXPECT_NEAR (total, columnTotals.front(), tolerance) << section->title;

        for (size_t i = 0; i < boxes.size(); ++i)
        {
            EXPECT_LE (boxes[i].x1, totalWeight + tolerance) << section->title << ": control " << boxes[i].id << " reaches past the section";
            for (size_t j = i + 1; j < boxes.size(); ++j)
            {
                // Two boxes are apart when one ends before the other starts on either axis. The
                // tolerance lets their edges touch.
                const bool apart = boxes[i].x1 <= boxes[j].x0 + tolerance || boxes[j].x1 <= boxes[i].x0 + tolerance
                                   || boxes[i].y1 <= boxes[j].y0 + tolerance || boxes[j].y1 <= boxes[i].y0 + tolerance;
                EXPECT_TRUE (apart) << section->title << ": controls " << boxes[i].id << " and " << boxes[j].id << " overlap";
            }
        }
    }
}

TEST_F (DesignFixture, PlacedControlsGetTheirCellsBounds)
{
    test::MetricsHost editorStandIn;
    std::map<int, std::unique_ptr<juce::Component>> dummies;
    for (auto* section : allSections())
        for (int id : section->getElementIds())
        {
            // One empty component per placed id stands in for the control, so its bounds can be
            // read after layout.
            auto& dummy = dummies[id];
            dummy = std::make_unique<juce::Component>();
            section->addControl (id, dummy.get());
        }

    for (auto* page : design->createPages())
    {
        // Each page is laid out at 1400 by 470 inside the metrics host.
        editorStandIn.place (*page).setBounds (0, 0, 1400, 470);
        int right = 0;
        for (const auto& item : page->items)
        {
            EXPECT_EQ (item.section->getHeight(), 470) << item.section->title;
            // Sections follow each other left to right, with at most one pixel of gap or overlap
            // from rounding.
            EXPECT_LE (std::abs (item.section->getX() - right), 1) << page->name << ": " << item.section->title;
            right = item.section->getRight();
        }
        // Rounding may lose up to a pixel per section, so the last right edge must reach at least
        // 1400 less the item count.
        EXPECT_GE (right, 1400 - static_cast<int> (page->items.size())) << page->name;
    }

    auto bounds = [&] (int id) { return dummies.at (id)->getBounds(); };
    // The parent of control 24's dummy is its section. That section's contentBounds give the width
    // that the spanning controls must fill to within 2 pixels.
    auto* osc1 = dummies.at (24)->getParentComponent();
    ASSERT_NE (osc1, nullptr);
    const auto content = dynamic_cast<Section*> (osc1)->contentBounds;

    // The wavetable list and view span the section; tune, fine and gain stand level with the octave.
    EXPECT_LE (std::abs (bounds (24).getWidth() - content.getWidth()), 2);
    EXPECT_EQ (bounds (25).getWidth(), bounds (24).getWidth());
    for (int knob : { 28, 29, 30 })
        EXPECT_EQ (bounds (knob).getY(), bounds (27).getY()) << knob;

    // Sync-mode pairs share one place.
    for (auto [free, synced] : { std::pair { 19, 18 }, { 114, 112 }, { 128, 126 }, { 151, 149 }, { 165, 163 }, { 96, 97 } })
        EXPECT_EQ (bounds (free), bounds (synced)) << free;

    // The untitled motion panels keep their title row, so their first cells line up with the sequencer.
    EXPECT_EQ (bounds (183).getY(), bounds (192).getY());
    EXPECT_EQ (bounds (184).getY(), bounds (192).getY());

    // The high-pass side stands left of the filter display, the low-pass side right of it.
    auto screenX = [&] (int id) { return dummies.at (id)->getParentComponent()->getX(); };
    // A control's side is read from its section's x. Control 59 must sit in a section left of
    // 63's, and control 60 in one right of it.
    EXPECT_LT (screenX (59), screenX (63));
    EXPECT_GT (screenX (60), screenX (63));
}

//==============================================================================
TEST_F (DesignFixture, RulesAndSwitchesWatchHostParametersAndTargetControls)
{
    const auto rules = design->getActivationRules();
    const auto switches = design->getVisibilitySwitches();
    // Fifteen rules and six switches. A second call must hand back the same pointers, which the
    // fixture's teardown relies on.
    ASSERT_EQ (rules.size(), 15u);
    ASSERT_EQ (switches.size(), 6u);
    EXPECT_EQ (design->getActivationRules(), rules) << "the same rules on every call";
    EXPECT_EQ (design->getVisibilitySwitches(), switches);

    const auto descriptors = design->createElementDescriptors();
    // Requires a host parameter that also has a control, with each watched value inside the
    // parameter's minimum and maximum.
    auto checkWatched = [&] (int index, const std::vector<int>& values)
    {
        auto* parameter = list.getParameter (index);
        ASSERT_NE (parameter, nullptr) << index << " is not a host parameter";
        EXPECT_EQ (descriptors.count (index), 1u) << parameter->id;
        for (int value : values)
        {
            EXPECT_GE (static_cast<float> (value), parameter->minimum) << parameter->id;
            EXPECT_LE (static_cast<float> (value), parameter->maximum) << parameter->id;
        }
    };

    std::set<int> targeted;
    for (auto* rule : rules)
    {
        EXPECT_FALSE (rule->conditions.empty());
        for (const auto& condition : rule->conditions)
            checkWatched (condition.parameterIndex, condition.values);
        for (int target : rule->targets)
        {
            EXPECT_EQ (descriptors.count (target), 1u) << target;
            // set::insert reports false for a repeat, so a control targeted by two rules fails
            // here.
            EXPECT_TRUE (targeted.insert (target).second) << target << " is the target of two rules";
        }
    }

    // A switch shows one control of one shared cell per value of its parameter.
    std::map<int, std::set<int>> sharedCells;
    for (auto* section : allSections())
        for (const auto& c : section->columns)
            for (const auto& cell : c.cells)
                if (! cell.alternates.empty())
                {
                    // A shared cell is keyed by its main control and holds that control plus all
                    // of its alternates.
                    sharedCells[cell.elementId].insert (cell.elementId);
                    sharedCells[cell.elementId].insert (cell.alternates.begin(), cell.alternates.end());
                }

    std::set<int> switchedCells;
    for (auto* visibility : switches)
    {
        checkWatched (visibility->parameterIndex, {});
        const auto* parameter = list.getParameter (visibility->parameterIndex);
        ASSERT_NE (parameter, nullptr);
        // One group per value of the parameter, so a parameter ranging from 0 to 2 needs three
        // groups.
        EXPECT_EQ (static_cast<float> (visibility->groups.size()), parameter->maximum - parameter->minimum + 1.0f) << parameter->id;

        std::set<int> members;
        for (const auto& group : visibility->groups)
        {
            EXPECT_EQ (group.size(), 1u);
            members.insert (group.begin(), group.end());
        }
        // The switch's members, one from each group, must equal the full set of some shared cell.
        const auto cell = std::find_if (sharedCells.begin(), sharedCells.end(), [&] (const auto& entry) { return entry.second == members; });
        EXPECT_NE (cell, sharedCells.end()) << parameter->id << " switches controls that do not share a cell";
        if (cell != sharedCells.end())
            switchedCells.insert (cell->first);
    }
    // switchedCells is a set, so two switches on the same cell count once and also fail this
    // check.
    EXPECT_EQ (switchedCells.size(), sharedCells.size()) << "a shared cell without a switch shows nothing";
}

//==============================================================================
TEST_F (DesignFixture, DescriptorMapsAreIndependentCopies)
{
    auto first = design->createElementDescriptors();
    const auto second = design->createElementDescriptors();
    ASSERT_EQ (first.size(), second.size());
    // Editing the first map's entry for control 25 must leave the second map and a freshly made
    // map untouched, so each call builds its own copy.
    first.at (25).label = "CHANGED";
    first.at (25).extras.clear();
    EXPECT_EQ (second.at (25).label, "POSITION");
    EXPECT_EQ (second.at (25).extras, std::vector<int> { 26 });
    EXPECT_EQ (design->createElementDescriptors().at (25).label, "POSITION");
}

TEST_F (DesignFixture, DestinationColoursAreMatchedWholeAndCaseSensitively)
{
    const std::vector<std::pair<std::string, juce::uint32>> cases {
        { "Pan", 0xff977be4 },     { "Volume", 0xff977be4 },   { "Pitch", 0xff977be4 },  { "NoisePan", 0xff977be4 },
        { "Osc1Pitch", 0xff00b8f8 }, { "Osc1Pan", 0xff00b8f8 }, { "Osc2Pan", 0xff54bd61 }, { "Osc3Pitch", 0xffff6759 },
        { "None", 0xff1d1d1d },    { "pan", 0xffeee2df },      { "Pan ", 0xffeee2df },   { "", 0xffeee2df },
        { "OutputVolume", 0xffeee2df },
    };
    // Only exact, case-sensitive names get a destination colour. "pan", "Pan " with its trailing
    // space, the empty name, and OutputVolume, which merely ends in Volume, all get the same
    // fallback.
    for (const auto& [name, colour] : cases)
        EXPECT_EQ (design->getColourForParameterName (name).getARGB(), colour) << "'" << name << "'";
}

TEST_F (DesignFixture, DerivedSectionColoursAndHeaderData)
{
    std::map<std::string, juce::uint32> colours;
    std::vector<juce::uint32> untitled;
    for (auto* section : allSections())
    {
        // Untitled sections are collected in page order, while titled ones are keyed by their
        // title.
        if (section->title.empty())
            untitled.push_back (section->colour.getARGB());
        else
            colours[section->title] = section->colour.getARGB();
    }
    EXPECT_EQ (colours.at ("HIGH PASS"), 0xff0099ceu);
    EXPECT_EQ (colours.at ("LOW PASS"), 0xff2ac3f9u);
    // The two untitled panels reuse the low-pass and the high-pass colours, in that order from
    // left to right.
    EXPECT_EQ (untitled, (std::vector<juce::uint32> { 0xff2ac3f9u, 0xff0099ceu })) << "left panel lighter, right panel darker";

    // Destinations that are oscillators are coloured like the oscillator's section.
    EXPECT_EQ (colours.at ("OSC 2"), design->getColourForParameterName ("Osc2Pitch").getARGB());
    EXPECT_EQ (colours.at ("OSC 3"), design->getColourForParameterName ("Osc3Pan").getARGB());
    EXPECT_EQ (colours.at ("NOISE"), design->getColourForParameterName ("NoisePan").getARGB());

    auto* logo = design->getLogoDrawable();
    ASSERT_NE (logo, nullptr);
    EXPECT_TRUE (logo->hasTagName ("svg"));
    EXPECT_EQ (logo->getStringAttribute ("viewBox"), "0 0 400 400");
    EXPECT_TRUE (design->showsPresetPackInfo());
    EXPECT_EQ (design->getPresetCategories().size(), 10u);
    EXPECT_EQ (design->getRefreshRate(), 60);
    EXPECT_EQ (design->width, 1400);
    EXPECT_EQ (design->height, 590);
    EXPECT_EQ (design->minScale, 0.5f);
    EXPECT_EQ (design->maxScale, 1.2f);
}
} // namespace kestrun
