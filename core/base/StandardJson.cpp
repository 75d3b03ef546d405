#include "base/StandardJson.h"

#include "base/Failure.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace nv
{
namespace
{
/** Builds the var as nlohmann's parser reports each value, without recursion: the open objects
    and arrays wait on a stack. Returning false from any event ends the parse. */
class VarBuilder
{
public:
    std::optional<juce::var> result;

    bool null() { return add ({}); }
    bool boolean (bool value) { return add (value); }

    bool number_integer (std::int64_t value)
    {
        const auto fitsInt = value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
        return add (fitsInt ? juce::var ((int) value) : juce::var ((juce::int64) value));
    }

    bool number_unsigned (std::uint64_t value)
    {
        return value <= (std::uint64_t) std::numeric_limits<std::int64_t>::max()
               && number_integer ((std::int64_t) value);
    }

    /** The parser hands an integer too long for 64 bits over as a double; its text tells. */
    bool number_float (double value, const std::string& text)
    {
        return text.find_first_of (".eE") != std::string::npos && add (value);
    }

    bool string (std::string& value) { return isVarText (value) && add (textOf (value)); }
    bool binary (nlohmann::json::binary_t&) { return false; }

    bool start_object (std::size_t) { return open (new juce::DynamicObject()); }
    bool start_array (std::size_t) { return open (juce::Array<juce::var>()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key (std::string& name)
    {
        if (name.empty() || ! isVarText (name))
            return false;

        pendingName = juce::Identifier (textOf (name));
        return ! containers.back().getDynamicObject()->hasProperty (pendingName);
    }

    bool parse_error (std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    std::vector<juce::var> containers;
    juce::Identifier pendingName;

    /** JUCE's text ends at a zero character. */
    static bool isVarText (const std::string& value) { return value.find ('\0') == std::string::npos; }

    static juce::String textOf (const std::string& value)
    {
        return juce::String::fromUTF8 (value.data(), (int) value.size());
    }

    bool add (const juce::var& value)
    {
        if (containers.empty())
            result = value;
        else if (auto* array = containers.back().getArray())
            array->add (value);
        else
            containers.back().getDynamicObject()->setProperty (pendingName, value);

        return true;
    }

    bool open (const juce::var& container)
    {
        if ((int) containers.size() == maxJsonNesting)
            return false;

        add (container);
        containers.push_back (container);
        return true;
    }

    bool close()
    {
        containers.pop_back();
        return true;
    }
};
} // namespace

std::optional<juce::var> readStandardJson (const juce::String& text)
{
    const auto* bytes = text.toRawUTF8();
    const auto size = std::strlen (bytes);

    // The standard lets a reader skip a byte-order mark, and nlohmann's does; no document of the
    // installer starts with one, so one there means a file that is not what it should be.
    if (size >= 3 && std::memcmp (bytes, "\xef\xbb\xbf", 3) == 0)
        return {};

    VarBuilder builder;

    if (! nlohmann::json::sax_parse (bytes, bytes + size, &builder))
        return {};

    return builder.result;
}
juce::var readJsonDocument (const juce::String& text, const char* failureMessage, Failure::Reason reason)
{
    const auto parsed = readStandardJson (text);
    requireThat (parsed.has_value() && (parsed->isObject() || parsed->isArray()), failureMessage,
                 Failure::Kind::refused, reason);
    return *parsed;
}
} // namespace nv
