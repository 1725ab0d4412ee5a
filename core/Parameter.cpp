/*
 * Turns parameter descriptions into parameter objects and converts their values to and from text.
 * The make*Spec helpers fill a ParameterSpec, Parameter copies a spec and binds its value, and
 * getText, valueFromText and storedValue handle display text, typed input with units and strictly
 * formatted stored numbers. SyncRateParameter keeps a list of rate fractions and shows the one its
 * index selects. ParameterList owns each parameter in a fixed slot by index and keeps, for
 * Parameter objects only, the declaration order that findById searches.
 */
#include "core/Parameter.h"

#include "core/ModulationDestinations.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace kestrun
{
namespace
{
int orFlags (std::initializer_list<int> flags)
{
    // An empty list gives 0.
    int result = 0;
    for (const int flag : flags)
        result |= flag;
    return result;
}

/** Rounds halves away from zero; values that fit no int become an index no list has. */
int roundToIndex (float value)
{
    const float rounded = std::round (value);
    // NaN fails both comparisons as well, so it also lands on the int minimum, which elementAt
    // rejects as negative and rateAt clamps to 0.
    if (! (rounded >= static_cast<float> (std::numeric_limits<int>::min()) && rounded <= static_cast<float> (std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::min();
    return static_cast<int> (rounded);
}

/** Fixed notation with the classic locale, whatever locale the host installed. */
std::string fixed (double value, int decimals)
{
    std::ostringstream stream;
    // With the classic locale the output always uses a point as the decimal separator: fixed
    // (0.25, 2) gives "0.25" under any host locale.
    stream.imbue (std::locale::classic());
    stream.setf (std::ios::fixed, std::ios::floatfield);
    stream.precision (decimals);
    stream << value;
    return stream.str();
}

template <typename Vector>
const auto& elementAt (const Vector& vector, int index)
{
    // A negative index would wrap to a huge size_t. at() throws std::out_of_range past the end, so
    // both ends raise the exception that valueFromText catches.
    if (index < 0)
        throw std::out_of_range ("parameter list index");
    return vector.at (static_cast<size_t> (index));
}
} // namespace

//==============================================================================
ParameterSpec makeRangeSpec (float minimum, float maximum, int type, std::initializer_list<int> flags, float scale)
{
    ParameterSpec spec;
    spec.minimum = minimum;
    spec.maximum = maximum;
    spec.type = type;
    spec.flags = orFlags (flags);
    spec.scale = scale;
    return spec;
}

ParameterSpec makeValueListSpec (std::vector<float> values, std::initializer_list<int> flags, ValueLabelFunction labelFunction)
{
    // The parameter's value is an index into values: three values give a range of 0 to 2, and an
    // empty list gives a maximum of -1.
    auto spec = makeRangeSpec (0.0f, static_cast<float> (values.size()) - 1.0f, Integer, flags);
    spec.values = std::move (values);
    spec.labelFunction = labelFunction;
    return spec;
}

SyncRateParameterSpec makeSyncRateSpec (std::vector<RateFraction> rates, bool reverse, std::initializer_list<int> flags)
{
    SyncRateParameterSpec spec;
    // The range is computed before the reversal, which keeps the size unchanged.
    static_cast<ParameterSpec&> (spec) = makeRangeSpec (0.0f, static_cast<float> (rates.size()) - 1.0f, Integer, flags);
    if (reverse)
        std::reverse (rates.begin(), rates.end());
    spec.rates = std::move (rates);
    // Mode 1 keeps each fraction as a listed value, so 1/4 becomes 0.25; syncRateBaseSpec keeps
    // the values only in this mode.
    spec.mode = 1;
    for (const auto& rate : spec.rates)
        spec.values.push_back (static_cast<float> (rate.numerator) / static_cast<float> (rate.denominator));
    return spec;
}

ParameterSpec makeDestinationChoiceSpec (const ModulationDestinationTable& table)
{
    auto spec = makeRangeSpec (0.0f, static_cast<float> (table.entries.size()) - 1.0f, Integer,
                               { ParameterFlags::Unsmoothed, ParameterFlags::DestinationChoice });
    // Only the table's address is stored, not a copy; tables from getModulationDestinations live
    // for the whole program.
    spec.destinations = &table;
    for (const auto& entry : table.entries)
        spec.labels.push_back (entry.name);
    return spec;
}

//==============================================================================
ParameterBase::ParameterBase (int slotIndex, std::string identifier, int displayFloats)
    : index (slotIndex), id (std::move (identifier)), displaySlotCount (displayFloats)
{
}

Parameter::Parameter (int slotIndex, std::string identifier, const ParameterSpec& spec, float defaultUserValue, int displayFloats)
    : ParameterBase (slotIndex, std::move (identifier), displayFloats),
      minimum (spec.minimum),
      maximum (spec.maximum),
      defaultValue (defaultUserValue),
      type (spec.type),
      flags (spec.flags),
      scale (spec.scale),
      values (spec.values),
      labels (spec.labels),
      destinations (spec.destinations),
      fromNormalised (spec.fromNormalised),
      toNormalised (spec.toNormalised),
      labelFunction (spec.labelFunction)
{
    // Integer parameters without a value list bind as whole numbers; value-list parameters bind
    // with isInteger false.
    createValueBinding (type == Integer && values.empty());
}

void Parameter::createValueBinding (bool integer)
{
    value.isInteger = integer;
    // A subclass binds again from its own constructor: a ramp the base made moments before
    // is as good as a new one, and keeping it spares a work buffer made only to be dropped.
    if (! isSmoothed())
        value.ramp = nullptr;
    else if (value.ramp == nullptr)
        value.ramp = std::make_unique<RampedValue> (0.0f);
}

std::string Parameter::formatNumber (float number, int decimals) const
{
    // Ranges inside (-1, 1) show two decimals and drop the leading zero.
    if (std::fabs (maximum) < 1.0f && std::fabs (minimum) < 1.0f)
    {
        auto text = fixed (number, 2);
        text.erase (number < 0.0f ? 1 : 0, 1);
        return text;
    }
    return fixed (number, decimals);
}

std::string Parameter::getText (float number, int maximumLength) const
{
    // Lists are read at this rounded index, so 1.5 shows entry 2, and a NaN makes elementAt throw
    // std::out_of_range.
    const int i = roundToIndex (number);

    // Labels win over everything else, then labelFunction, then values, and only then the type.
    if (! labels.empty())
        return elementAt (labels, i);

    if (labelFunction != nullptr)
    {
        (void) maximumLength;
        return labelFunction (i);
    }

    if (! values.empty())
    {
        // As many decimals as the listed value needs (0.25, 1, 0.0625).
        const float listed = elementAt (values, i);
        // 0.0625 prints "0.062500", whose last non-zero digit is four places after the point, so
        // it shows "0.0625". 1 prints "1.000000", whose last non-zero character is the point
        // itself, so it gets 0 decimals and shows "1".
        const auto sixDecimals = fixed (listed, 6);
        const auto point = sixDecimals.find ('.');
        const auto lastDigit = sixDecimals.find_last_not_of ('0');
        const int decimals = lastDigit > point ? static_cast<int> (lastDigit - point) : 0;
        return fixed (listed, decimals);
    }

    switch (type)
    {
        case Decimal: return formatNumber (number, 1);
        case Integer: return formatNumber (number, 0);
        case Switch: return i == 1 ? "On" : "Off";
        case Percent: return formatNumber (number, 0) + "%";
        case Seconds: return formatNumber (number, 1) + "s";
        case Milliseconds:
            // 999 shows "999ms"; 1500 shows "1.5s".
            if (number < 1000.0f)
                return formatNumber (number, 0) + "ms";
            return formatNumber (number / 1000.0f, 1) + "s";
        case Degrees: return formatNumber (number, 0) + "\xC2\xB0";
        case Rate:
        {
            if (hasFlag (ParameterFlags::RateInHertz))
                return formatNumber (number, 2) + "Hz";
            // Without RateInHertz the value is a frequency shown as its period: 4 gives "250ms"
            // and 0.5 gives "2.0s".
            const auto period = static_cast<float> ((1.0 / static_cast<double> (number)) * 1000.0);
            if (period < 1000.0f)
                return formatNumber (period, 0) + "ms";
            return formatNumber (period / 1000.0f, 1) + "s";
        }
        case Frequency:
            // 440 gives "440Hz" and 2.5 gives "2.5Hz"; the narrow-range rule in formatNumber still
            // overrides the decimals for ranges inside (-1, 1).
            return formatNumber (number, (number >= 10.0f || number <= -10.0f) ? 0 : 1) + "Hz";
        case Decibels: return formatNumber (number, 0) + "dB";
        case Plain:
        default: return formatNumber (number, 1);
    }
}

namespace
{
std::string normaliseForMatch (std::string_view text)
{
    // Case and spaces do not matter to a typed value: "4 Bars" finds "4bars".
    std::string result;
    for (const char c : text)
        if (! std::isspace (static_cast<unsigned char> (c)))
            result.push_back (static_cast<char> (std::tolower (static_cast<unsigned char> (c))));
    return result;
}

/** A leading number (a point or a comma as its decimal separator) and the unit text after it, lower case without spaces. */
std::optional<std::pair<float, std::string>> splitNumberAndUnit (const std::string& compact)
{
    size_t consumed = 0;
    // "250ms" splits into 250 and "ms". "1e300" parses as a double but becomes an infinite float,
    // so it is rejected below.
    const auto parsed = parseTypedNumber (compact, &consumed);
    if (! parsed.has_value())
        return std::nullopt;
    const auto number = static_cast<float> (*parsed);
    if (! std::isfinite (number))
        return std::nullopt;
    return std::pair { number, compact.substr (consumed) };
}
} // namespace

std::optional<double> parseTypedNumber (std::string_view text, size_t* consumed)
{
    size_t start = 0;
    while (start < text.size() && std::isspace (static_cast<unsigned char> (text[start])))
        ++start;

    // A copy in which a decimal comma becomes the point that from_chars reads; a comma after a
    // point is no decimal separator and ends the number.
    std::string number (text.substr (start));
    // "1,5" reads as 1.5. In "1.000,5" the comma follows a point and stays as it is, so from_chars
    // stops there and gives 1.
    if (const auto comma = number.find (','); comma != std::string::npos && number.rfind ('.', comma) == std::string::npos)
        number[comma] = '.';

    // from_chars takes no leading '+', so it is skipped. consumed still counts it, because end is
    // measured from the start of number: "+3.5khz" gives 3.5 with 4 characters consumed.
    const size_t sign = ! number.empty() && number.front() == '+' ? 1 : 0;
    double value = 0.0;
    const auto [end, error] = std::from_chars (number.data() + sign, number.data() + number.size(), value);
    // from_chars also reads "inf" and "nan", which isfinite turns away; an out-of-range result
    // counts as an error.
    if (error != std::errc() || ! std::isfinite (value))
        return std::nullopt;
    if (consumed != nullptr)
        *consumed = start + static_cast<size_t> (end - number.data());
    return value;
}

namespace
{
bool isSpaceAroundStoredNumber (char c)
{
    // Only these four characters count, unlike std::isspace, which also accepts form feed and
    // vertical tab.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/**
    Whether a decimal number (sign, digits, point, exponent; already checked)
    lies below 1 in magnitude: from_chars reports one too small for a double
    as out of range just like one too large. The decimal exponent of its first
    significant digit and the written exponent together tell.
*/
bool isBelowOne (std::string_view number)
{
    // "0.005e-320": the first significant digit is at 4 and the point at 1, so leading is -3; with
    // -320 the total is -323, below zero, which means an underflow. "12e-400": leading 1, total
    // -399. "5e400": total 400, not below one.
    const auto exponentAt = number.find_first_of ("eE");
    const auto mantissa = number.substr (0, exponentAt);
    const auto firstSignificant = mantissa.find_first_of ("123456789");
    // A mantissa with no non-zero digit is zero, whatever its exponent.
    if (firstSignificant == std::string_view::npos)
        return true;
    const auto point = std::min (mantissa.find ('.'), mantissa.size());
    const auto leading = firstSignificant < point ? static_cast<long long> (point - firstSignificant) - 1
                                                  : -static_cast<long long> (firstSignificant - point);

    long long exponent = 0;
    if (exponentAt != std::string_view::npos)
    {
        auto digits = number.substr (exponentAt + 1);
        const bool negative = ! digits.empty() && digits.front() == '-';
        if (! digits.empty() && (digits.front() == '-' || digits.front() == '+'))
            digits.remove_prefix (1);
        // Far beyond any double's exponent is far enough.
        for (const char c : digits)
            exponent = std::min (exponent * 10 + (c - '0'), 1'000'000'000LL);
        exponent = negative ? -exponent : exponent;
    }
    return leading + exponent < 0;
}
} // namespace

std::optional<double> parseStoredNumber (std::string_view text)
{
    while (! text.empty() && isSpaceAroundStoredNumber (text.front()))
        text.remove_prefix (1);
    while (! text.empty() && isSpaceAroundStoredNumber (text.back()))
        text.remove_suffix (1);

    // from_chars would also read "inf", "nan" and "infinity", and takes no "+".
    if (text.empty() || text.find_first_not_of ("0123456789.eE+-") != std::string_view::npos)
        return std::nullopt;
    auto number = text;
    // One leading '+' is dropped. "+-5" fails the check below, and "++5" fails because '+' is not
    // an allowed first character.
    if (number.front() == '+')
        number.remove_prefix (1);
    if (number.empty() || (number.front() != '-' && number.front() != '.' && (number.front() < '0' || number.front() > '9'))
        || (number.front() == '-' && text.front() == '+'))
        return std::nullopt;

    double value = 0.0;
    const auto [end, error] = std::from_chars (number.data(), number.data() + number.size(), value, std::chars_format::general);
    // The whole text must be used, so "1.5.2" and "1e" stop early and fail.
    if (end != number.data() + number.size())
        return std::nullopt;
    // An out-of-range result still moves end past the matched pattern, so it reaches this check.
    // An underflow such as "1e-400" becomes 0; an overflow such as "1e400" fails.
    if (error == std::errc::result_out_of_range)
        return isBelowOne (number) ? std::optional<double> (0.0) : std::nullopt;
    if (error != std::errc() || ! std::isfinite (value))
        return std::nullopt;
    return value;
}

std::optional<float> Parameter::storedValue (std::string_view text) const
{
    const auto number = parseStoredNumber (text);
    if (! number.has_value())
        return std::nullopt;
    // Held in double first: the float of 1e300 would be infinite. Adding zero makes -0 a plain 0.
    const auto held = std::min (std::max (*number, static_cast<double> (minimum)), static_cast<double> (maximum));
    return static_cast<float> (held) + 0.0f;
}

std::optional<float> Parameter::valueFromText (std::string_view text) const
{
    const auto compact = normaliseForMatch (text);
    if (compact.empty())
        return std::nullopt;

    // Choices, lists and switches: match the texts the parameter shows.
    const bool indexed = type == Integer || type == Switch || ! values.empty() || ! labels.empty() || labelFunction != nullptr;
    // Every whole number in the range is tried against its normalised getText, so with labels
    // "Sine" and "Saw" the input " saw " returns 1. The first match wins, and the 1024 limit keeps
    // the scan to at most 1025 calls.
    if (indexed && maximum - minimum <= 1024.0f)
    {
        for (int i = static_cast<int> (std::ceil (minimum)); i <= static_cast<int> (std::floor (maximum)); ++i)
        {
            std::string shown;
            try
            {
                shown = getText (static_cast<float> (i), 128);
            }
            catch (const std::out_of_range&)
            {
                // Indices past a shorter labels or values list throw std::out_of_range from
                // elementAt and are skipped.
                continue;
            }
            if (! shown.empty() && normaliseForMatch (shown) == compact)
                return static_cast<float> (i);
        }
    }

    const auto parsed = splitNumberAndUnit (compact);
    if (! parsed)
        return std::nullopt;
    const auto& [number, unit] = *parsed;

    // A plain number in a value list names the nearest listed value.
    if (! values.empty())
        return unit.empty() ? std::optional<float> (nearestValueIndex (number, 0.0f)) : std::nullopt;

    const auto reciprocal = [] (float period) -> std::optional<float>
    {
        // Guards the division, so a rate typed as "0" is rejected.
        if (period == 0.0f)
            return std::nullopt;
        return 1.0f / period;
    };

    switch (type)
    {
        // Results are not clamped to the range here.
        case Milliseconds:
            if (unit.empty() || unit == "ms") return number;
            if (unit == "s" || unit == "sec") return number * 1000.0f;
            return std::nullopt;
        case Seconds:
            if (unit.empty() || unit == "s" || unit == "sec") return number;
            if (unit == "ms") return number / 1000.0f;
            return std::nullopt;
        case Rate:
            if (unit == "hz" || (unit.empty() && hasFlag (ParameterFlags::RateInHertz))) return number;
            if (unit == "khz") return number * 1000.0f;
            // Without a unit a rate is read as its period, in the unit its text uses below a second.
            if (unit.empty() || unit == "ms") return reciprocal (number / 1000.0f);
            if (unit == "s" || unit == "sec") return reciprocal (number);
            return std::nullopt;
        case Frequency:
            if (unit.empty() || unit == "hz") return number;
            if (unit == "khz") return number * 1000.0f;
            return std::nullopt;
        case Percent:
            return unit.empty() || unit == "%" ? std::optional<float> (number) : std::nullopt;
        case Decibels:
            return unit.empty() || unit == "db" ? std::optional<float> (number) : std::nullopt;
        case Degrees:
            return unit.empty() || unit == "\xC2\xB0" || unit == "deg" ? std::optional<float> (number) : std::nullopt;
        case Switch:
            // A switch typed as a number rounds at one half, so "0.7" gives 1.
            return unit.empty() ? std::optional<float> (number >= 0.5f ? 1.0f : 0.0f) : std::nullopt;
        default:
            // Decimal, Integer, Plain and any other type accept only bare numbers.
            return unit.empty() ? std::optional<float> (number) : std::nullopt;
    }
}

float Parameter::nearestValueIndex (float number, float currentIndex) const
{
    if (values.empty())
        return 0.0f;

    // The hint is truncated toward zero; when the listed value at that position equals the number,
    // currentIndex is returned exactly as passed.
    const auto hint = static_cast<long> (currentIndex);
    if (hint >= 0 && static_cast<size_t> (hint) < values.size() && values[static_cast<size_t> (hint)] == number)
        return currentIndex;

    // The list is ascending: walk until the distance stops falling.
    float bestDistance = std::numeric_limits<float>::infinity();
    size_t best = 0;
    for (size_t i = 0; i < values.size(); ++i)
    {
        const float distance = std::fabs (values[i] - number);
        if (distance == 0.0f)
            return static_cast<float> (i);
        if (! (distance < bestDistance))
            break;
        bestDistance = distance;
        best = i;
    }
    return static_cast<float> (best);
}

//==============================================================================
namespace
{
ParameterSpec syncRateBaseSpec (const SyncRateParameterSpec& spec)
{
    ParameterSpec base = spec;
    base.type = Integer;
    // The type is forced to Integer in both modes. Mode 0 also becomes unsmoothed, and with its
    // values cleared the Parameter constructor binds it as a plain whole-number index.
    if (spec.mode == 0)
    {
        base.flags |= ParameterFlags::Unsmoothed;
        base.values.clear();
    }
    return base;
}

float defaultRateIndex (const std::vector<RateFraction>& rates, RateFraction defaultRate)
{
    // The default is looked up in spec.rates, which makeSyncRateSpec has already reversed when
    // asked to, so the index follows the stored order.
    const auto found = std::find (rates.begin(), rates.end(), defaultRate);
    return static_cast<float> (found - rates.begin());
}
} // namespace

SyncRateParameter::SyncRateParameter (int slotIndex, std::string identifier, const SyncRateParameterSpec& spec,
                                      RateFraction defaultRate, int displayFloats)
    : Parameter (slotIndex, std::move (identifier), syncRateBaseSpec (spec), defaultRateIndex (spec.rates, defaultRate), displayFloats),
      rates (spec.rates)
{
    // Binds again after the rates are copied: as an integer exactly in mode 0, and keeping any
    // ramp the base constructor made.
    createValueBinding (spec.mode == 0);
}

RateFraction SyncRateParameter::rateAt (float position) const
{
    if (rates.empty())
        return {};
    const int last = static_cast<int> (rates.size()) - 1;
    // 2.6 selects index 3, a position past the end clamps to the last rate, and a NaN (the int
    // minimum from roundToIndex) clamps to 0.
    const int i = std::clamp (roundToIndex (position), 0, last);
    return rates[static_cast<size_t> (i)];
}

std::string SyncRateParameter::getText (float number, int) const
{
    if (rates.empty())
        return "Off";
    const auto rate = rateAt (number);
    if (rate.numerator == 0)
        return "Off";
    // {4, 1} shows "4bars" and {3, 16} shows "3/16"; labels, values and the type are never
    // consulted.
    if (rate.denominator == 1)
        return rate.numerator == 1 ? std::string ("1bar") : std::to_string (rate.numerator) + "bars";
    return std::to_string (rate.numerator) + "/" + std::to_string (rate.denominator);
}

//==============================================================================
ParameterList::ParameterList (int slotCount)
    : slots (static_cast<size_t> (std::max (slotCount, 0)))
{
}

void ParameterList::store (std::unique_ptr<ParameterBase> slot)
{
    // A negative index and one past the slot count both throw std::out_of_range. The slot argument
    // owns the object, so on any throw here it is destroyed.
    if (slot->index < 0)
        throw std::out_of_range ("parameter index");
    auto& target = slots.at (static_cast<size_t> (slot->index));
    // Declarations are fixed at build time; a second one for a slot would
    // leave the declaration order pointing at a deleted object.
    if (target != nullptr)
        throw std::logic_error ("parameter slot declared twice: " + slot->id);
    target = std::move (slot);
}

Parameter& ParameterList::addParameter (std::unique_ptr<Parameter> parameter)
{
    // The reference is taken before the move, and the object keeps its address inside its slot.
    // declared grows only after store succeeds, so a rejected parameter never enters the search
    // order.
    auto& result = *parameter;
    store (std::move (parameter));
    declared.push_back (&result);
    return result;
}

Parameter& ParameterList::addIntegerParameter (int index, const std::string& id, float minimum, float maximum, float defaultValue,
                                               std::initializer_list<int> flags, float scale)
{
    return addParameter (std::make_unique<Parameter> (index, id, makeRangeSpec (minimum, maximum, Integer, flags, scale), defaultValue, 0));
}

Parameter& ParameterList::addSpecParameter (int index, const std::string& id, const ParameterSpec& spec, float defaultValue, int displaySlotCount)
{
    return addParameter (std::make_unique<Parameter> (index, id, spec, defaultValue, displaySlotCount));
}

SyncRateParameter& ParameterList::addSyncRateParameter (int index, const std::string& id, const SyncRateParameterSpec& spec,
                                                        RateFraction defaultRate, int displaySlotCount)
{
    auto parameter = std::make_unique<SyncRateParameter> (index, id, spec, defaultRate, displaySlotCount);
    auto& result = *parameter;
    // Keeps the derived type for the caller; the Parameter& that addParameter returns is dropped.
    addParameter (std::move (parameter));
    return result;
}

ParameterUI& ParameterList::addUiParameter (int index, const std::string& id, int displaySlotCount)
{
    auto parameter = std::make_unique<ParameterUI> (index, id, displaySlotCount);
    auto& result = *parameter;
    // UI parameters take a slot but are not added to declared, so findById never returns them.
    store (std::move (parameter));
    return result;
}

Parameter* ParameterList::findById (const std::string& id) const
{
    // A linear search in declaration order where the first match wins; store does not reject
    // duplicate identifiers.
    for (auto* parameter : declared)
        if (parameter->id == id)
            return parameter;
    return nullptr;
}
} // namespace kestrun
