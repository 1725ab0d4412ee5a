#pragma once

#include "core/ParameterConversion.h"
#include "dsp/RampedValue.h"

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace kestrun
{
class ModulationDestinationTable;

/** Value types: they choose the value text and how the host sees the parameter. */
enum ParameterType : int
{
    Decimal = 0,
    Integer = 1,
    Switch = 2,
    Percent = 3,
    Seconds = 4,
    Milliseconds = 5,
    Degrees = 6,
    Rate = 7,
    Frequency = 8,
    Plain = 9,
    Decibels = 10
};

/** Flag bits of a parameter. */
namespace ParameterFlags
{
    /** No ramp: a new value is applied at once and announced to the kernel. */
    inline constexpr int Unsmoothed = 0x2;
    /** A frequency that ramps in hertz rather than in pitch. */
    inline constexpr int LinearFrequency = 0x4;
    /** A modulation-destination choice. */
    inline constexpr int DestinationChoice = 0x8;
    /** A rate shown in hertz instead of as a period. */
    inline constexpr int RateInHertz = 0x10;
    /** Preset files store the text of the value, not the number. */
    inline constexpr int TextChoice = 0x20;
    /** The display shows the modulated value in the parameter's units, not normalised. */
    inline constexpr int DisplayInUnits = 0x80;
    /** The display treats the parameter as modulated even with no routing to it. */
    inline constexpr int AlwaysModulated = 0x100;
} // namespace ParameterFlags

/** Text for an integer index (list labels). */
/**
    The number a typed text begins with (after any spaces), read the same in
    every locale: a point or a comma is the decimal separator, so "-3,5" and
    "-3.5" are both -3.5. consumed, when given, receives how many characters
    the number took. Empty when the text does not begin with a finite number.
*/
std::optional<double> parseTypedNumber (std::string_view text, size_t* consumed = nullptr);

/**
    The number a stored value holds (a preset file's "real", a plug-in state's
    PARAM value), read the same in every locale and by every reader: the
    whole text (spaces, tabs and line ends around it aside) is a decimal
    number, an optional sign, digits with an optional point and fraction, and
    an optional exponent, whose value is finite as a double. A number too
    small for a double is zero. Anything else is no number: hexadecimal,
    "1e", "1..2", "inf", "nan", a decimal comma, an empty text.
*/
std::optional<double> parseStoredNumber (std::string_view text);

using ValueLabelFunction = std::string (*) (int index);

/** A length in bars: {4, 1} is four bars, {1, 16} a sixteenth of a bar. */
struct RateFraction
{
    int numerator = 0;
    int denominator = 1;

    bool operator== (const RateFraction&) const = default;
};

/** The record parameters are built from; many parameters share one spec. */
struct ParameterSpec
{
    float minimum = 0.0f;
    float maximum = 1.0f;
    int type = Decimal;
    int flags = 0;
    float scale = 1.0f;
    std::vector<float> values;
    std::vector<std::string> labels;
    const ModulationDestinationTable* destinations = nullptr;
    ParameterConversion fromNormalised = nullptr;
    ParameterConversion toNormalised = nullptr;
    ValueLabelFunction labelFunction = nullptr;
};

/** A tempo-synchronised rate chosen from a list of bar fractions. */
struct SyncRateParameterSpec : ParameterSpec
{
    std::vector<RateFraction> rates;
    /** 0: an unsmoothed integer index; 1: a value list of numerator / denominator. */
    int mode = 1;
};

//==============================================================================
// Spec builders

/** A range spec; the flags are OR'd together. */
ParameterSpec makeRangeSpec (float minimum, float maximum, int type, std::initializer_list<int> flags, float scale = 1.0f);

/** An integer index into a list of engine values, with a label function for its texts. */
ParameterSpec makeValueListSpec (std::vector<float> values, std::initializer_list<int> flags, ValueLabelFunction labelFunction);

/** A sync rate over the given fractions (reversed first when asked); its engine values are the fractions' quotients. */
SyncRateParameterSpec makeSyncRateSpec (std::vector<RateFraction> rates, bool reverse, std::initializer_list<int> flags);

/** A choice of one entry of a modulation-destination table, labelled with the entries' names. */
ParameterSpec makeDestinationChoiceSpec (const ModulationDestinationTable& table);

//==============================================================================
/** Root of the parameter classes: a slot index and an identifier. */
class ParameterBase
{
public:
    ParameterBase (int slotIndex, std::string identifier, int displayFloats);
    virtual ~ParameterBase() = default;

    ParameterBase (const ParameterBase&) = delete;
    ParameterBase& operator= (const ParameterBase&) = delete;

    const int index;
    /** Key of the host parameter, the plug-in state and the preset files. */
    const std::string id;
    /** Number of display floats the kernel keeps for this slot (0: none). */
    const int displaySlotCount;
};

/** The engine-side value of a parameter. */
struct ParameterValue
{
    /** The smoother of a smoothed parameter, null for an unsmoothed one. */
    std::unique_ptr<RampedValue> ramp;
    /** The current engine value of an unsmoothed parameter. */
    std::atomic<float> value { 0.0f };
    /** Values are rounded to whole numbers when set. */
    bool isInteger = false;
};

/** A parameter with a value: range, type, flags, texts, curve and engine binding. */
class Parameter : public ParameterBase
{
public:
    Parameter (int slotIndex, std::string identifier, const ParameterSpec& spec, float defaultUserValue, int displayFloats);
    ~Parameter() override = default;

    /** The text of a value in user units, as the host and the editor show it. */
    virtual std::string getText (float value, int maximumLength) const;

    /** Fixed-point text of value; a range inside (-1, 1) shows two decimals without the leading zero (".50"). */
    std::string formatNumber (float value, int decimals) const;

    /**
        Index of the value-list entry nearest to value, for an ascending list.
        currentIndex is a hint that is returned at once when its entry matches
        exactly.
    */
    float nearestValueIndex (float value, float currentIndex) const;

    /**
        The value (user units, or the list index for choices) that a typed
        text stands for: the inverse of getText, so "250 ms", "1.5s", "1/16",
        "-6 dB" or a list label give back their value. Empty when the text
        means nothing for this parameter.
    */
    virtual std::optional<float> valueFromText (std::string_view text) const;

    /**
        The value a stored text gives this parameter: a number by
        parseStoredNumber, held inside the range as a host holds the values it
        is sent (1e300 is the maximum). Empty when the text is no number.
    */
    std::optional<float> storedValue (std::string_view text) const;

    bool isSmoothed() const noexcept { return (flags & ParameterFlags::Unsmoothed) == 0; }
    bool hasFlag (int flag) const noexcept { return (flags & flag) != 0; }

    float minimum;
    float maximum;
    float defaultValue;
    int type;
    int flags;
    float scale;
    std::vector<float> values;
    std::vector<std::string> labels;
    std::atomic<float> lastListValue { 0.0f };
    const ModulationDestinationTable* destinations;
    ParameterConversion fromNormalised;
    ParameterConversion toNormalised;
    ValueLabelFunction labelFunction;
    ParameterValue value;
    int nearestIndexHint = 0;

protected:
    /** Creates the engine binding from the final flags and list (after a subclass adjusted them). */
    void createValueBinding (bool integer);
};

/** A tempo-synchronised rate; its value is an index into rates. */
class SyncRateParameter : public Parameter
{
public:
    SyncRateParameter (int slotIndex, std::string identifier, const SyncRateParameterSpec& spec, RateFraction defaultRate, int displayFloats);

    /** "Off", "1bar", "4bars" or "3/16"; indices outside the list show the nearest end of it. */
    std::string getText (float value, int maximumLength) const override;

    /** The rate at a (rounded, clamped) index. */
    RateFraction rateAt (float position) const;

    std::vector<RateFraction> rates;
};

/** A display-only slot: meters and views the engine publishes into; never a host parameter. */
class ParameterUI : public ParameterBase
{
public:
    using ParameterBase::ParameterBase;
};

//==============================================================================
/** Every parameter of a kernel, by slot index and in declaration order. */
class ParameterList
{
public:
    explicit ParameterList (int slotCount);
    virtual ~ParameterList() = default;

    ParameterList (const ParameterList&) = delete;
    ParameterList& operator= (const ParameterList&) = delete;

    /** Indices of parameters that need special treatment by the product (informational). */
    virtual std::vector<int> getSpecialParameterIndices() const = 0;

    /** Indices the randomiser must leave alone. */
    virtual std::vector<int> getRandomisationExclusions() const { return {}; }

    /** Stores a value-carrying parameter in its slot and appends it to the declaration order. */
    Parameter& addParameter (std::unique_ptr<Parameter> parameter);
    Parameter& addIntegerParameter (int index, const std::string& id, float minimum, float maximum, float defaultValue,
                                    std::initializer_list<int> flags, float scale = 1.0f);
    Parameter& addSpecParameter (int index, const std::string& id, const ParameterSpec& spec, float defaultValue, int displaySlotCount);
    SyncRateParameter& addSyncRateParameter (int index, const std::string& id, const SyncRateParameterSpec& spec,
                                             RateFraction defaultRate, int displaySlotCount);
    ParameterUI& addUiParameter (int index, const std::string& id, int displaySlotCount);

    int getSlotCount() const noexcept { return static_cast<int> (slots.size()); }

    /** The slot at index (null if never declared); throws std::out_of_range beyond the slots. */
    ParameterBase* getSlot (int index) const { return slots.at (static_cast<size_t> (index)).get(); }

    /** The value-carrying parameter at index, or null for a display-only or empty slot. */
    Parameter* getParameter (int index) const { return dynamic_cast<Parameter*> (getSlot (index)); }

    /** The value-carrying parameters in declaration order (host order). */
    const std::vector<Parameter*>& getDeclared() const noexcept { return declared; }

    /** The first value-carrying parameter with this identifier, or null. */
    Parameter* findById (const std::string& id) const;

    /** Shortest ramp in samples; written when playback is prepared. */
    std::atomic<std::uint64_t> minimumRampSamples { 0 };

private:
    void store (std::unique_ptr<ParameterBase> slot);

    std::vector<std::unique_ptr<ParameterBase>> slots;
    std::vector<Parameter*> declared;
};
} // namespace kestrun
