/*
 * Describes the whole product editor as data. The constructor builds each page from sections, each
 * section from weighted columns of cells that name controls by parameter index, then the
 * activation rules and visibility switches over those indices. getControlTable maps each index to
 * an identifier, label, control type and extra indices, and createElementDescriptors turns that
 * table into the map the framework reads. An index must appear both in a layout cell and in the
 * table for a control to be placed and described. Pages hold plain pointers to sections that the
 * design's members own.
 */
#include "ui/product/KestrunDesign.h"

#include <KestrunAssets.h>

#include <utility>

namespace kestrun
{
namespace
{
//==============================================================================
// Colours of the sections. The shades of the filter sides and the motion
// side panels are derived from the accent in the constructor.
const juce::Colour accent { 0xff00b8f8 };
// Each section takes one of these colours; the same colour recurs on different pages.
const juce::Colour green { 0xff54bd61 };
const juce::Colour orange { 0xffffa600 };
const juce::Colour red { 0xffff6759 };
const juce::Colour yellow { 0xffffcc00 };
const juce::Colour purple { 0xff977be4 };
const juce::Colour foreground { 0xffeee2df };

//==============================================================================
// Layout shorthands: a cell is (parameter index, height units, gap above, span).

LayoutCell cell (int index, float height = 1.0f, float gap = 0.0f, float span = 1.0f)
{
    // Height and gap are in the section's height units and span counts columns; the defaults give
    // a one-unit cell right under the previous one, one column wide.
    return LayoutCell (index, {}, height, gap, span);
}

/** A cell shared by two controls of which a visibility switch shows one. */
LayoutCell sharedCell (int index, int alternate)
{
    // No gap or span: the alternate shares this cell's single unit of height.
    return LayoutCell (index, { alternate }, 1.0f);
}

LayoutColumn column (float weight, std::vector<LayoutCell> cells)
{
    // The weight sets the column's share of the section width against its sibling columns.
    return LayoutColumn (std::move (cells), weight);
}

std::unique_ptr<Section> makeSection (const std::string& title, juce::Colour colour, std::vector<LayoutColumn> columns)
{
    return std::make_unique<Section> (std::move (columns), title, colour);
}

/** Every section of this design stands in the single row of its page, full height. */
PageItem item (const std::unique_ptr<Section>& section, float widthWeight)
{
    // Only the width weight varies between items; the section itself stays owned by the design's
    // member.
    return PageItem (section.get(), widthWeight, 0, 1.0f, 0);
}

/** A performance source: its curve across the top third, destinations on the left, amounts on the right. */
std::unique_ptr<Section> makePerformanceSection (const std::string& title, juce::Colour colour, int curve, int destination1, int amount1,
                                                 int destination2, int amount2)
{
    // Both columns are three units tall: the curve spans the two columns for one unit, so the
    // amount column opens with a one-unit gap and each amount stands level with its destination.
    return makeSection (title, colour,
                        { column (1.0f, { cell (curve, 1.0f, 0.0f, 2.0f), cell (destination1), cell (destination2) }),
                          column (1.0f, { cell (amount1, 1.0f, 1.0f), cell (amount2) }) });
}

/** An oscillator's wavetable list and view across the section, octave, tune, fine and gain beneath. */
std::unique_ptr<Section> makeWavetableSection (const std::string& title, juce::Colour colour, int selector)
{
    // The list (0.6) and view (5.4) span all four columns for six units, which is why the tune,
    // fine and gain columns open with a gap of 6; selector + 2 has no cell, since it is an extra
    // of the wavetable view.
    return makeSection (title, colour,
                        { column (1.0f, { cell (selector, 0.6f, 0.0f, 4.0f), cell (selector + 1, 5.4f, 0.0f, 4.0f), cell (selector + 3, 3.0f) }),
                          column (1.0f, { cell (selector + 4, 3.0f, 6.0f) }),
                          column (1.0f, { cell (selector + 5, 3.0f, 6.0f) }),
                          column (1.0f, { cell (selector + 6, 3.0f, 6.0f) }) });
}

/** Offsets of an LFO's parameters from its first one (its sync mode). */
namespace LfoOffset
{
    // An LFO takes fourteen consecutive indices, base to base + 13: LFO 1 runs from 109 to 122 and
    // LFO 2 starts at 123.
    constexpr int syncMode = 0, noTriplets = 1, retrigger = 2, syncRate = 3, timeOffset = 4, freeRate = 5, waveform = 6, timeShape = 7,
                  smooth = 8, meter = 9, destination1 = 10, amount1 = 11, destination2 = 12, amount2 = 13;
} // namespace LfoOffset

/** A narrow meter column, then shape, timing, rate with destinations, smoothing with amounts. */
std::unique_ptr<Section> makeLfoSection (const std::string& title, juce::Colour colour, int base)
{
    using namespace LfoOffset;
    // Weights 0.5 and four times 3 give the meter 0.5 / 12.5 of the width; retrigger and
    // no-triplets take half a unit each, so every column sums to three units.
    return makeSection (title, colour,
                        { column (0.5f, { cell (base + meter, 3.0f) }),
                          column (3.0f, { cell (base + waveform, 2.0f), cell (base + timeShape) }),
                          column (3.0f, { cell (base + syncMode), cell (base + retrigger, 0.5f), cell (base + noTriplets, 0.5f), cell (base + timeOffset) }),
                          column (3.0f, { sharedCell (base + freeRate, base + syncRate), cell (base + destination1), cell (base + destination2) }),
                          column (3.0f, { cell (base + smooth), cell (base + amount1), cell (base + amount2) }) });
}

/** Offsets of a modulation envelope's parameters from its attack. */
namespace EnvelopeOffset
{
    // Attack is followed by four indices carried as extras of the envelope display, so routing
    // starts at offset 5 and an envelope takes nine indices: 137 to 145 for the first one.
    constexpr int destination1 = 5, amount1 = 6, destination2 = 7, amount2 = 8;
} // namespace EnvelopeOffset

/** The envelope display across the top two thirds, destination, amount, destination, amount beneath. */
std::unique_ptr<Section> makeEnvelopeSection (const std::string& title, juce::Colour colour, int attack)
{
    using namespace EnvelopeOffset;
    // The display spans four columns for two units; the other three columns open with a gap of 2,
    // so their controls stand level with the first destination.
    return makeSection (title, colour,
                        { column (1.0f, { cell (attack, 2.0f, 0.0f, 4.0f), cell (attack + destination1) }),
                          column (1.0f, { cell (attack + amount1, 1.0f, 2.0f) }),
                          column (1.0f, { cell (attack + destination2, 1.0f, 2.0f) }),
                          column (1.0f, { cell (attack + amount2, 1.0f, 2.0f) }) });
}

//==============================================================================
// Control table shorthands.

namespace Type
{
    // Type codes stored in each ElementDescriptor; only the codes this table uses are named.
    constexpr int knob = 2, waveformKnob = 3, onOff = 4, bitFlags = 6, button = 7, xyPad = 10, doubleFilter = 12, radio = 13, peakMeter = 14,
                  dropdown = 16, curveSequencer = 20, waveshaper = 21, envelope = 24, wavetable = 26, curve = 28, multiband = 30;
} // namespace Type

/** A destination list's line on the right of its title meets the amount knob's line on the left of its own. */
const std::vector<bool> noLines { false, false };
const std::vector<bool> lineRight { false, true };
const std::vector<bool> lineLeft { true, false };

// Passed as one option string, with the icon names joined by bars.
const std::string waveformIcons = "waveform|sin|tri|saw|sqr|duty";

std::string joined (const std::string& prefix, const char* suffix)
{
    // Builds a parameter identifier from a prefix: "Lfo1" and "Meter" give "Lfo1Meter".
    std::string text (prefix);
    text.append (suffix);
    return text;
}

class ControlTable
{
public:
    // Appends a row in call order; lines defaults to noLines, so most controls get no rule line.
    void add (int index, const std::string& identifier, const std::string& label, int type, std::vector<int> extras = {},
              std::vector<std::string> options = {}, const std::vector<bool>& lines = noLines)
    {
        rows.push_back ({ index, identifier, ElementDescriptor (label, type, std::move (extras), std::move (options), lines) });
    }

    // The destinations and amounts take the four indices from destination1 on, destination then
    // amount, in the order makePerformanceSection receives them: 228 to 231 for the mod wheel.
    void addPerformanceSource (const std::string& source, int curve, std::vector<int> curveExtras, int destination1)
    {
        add (curve, joined (source, "Curve"), "CURVE", Type::curve, std::move (curveExtras));
        add (destination1, joined (source, "Destination1"), "DESTINATION", Type::dropdown, {}, {}, lineRight);
        add (destination1 + 1, joined (source, "Amount1"), "AMOUNT", Type::knob, {}, {}, lineLeft);
        add (destination1 + 2, joined (source, "Destination2"), "DESTINATION", Type::dropdown, {}, {}, lineRight);
        add (destination1 + 3, joined (source, "Amount2"), "AMOUNT", Type::knob, {}, {}, lineLeft);
    }

    void addWavetableOscillator (const std::string& oscillator, int selector)
    {
        // Seven indices from the selector: list, view with its extra selector + 2, then octave,
        // tune, fine and gain; OSC 1 uses 24 to 30 and OSC 2 uses 31 to 37.
        add (selector, joined (oscillator, "WavetableSelector"), "WAVETABLE", Type::dropdown);
        add (selector + 1, joined (oscillator, "WavetablePosition"), "POSITION", Type::wavetable, { selector + 2 });
        add (selector + 3, joined (oscillator, "Octave"), "OCTAVE", Type::knob);
        add (selector + 4, joined (oscillator, "Tune"), "TUNE", Type::knob);
        add (selector + 5, joined (oscillator, "Fine"), "FINE", Type::knob);
        add (selector + 6, joined (oscillator, "Gain"), "GAIN", Type::knob);
    }

    void addLfo (const std::string& lfo, int base)
    {
        using namespace LfoOffset;
        add (base + meter, joined (lfo, "Meter"), "METER", Type::peakMeter);
        add (base + waveform, joined (lfo, "Waveform"), "SHAPE", Type::radio, {}, { "sin", "tri", "saw", "isaw", "sqr", "rand" });
        add (base + timeShape, joined (lfo, "TimeShape"), "TIME SHAPE", Type::curve);
        add (base + syncMode, joined (lfo, "SyncMode"), "MODE", Type::radio);
        add (base + retrigger, joined (lfo, "Retrigger"), "RETRIGGER", Type::onOff, {}, { "Retrigger", "Retrigger" });
        add (base + noTriplets, joined (lfo, "NoTriplets"), "NO TRIPLETS", Type::onOff, {}, { "No Triplets", "No Triplets" });
        add (base + timeOffset, joined (lfo, "TimeOffset"), "OFFSET", Type::knob);
        add (base + freeRate, joined (lfo, "FreeRate"), "RATE", Type::knob);
        add (base + syncRate, joined (lfo, "SyncRate"), "RATE", Type::knob);
        add (base + destination1, joined (lfo, "Destination1"), "DESTINATION", Type::dropdown, {}, {}, lineRight);
        add (base + destination2, joined (lfo, "Destination2"), "DESTINATION", Type::dropdown, {}, {}, lineRight);
        add (base + smooth, joined (lfo, "Smooth"), "SMOOTH", Type::knob);
        add (base + amount1, joined (lfo, "Amount1"), "AMOUNT", Type::knob, {}, {}, lineLeft);
        add (base + amount2, joined (lfo, "Amount2"), "AMOUNT", Type::knob, {}, {}, lineLeft);
    }

    void addEnvelope (const std::string& envelope, const std::string& label, int attack)
    {
        using namespace EnvelopeOffset;
        // The display carries attack and the four indices after it as one control, so those four
        // have no cells of their own.
        add (attack, joined (envelope, "Attack"), label, Type::envelope, { attack + 1, attack + 2, attack + 3, attack + 4 });
        add (attack + destination1, joined (envelope, "Destination1"), "DESTINATION", Type::dropdown, {}, {}, lineRight);
        add (attack + amount1, joined (envelope, "Amount1"), "AMOUNT", Type::knob, {}, {}, lineLeft);
        add (attack + destination2, joined (envelope, "Destination2"), "DESTINATION", Type::dropdown, {}, {}, lineRight);
        add (attack + amount2, joined (envelope, "Amount2"), "AMOUNT", Type::knob, {}, {}, lineLeft);
    }

    std::vector<KestrunDesign::Control> rows;
};
} // namespace

//==============================================================================
KestrunDesign::KestrunDesign()
    : PluginDesign (designWidth, designHeight, 0.5f, 1.2f),
      logo (juce::parseXML (juce::String::fromUTF8 (KestrunAssets::APP_svg, KestrunAssets::APP_svgSize)))
{
    // Each build step creates its sections before the page that points at them; the order of the
    // steps fixes only construction order, not the order createPages returns.
    buildGeneralPage();
    buildPerformancePage();
    buildOscillatorsPage();
    buildDriveFiltersPage();
    buildModulationPages();
    buildMotionPage();
    buildEffectsPage();
    buildRules();
    buildSwitches();
}

// The members release the pages, then the sections, then the logo; the
// rules and switches belong to the editor by now.
KestrunDesign::~KestrunDesign() = default;

void KestrunDesign::buildGeneralPage()
{
    // The peak meter (1) is two units tall above the volume knob (0).
    outputSection = makeSection ("OUTPUT", green, { column (1.0f, { cell (1, 2.0f), cell (0) }) });
    // Two columns of three: poly, vibrato and pitch bend beside retrigger, vibrato amount and
    // glide, so the vibrato pair stands side by side and their rule lines face each other.
    voicesSection = makeSection ("VOICES", orange, { column (1.0f, { cell (2), cell (6), cell (3) }), column (1.0f, { cell (5), cell (7), cell (4) }) });
    // The unison target selector fills the left column's three units; voices, detune and stereo
    // stack beside it, and the FM section repeats that frame.
    unisonSection = makeSection ("UNISON", red, { column (1.0f, { cell (8, 3.0f) }), column (1.0f, { cell (9), cell (10), cell (11) }) });
    fmSection = makeSection ("FM", yellow, { column (1.0f, { cell (12, 3.0f) }), column (1.0f, { cell (13), cell (14), cell (15) }) });
    // Free rate 19 and sync rate 18 share one cell; the switch on sync mode 17 shows one of them.
    arpeggiatorSection = makeSection ("ARPEGGIATOR", accent,
                                      { column (1.0f, { cell (16), cell (17), sharedCell (19, 18) }),
                                        column (1.0f, { cell (20, 3.0f) }),
                                        column (1.0f, { cell (22), cell (21), cell (23) }) });

    // The weights add to 9, so the arpeggiator takes a third of the page width and the output a
    // ninth.
    generalPage = std::make_unique<Page> (std::vector<PageItem> { item (outputSection, 1.0f), item (voicesSection, 2.0f),
                                                                  item (unisonSection, 1.5f), item (fmSection, 1.5f),
                                                                  item (arpeggiatorSection, 3.0f) },
                                          "GENERAL");
}

void KestrunDesign::buildPerformancePage()
{
    // The arguments are curve, destination 1, amount 1, destination 2 and amount 2; they must
    // match the indices addPerformanceSource assigns from the same destination1.
    modWheelSection = makePerformanceSection ("MOD. WHEEL", foreground, 252, 228, 229, 230, 231);
    keyboardSection = makePerformanceSection ("KEYBOARD", purple, 258, 248, 249, 250, 251);
    noteOnSection = makePerformanceSection ("NOTE ON", red, 256, 240, 241, 242, 243);
    slideSection = makePerformanceSection ("SLIDE", orange, 254, 236, 237, 238, 239);
    pressureSection = makePerformanceSection ("PRESSURE", yellow, 253, 232, 233, 234, 235);
    noteOffSection = makePerformanceSection ("NOTE OFF", green, 257, 244, 245, 246, 247);
    // The same frame as an envelope section: the pad spans four columns for two units and the
    // three other columns skip two units to sit level with the X destination.
    xySection = makeSection ("X-Y", accent,
                             { column (1.0f, { cell (265, 2.0f, 0.0f, 4.0f), cell (267) }),
                               column (1.0f, { cell (268, 1.0f, 2.0f) }),
                               column (1.0f, { cell (269, 1.0f, 2.0f) }),
                               column (1.0f, { cell (270, 1.0f, 2.0f) }) });

    // Six sources of weight 1 and the X-Y section of weight 2 make eight shares, a quarter of the
    // width for the pad.
    performancePage = std::make_unique<Page> (std::vector<PageItem> { item (modWheelSection, 1.0f), item (keyboardSection, 1.0f),
                                                                      item (noteOnSection, 1.0f), item (slideSection, 1.0f),
                                                                      item (pressureSection, 1.0f), item (noteOffSection, 1.0f),
                                                                      item (xySection, 2.0f) },
                                              "PERFORMANCE");
}

void KestrunDesign::buildOscillatorsPage()
{
    osc1Section = makeWavetableSection ("OSC 1", accent, 24);
    osc2Section = makeWavetableSection ("OSC 2", green, 31);
    // Single-column sections of three one-unit cells.
    osc3Section = makeSection ("OSC 3", red, { column (1.0f, { cell (38), cell (39), cell (40) }) });
    noiseSection = makeSection ("NOISE", purple, { column (1.0f, { cell (41), cell (42), cell (43) }) });
    amplitudeSection = makeSection ("AMPLITUDE", orange, { column (1.0f, { cell (44) }) });

    // The weights add to 15; each wavetable oscillator gets 4 of them.
    oscillatorsPage = std::make_unique<Page> (std::vector<PageItem> { item (osc1Section, 4.0f), item (osc2Section, 4.0f),
                                                                      item (osc3Section, 1.2f), item (noiseSection, 1.2f),
                                                                      item (amplitudeSection, 4.6f) },
                                              "OSCILLATORS");
}

void KestrunDesign::buildDriveFiltersPage()
{
    routingSection = makeSection ("GENERAL", purple, { column (1.0f, { cell (49) }) });
    waveshaperSection = makeSection ("WAVESHAPER", red, { column (1.0f, { cell (55), cell (50), cell (51) }), column (1.0f, { cell (52), cell (53), cell (54) }) });
    crusherSection = makeSection ("CRUSHER", orange, { column (1.0f, { cell (58), cell (56), cell (57) }) });
    filtersSection = makeSection ("FILTERS", accent, { column (1.0f, { cell (63) }) });
    // Both filter sides use shades of the accent that the filter display section uses.
    highPassSection = makeSection ("HIGH PASS", accent.darker (0.2f), { column (1.0f, { cell (59), cell (61), cell (62) }) });
    lowPassSection = makeSection ("LOW PASS", accent.brighter (0.2f), { column (1.0f, { cell (60), cell (67), cell (68) }) });
    filterEnvelopeSection = makeSection ("FILTERS ENVELOPE", yellow, { column (1.0f, { cell (69) }) });

    // The high-pass side stands left of the filter display and the low-pass side right of it.
    driveFiltersPage = std::make_unique<Page> (std::vector<PageItem> { item (routingSection, 1.0f), item (waveshaperSection, 2.0f),
                                                                       item (crusherSection, 1.1f), item (highPassSection, 1.1f),
                                                                       item (filtersSection, 4.8f), item (lowPassSection, 1.1f),
                                                                       item (filterEnvelopeSection, 4.0f) },
                                               "DRIVE / FILTERS");
}

void KestrunDesign::buildModulationPages()
{
    // Bases 109, 123, 146 and 160 are fourteen apart, except for the nine envelope indices 137 to
    // 145 between the second and third LFO.
    lfo1Section = makeLfoSection ("LFO 1", green, 109);
    lfo2Section = makeLfoSection ("LFO 2", accent, 123);
    // The section title names the envelope in full; its display is labelled EG 1 in the control
    // table.
    envelope1Section = makeEnvelopeSection ("ENVELOPE GENERATOR 1", orange, 137);
    modulation1Page = std::make_unique<Page> (
        std::vector<PageItem> { item (lfo1Section, 1.0f), item (lfo2Section, 1.0f), item (envelope1Section, 1.0f) }, "MODULATION 1");

    lfo3Section = makeLfoSection ("LFO 3", red, 146);
    lfo4Section = makeLfoSection ("LFO 4", yellow, 160);
    envelope2Section = makeEnvelopeSection ("ENVELOPE GENERATOR 2", purple, 174);
    modulation2Page = std::make_unique<Page> (
        std::vector<PageItem> { item (lfo3Section, 1.0f), item (lfo4Section, 1.0f), item (envelope2Section, 1.0f) }, "MODULATION 2");
}

void KestrunDesign::buildMotionPage()
{
    // The side panels keep an empty title row so that their cells start level with the sequencer's.
    motionLeftSection = makeSection ("", accent.brighter (0.2f),
                                     { column (1.0f, { cell (183), cell (185, 2.0f) }),
                                       column (1.0f, { cell (189), cell (186), cell (187, 0.65f), cell (188, 0.35f) }) });
    // One cell, the step sequencer display at 192, which carries the other step indices as extras.
    motionSequencerSection = makeSection ("MOTION SEQUENCER", accent, { column (1.0f, { cell (192) }) });
    // Length, destinations, randomness and amounts; both columns are three one-unit cells tall.
    motionRightSection = makeSection ("", accent.darker (0.2f),
                                      { column (1.0f, { cell (184), cell (223), cell (225) }), column (1.0f, { cell (190), cell (224), cell (226) }) });

    // Weights 1, 5 and 1 give the sequencer five sevenths of the page width.
    motionPage = std::make_unique<Page> (
        std::vector<PageItem> { item (motionLeftSection, 1.0f), item (motionSequencerSection, 5.0f), item (motionRightSection, 1.0f) }, "MOTION");
}

void KestrunDesign::buildEffectsPage()
{
    // The multiband view (77) spans columns two to four for two units; the gains 80, 83 and 86
    // then sit one under each of those columns, which is why the third and fourth columns open
    // with a gap of 2.
    compressorSection = makeSection ("COMPRESSOR", green,
                                     { column (1.0f, { cell (74), cell (75), cell (76) }),
                                       column (1.0f, { cell (77, 2.0f, 0.0f, 3.0f), cell (80) }),
                                       column (1.0f, { cell (83, 1.0f, 2.0f) }),
                                       column (1.0f, { cell (86, 1.0f, 2.0f) }),
                                       column (1.0f, { cell (87), cell (88), cell (89) }) });
    // Free time 96 and sync time 97 share a cell, switched by sync mode 92.
    delaySection = makeSection ("DELAY", yellow,
                                { column (1.0f, { cell (90), cell (91), cell (95) }),
                                  column (1.0f, { cell (92), cell (94), cell (93) }),
                                  column (1.0f, { sharedCell (96, 97), cell (98), cell (99) }) });
    reverbSection = makeSection ("REVERB", accent,
                                 { column (1.0f, { cell (100), cell (102), cell (101) }),
                                   column (1.0f, { cell (106), cell (107), cell (108) }),
                                   column (1.0f, { cell (103), cell (104), cell (105) }) });

    // Weights 5, 3 and 3 give the compressor five elevenths of the width.
    effectsPage = std::make_unique<Page> (std::vector<PageItem> { item (compressorSection, 5.0f), item (delaySection, 3.0f), item (reverbSection, 3.0f) },
                                          "FXs");
}

void KestrunDesign::buildRules()
{
    // A condition with no values holds for any value other than 0.
    auto on = [] (int index) { return RuleCondition (index, {}); };
    // Each rule is allocated with new; getActivationRules hands out these same pointers.
    auto rule = [] (std::vector<RuleCondition> conditions, std::vector<int> targets)
    { return new ActivationRule (std::move (conditions), std::move (targets)); };

    // Each rule pairs conditions on source indices with the indices they govern: poly mode 2 at
    // value 0 governs retrigger 5; the unison target 8 together with voice count 9 at 2 to 7
    // governs detune 10 and stereo 11; sequencer state 183 together with motion mode 185 at 3
    // governs loop 186. The triplet rules target 110, 124, 147 and 161, each LFO's base + 1.
    rules = {
        rule ({ RuleCondition (2, { 0 }) }, { 5 }),
        rule ({ on (8) }, { 9 }),
        rule ({ on (8), RuleCondition (9, { 2, 3, 4, 5, 6, 7 }) }, { 10, 11 }),
        rule ({ on (12) }, { 13, 14, 15 }),
        rule ({ on (16) }, { 20, 17, 19, 18, 21, 23, 22 }),
        rule ({ on (183) }, { 185, 189, 187, 188, 192, 184, 190, 223, 225, 224, 226 }),
        rule ({ on (183), RuleCondition (185, { 3 }) }, { 186 }),
        rule ({ on (74) }, { 75, 76, 77, 80, 83, 86, 87, 88, 89 }),
        rule ({ on (90) }, { 91, 92, 94, 93, 96, 97, 98, 99 }),
        rule ({ on (90), on (91) }, { 95 }),
        rule ({ on (100) }, { 102, 101, 103, 104, 105, 106, 107, 108 }),
        // Triplets only mean something while an LFO follows the tempo.
        rule ({ RuleCondition (109, { 1, 2 }) }, { 110 }),
        rule ({ RuleCondition (123, { 1, 2 }) }, { 124 }),
        rule ({ RuleCondition (146, { 1, 2 }) }, { 147 }),
        rule ({ RuleCondition (160, { 1, 2 }) }, { 161 }),
    };
}

void KestrunDesign::buildSwitches()
{
    // Sync modes 1 and 2 both show the synchronised rate; the delay has two modes only.
    auto rateSwitch = [] (int syncMode, int freeRate, int syncRate)
    { return new VisibilitySwitch (syncMode, { { freeRate }, { syncRate }, { syncRate } }); };

    // The arguments are sync mode, free rate and sync rate: for LFO 1 that is 109, 109 + 5 = 114
    // and 109 + 3 = 112. The delay's switch on mode 92 shows free time 96 at value 0 and sync time
    // 97 at value 1.
    switches = {
        rateSwitch (17, 19, 18),
        rateSwitch (109, 114, 112),
        rateSwitch (123, 128, 126),
        rateSwitch (146, 151, 149),
        rateSwitch (160, 165, 163),
        new VisibilitySwitch (92, { { 96 }, { 97 } }),
    };
}

std::vector<ActivationRule*> KestrunDesign::getActivationRules()
{
    // Copies the stored pointers into a new vector; the rules themselves are not duplicated.
    return { rules.begin(), rules.end() };
}

std::vector<VisibilitySwitch*> KestrunDesign::getVisibilitySwitches()
{
    return { switches.begin(), switches.end() };
}

juce::Colour KestrunDesign::getColourForParameterName (const std::string& name)
{
    // Destinations that are not parameters take the colour of the section they belong to.
    static const std::map<std::string, juce::Colour> colours {
        { "Volume", purple }, { "Pan", purple },   { "Pitch", purple },    { "Osc1Pitch", accent }, { "Osc1Pan", accent },
        { "Osc2Pitch", green }, { "Osc2Pan", green }, { "Osc3Pitch", red }, { "Osc3Pan", red },      { "NoisePan", purple },
    };
    // Names missing from the table fall through to the base design's colour.
    const auto found = colours.find (name);
    return found != colours.end() ? found->second : PluginDesign::getColourForParameterName (name);
}

std::vector<Page*> KestrunDesign::createPages()
{
    // The returned order differs from the build order, with the performance page first; the design
    // keeps ownership of every page.
    return { performancePage.get(), generalPage.get(),    oscillatorsPage.get(), driveFiltersPage.get(),
             effectsPage.get(),     modulation1Page.get(), modulation2Page.get(), motionPage.get() };
}

std::map<int, ElementDescriptor> KestrunDesign::createElementDescriptors()
{
    std::map<int, ElementDescriptor> map;
    // The table is built afresh on each call, so the loop can move descriptors out of it; emplace
    // keeps the first row if an index appears twice.
    for (auto& control : getControlTable())
        map.emplace (control.index, std::move (control.descriptor));
    return map;
}

std::vector<juce::String> KestrunDesign::getPresetCategories()
{
    // A fixed list in alphabetical order.
    return { "Arpeggiator", "Bass", "Drum", "Experimental", "Fxs", "Keys", "Lead", "Mpe", "Pads", "Sequence" };
}

std::vector<KestrunDesign::Control> KestrunDesign::getControlTable()
{
    // Row order follows the pages but does not affect lookup, since the resulting map is keyed by
    // index.
    ControlTable t;

    // PERFORMANCE: six sources with a curve (and its live output), two destinations and two amounts each.
    t.addPerformanceSource ("ModWheel", 252, { 259 }, 228);
    t.addPerformanceSource ("Keyboard", 258, { 264 }, 248);
    t.addPerformanceSource ("NoteOnVelocity", 256, { 262 }, 240);
    // The slide curve carries 255 beside 261 as its extras.
    t.addPerformanceSource ("Slide", 254, { 261, 255 }, 236);
    t.addPerformanceSource ("Pressure", 253, { 260 }, 232);
    t.addPerformanceSource ("NoteOffVelocity", 257, { 263 }, 244);
    // The pad carries 266 as an extra, so that index has no cell of its own.
    t.add (265, "XAxis", "XY", Type::xyPad, { 266 });
    t.add (267, "XAxisDestination1", "X DEST", Type::dropdown, {}, {}, lineRight);
    t.add (268, "XAxisAmount1", "AMOUNT", Type::knob, {}, {}, lineLeft);
    t.add (269, "YAxisDestination1", "Y DEST", Type::dropdown, {}, {}, lineRight);
    t.add (270, "YAxisAmount1", "AMOUNT", Type::knob, {}, {}, lineLeft);

    // GENERAL
    t.add (1, "Peak", "PEAK", Type::peakMeter);
    t.add (0, "OutputVolume", "VOLUME", Type::knob);
    t.add (2, "PolyMode", "POLY", Type::onOff);
    t.add (6, "VibratoSpeed", "VIBRATO", Type::knob, {}, {}, lineRight);
    t.add (3, "PitchBend", "PITCH BEND", Type::knob);
    t.add (5, "Retrigger", "RETRIGGER", Type::onOff);
    t.add (7, "VibratoAmount", "AMOUNT", Type::knob, {}, {}, lineLeft);
    t.add (4, "Glide", "GLIDE", Type::knob);
    t.add (8, "UnisonState", "TARGET", Type::bitFlags, {}, { "Osc1", "Osc2", "Osc3" });
    t.add (9, "UnisonVoiceCount", "VOICES", Type::knob);
    t.add (10, "UnisonDetune", "DETUNE", Type::knob);
    t.add (11, "UnisonStereo", "STEREO", Type::knob);
    t.add (12, "FmState", "TARGET", Type::bitFlags, {}, { "Osc1", "Osc2", "Osc3" });
    t.add (13, "FmWaveform", "WAVE", Type::waveformKnob, {}, { waveformIcons });
    t.add (14, "FmCoarse", "COARSE", Type::knob);
    t.add (15, "FmAmount", "AMOUNT", Type::knob);
    t.add (16, "ArpeggiatorState", "STATE", Type::onOff);
    t.add (17, "ArpeggiatorSyncMode", "MODE", Type::radio);
    t.add (19, "ArpeggiatorFreeRate", "RATE", Type::knob);
    t.add (18, "ArpeggiatorSyncRate", "RATE", Type::knob);
    t.add (20, "ArpeggiatorPlayMode", "MODE", Type::radio);
    t.add (22, "ArpeggiatorOctaveRange", "OCTAVE", Type::knob);
    t.add (21, "ArpeggiatorGate", "GATE", Type::knob);
    t.add (23, "ArpeggiatorRepeat", "REPEAT", Type::knob);

    // OSCILLATORS
    t.addWavetableOscillator ("Osc1", 24);
    t.addWavetableOscillator ("Osc2", 31);
    t.add (38, "Osc3Waveform", "WAVEFORM", Type::waveformKnob, {}, { waveformIcons });
    t.add (39, "Osc3Octave", "OCTAVE", Type::knob);
    t.add (40, "Osc3Gain", "GAIN", Type::knob);
    t.add (41, "NoiseHighPass", "HIGH PASS", Type::knob);
    t.add (42, "NoiseLowPass", "LOW PASS", Type::knob);
    t.add (43, "NoiseGain", "GAIN", Type::knob);
    // Attack at 44 carries 45 to 48 as extras, in the same way addEnvelope does.
    t.add (44, "AmpAttack", "AMPLITUDE", Type::envelope, { 45, 46, 47, 48 });

    // DRIVE / FILTERS. The stage selectors start with one button per bus; the
    // editor relabels them to follow the routing mode.
    const std::vector<std::string> buses { "Osc1", "Osc2", "Osc3", "Noise" };
    t.add (49, "PostProcessAlgorithm", "ALGORITHM", Type::radio, {}, { "serial", "parallel2", "parallel4" });
    // One option per bus for each stage's bit-flag selector.
    t.add (55, "WaveshaperState", "STATE", Type::bitFlags, {}, buses);
    t.add (50, "WaveshaperDrive", "DRIVE", Type::knob);
    t.add (51, "WaveshaperBlend", "BLEND", Type::knob);
    t.add (52, "WaveshaperAlgorithm", "ALGORITHM", Type::dropdown);
    // The label is empty, as for the filter and sequencer displays.
    t.add (53, "WaveshaperView", "", Type::waveshaper);
    t.add (54, "WaveshaperStrength", "STRENGTH", Type::knob);
    t.add (58, "BitCrusherState", "STATE", Type::bitFlags, {}, buses);
    t.add (56, "BitCrusherDepth", "DEPTH", Type::knob);
    t.add (57, "BitCrusherRate", "RATE", Type::knob);
    t.add (59, "HighPassFilterState", "STATE", Type::bitFlags, {}, buses);
    t.add (61, "HighPassFilterKeyboard", "KEYBOARD", Type::knob);
    t.add (62, "HighPassFilterEnvelope", "ENVELOPE", Type::knob);
    // Low-pass frequency and resonance are filter A of the display, high-pass filter B.
    t.add (63, "LowPassFilterFrequency", "", Type::doubleFilter, { 65, 64, 66 });
    t.add (60, "LowPassFilterState", "STATE", Type::bitFlags, {}, buses);
    t.add (67, "LowPassFilterKeyboard", "KEYBOARD", Type::knob);
    t.add (68, "LowPassFilterEnvelope", "ENVELOPE", Type::knob);
    t.add (69, "FilterAttack", "ENVELOPE", Type::envelope, { 70, 71, 72, 73 });

    // FXs
    t.add (74, "CompressorState", "STATE", Type::onOff);
    t.add (75, "CompressorLowFrequency", "LOW", Type::knob);
    t.add (76, "CompressorHighFrequency", "HIGH", Type::knob);
    // The extras pair by band: 79 and 78 sit below the low gain 80, 82 and 81 below 83, and 85 and
    // 84 below 86.
    t.add (77, "CompressorView", "MULTIBAND", Type::multiband, { 79, 78, 82, 81, 85, 84 });
    t.add (80, "CompressorLowOutput", "GAIN", Type::knob);
    t.add (83, "CompressorMidOutput", "GAIN", Type::knob);
    t.add (86, "CompressorHighOutput", "GAIN", Type::knob);
    t.add (87, "CompressorAttack", "ATTACK", Type::knob);
    t.add (88, "CompressorRelease", "RELEASE", Type::knob);
    t.add (89, "CompressorOutputGain", "GAIN", Type::knob);
    t.add (90, "DelayState", "STATE", Type::onOff);
    t.add (91, "DelayPingPong", "PING PONG", Type::onOff);
    t.add (95, "DelayStereo", "STEREO", Type::knob);
    t.add (92, "DelaySyncMode", "MODE", Type::radio);
    t.add (94, "DelayLowPass", "LOW PASS", Type::knob);
    t.add (93, "DelayHighPass", "HIGH PASS", Type::knob);
    t.add (96, "DelayFreeTime", "TIME", Type::knob);
    t.add (97, "DelaySyncTime", "TIME", Type::knob);
    t.add (98, "DelayFeedback", "FEEDBACK", Type::knob);
    t.add (99, "DelayMix", "MIX", Type::knob);
    t.add (100, "ReverbState", "STATE", Type::onOff);
    t.add (102, "ReverbLowCut", "LOW CUT", Type::knob);
    t.add (101, "ReverbPreDelay", "PRE DELAY", Type::knob);
    t.add (106, "ReverbRoomSize", "ROOM SIZE", Type::knob);
    t.add (107, "ReverbModulationRate", "MOD. RATE", Type::knob);
    t.add (108, "ReverbModulationAmount", "MOD. AMOUNT", Type::knob);
    t.add (103, "ReverbLength", "LENGTH", Type::knob);
    t.add (104, "ReverbColor", "COLOR", Type::knob);
    t.add (105, "ReverbMix", "MIX", Type::knob);

    // MODULATION 1 and 2
    t.addLfo ("Lfo1", 109);
    // These bases must match the ones buildModulationPages lays out; each LFO call assigns
    // fourteen consecutive indices and each envelope call nine.
    t.addLfo ("Lfo2", 123);
    t.addEnvelope ("Envelope1", "EG 1", 137);
    t.addLfo ("Lfo3", 146);
    t.addLfo ("Lfo4", 160);
    t.addEnvelope ("Envelope2", "EG 2", 174);

    // MOTION. The sequencer display takes the values of steps 2 to 16 (step 1
    // is its own parameter), then the curve kinds of steps 1 to 16.
    std::vector<int> stepParameters;
    // Step N's value is 190 + 2N and its curve kind 189 + 2N: step 2 gives 194 and step 16 gives
    // 222, while the kinds run from 191 to 221, 31 extras in all.
    for (int step = 1; step < 16; ++step)
        stepParameters.push_back (192 + 2 * step);
    for (int step = 0; step < 16; ++step)
        stepParameters.push_back (191 + 2 * step);
    t.add (183, "SequencerState", "STATE", Type::onOff);
    t.add (185, "SequencerMotionMode", "MODE", Type::radio);
    t.add (189, "SequencerStepsPerBeat", "RESOLUTION", Type::knob);
    t.add (186, "SequencerLoopMode", "LOOP", Type::onOff);
    t.add (187, "SequencerGridSnap", "GRID", Type::onOff, {}, { "Snap ON", "Snap OFF" });
    t.add (188, "SequencerReset", "RESET", Type::button);
    // The display is keyed on step 1's value and reaches every other step through the extras built
    // above.
    t.add (192, "SequencerStep01Value", "", Type::curveSequencer, std::move (stepParameters));
    t.add (184, "SequencerLength", "LENGTH", Type::knob);
    t.add (223, "SequencerDestination1", "DESTINATION 1", Type::dropdown, {}, {}, lineRight);
    t.add (225, "SequencerDestination2", "DESTINATION 2", Type::dropdown, {}, {}, lineRight);
    t.add (190, "SequencerRandomness", "RANDOMNESS", Type::knob);
    t.add (224, "SequencerAmount1", "AMOUNT 1", Type::knob, {}, {}, lineLeft);
    t.add (226, "SequencerAmount2", "AMOUNT 2", Type::knob, {}, {}, lineLeft);

    // Moving the rows out of the local table avoids copying every descriptor.
    return std::move (t.rows);
}
} // namespace kestrun
