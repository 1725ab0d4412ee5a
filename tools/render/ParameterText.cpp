#include "tools/render/ParameterText.h"

#include "core/KestrunParameterList.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace kestrun::render
{
namespace
{
/** Letter case and spaces do not matter to a typed name, as in the instrument's text entry. */
juce::String compact (const juce::String& text)
{
    return text.removeCharacters (" \t\r\n").toLowerCase();
}

/** The instrument's parameter behind a hosted one: the same name, and the VST3 ID the
    framework derives from it. Null for the wrapper's own parameters and for other plug-ins. */
const Parameter* findInstrumentParameter (const ParameterList& parameters, const juce::AudioProcessorParameter& hosted)
{
    const auto name = hosted.getName (1024);
    const auto* parameter = parameters.findById (name.toStdString());
    const auto* vst3 = dynamic_cast<const juce::HostedAudioProcessorParameter*> (&hosted);

    if (parameter == nullptr || vst3 == nullptr
        || vst3->getParameterID() != juce::String ((juce::uint32) name.hashCode() & 0x7fffffffu))
        return nullptr;

    return parameter;
}

/** What the instrument shows for each whole value of a choice or list; empty for a range. */
juce::StringArray namesOf (const Parameter& parameter)
{
    juce::StringArray names;
    const bool indexed = parameter.type == Integer || parameter.type == Switch || ! parameter.values.empty()
                         || ! parameter.labels.empty() || parameter.labelFunction != nullptr;

    if (! indexed || parameter.maximum - parameter.minimum > 1024.0f)
        return names;

    for (auto i = (int) std::ceil (parameter.minimum); i <= (int) std::floor (parameter.maximum); ++i)
    {
        try
        {
            names.add (parameter.getText ((float) i, 128));
        }
        catch (const std::out_of_range&)
        {
        }
    }

    names.removeEmptyStrings();
    return names;
}

bool isChoice (const Parameter& parameter)
{
    return parameter.type == Switch || parameter.hasFlag (ParameterFlags::TextChoice) || ! parameter.labels.empty();
}

/** Empty when the instrument's text entry reads the text as a value of the parameter; otherwise
    what the parameter takes ("takes ..."). */
juce::String checkInstrumentParameter (const Parameter& parameter, const juce::String& text)
{
    if (parameter.valueFromText (text.toStdString()).has_value())
        return {};

    // A number beyond what a float holds is no value to the instrument's text entry, though the
    // plug-in holds it at the end of the range like any other number outside it: its unit decides.
    size_t consumed = 0;
    const auto typed = text.toStdString();
    const auto number = parseTypedNumber (typed, &consumed);
    const auto unit = typed.substr (consumed);

    if (number && std::abs (*number) > (double) std::numeric_limits<float>::max() && ! isChoice (parameter)
        && parameter.valueFromText ("1" + unit).has_value())
        return {};

    const auto names = namesOf (parameter);

    if (isChoice (parameter))
        return "takes one of " + names.joinIntoString (", ");

    if (! parameter.values.empty() && names.size() > 0)
        return "takes a number or one of " + names.joinIntoString (", ");

    return "takes a number from " + juce::String (parameter.getText (parameter.minimum, 128)) + " to "
           + juce::String (parameter.getText (parameter.maximum, 128));
}

/** The same for another plug-in's parameter, or the wrapper's own: its steps' texts, or a number. */
juce::String checkHostedParameter (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    juce::StringArray names;
    const auto steps = parameter.getNumSteps();

    if (parameter.isDiscrete() && steps >= 2 && steps <= 1025)
        for (int i = 0; i < steps; ++i)
            names.add (parameter.getText ((float) i / (float) (steps - 1), 128));

    for (const auto& name : names)
        if (compact (name) == compact (text))
            return {};

    // A number (a point or a comma as its decimal separator) that a double holds.
    if (parseTypedNumber (text.toStdString()).has_value())
        return {};

    if (names.size() > 0)
        return "takes a number or one of " + names.joinIntoString (", ");

    return "takes a number from " + parameter.getText (0.0f, 128) + " to " + parameter.getText (1.0f, 128);
}
} // namespace

juce::String checkValueText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    static const KestrunParameterList instrumentParameters;

    const auto* instrumentParameter = findInstrumentParameter (instrumentParameters, parameter);
    const auto takes = instrumentParameter != nullptr ? checkInstrumentParameter (*instrumentParameter, text)
                                                      : checkHostedParameter (parameter, text);

    if (takes.isEmpty())
        return {};

    return "cannot set " + parameter.getName (1024) + " to '" + text + "': it " + takes;
}
} // namespace kestrun::render
