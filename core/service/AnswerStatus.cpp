#include "service/AnswerStatus.h"

#include "base/Failure.h"

#include <algorithm>
#include <cstring>

namespace nv
{
namespace
{
/** The first byte a Content-Range value ("bytes 100-199/1000") names; -1 when it names none
    plainly. */
juce::int64 rangeStart (const juce::String& contentRange)
{
    const auto first =
        contentRange.fromFirstOccurrenceOf ("bytes ", false, false).upToFirstOccurrenceOf ("-", false, false);
    return contentRange.startsWith ("bytes ") && first.isNotEmpty() && first.length() <= 18
                   && first.containsOnly ("0123456789")
               ? first.getLargeIntValue()
               : -1;
}
} // namespace

bool isUsableValidator (const juce::String& text)
{
    const auto* const bytes = text.toRawUTF8();
    return text.isNotEmpty() && text.length() <= 256
           && std::all_of (bytes, bytes + std::strlen (bytes), [] (char c) { return c >= 0x20 && c < 0x7f; });
}

juce::String validatorOf (const HttpHead& head)
{
    // A weak ETag never names one exact body.
    const auto value =
        head.entityTag.isNotEmpty() && ! head.entityTag.startsWith ("W/") ? head.entityTag : head.lastModified;
    return isUsableValidator (value) ? value : juce::String();
}

AnswerIs answerOf (const HttpHead& head, const AskedFor& asked)
{
    const auto status = head.status;

    if (asked.mayBeAbsent && status == 404)
        return AnswerIs::absent;

    requireThat (status != 409, releaseChanged, Failure::Kind::refused, Failure::Reason::releaseChanged);

    if (asked.part.has_value())
    {
        requireThat (status == 206 && head.contentRange == asked.part->contentRange()
                         && head.announcedLength == asked.part->size()
                         && (asked.validator.isEmpty() || validatorOf (head) == asked.validator),
                     partNotAnswered, Failure::Kind::refused, Failure::Reason::partNotAnswered);
        return AnswerIs::part;
    }

    if (asked.from > 0 && (status == 206 || status == 416))
        return status == 206 && rangeStart (head.contentRange) == asked.from ? AnswerIs::rest : AnswerIs::misplaced;

    requireThat (status == 200, "Download service returned " + juce::String (status) + ". Try again later.",
                 status >= 500 ? Failure::Kind::later : Failure::Kind::refused, Failure::Reason::serviceStatus);
    return AnswerIs::whole;
}

juce::int64 measuredLength (const HttpHead& head, AnswerIs answer, juce::int64 from)
{
    if (answer == AnswerIs::part)
        return head.announcedLength;

    if (answer == AnswerIs::rest)
        return head.announcedLength >= 0 ? from + head.announcedLength : 0;

    return std::max<juce::int64> (0, head.announcedLength);
}
} // namespace nv
