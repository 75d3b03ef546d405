#pragma once

#include "package/DeltaStaging.h"
#include "package/PackageIndex.h"
#include "service/ServiceClient.h"

namespace nv
{
/** The ranges of the package the index names, asked of the service by GET at its origin and
    the index's path (receivePart), each under the validator of the first answer, with the
    endpoint's stall time-out and a deadline for the bytes of each range (transferDeadlineMs). */
PackageRanges packageRangesOf (const ServiceClient& client, const PackageIndex& index);
} // namespace nv
