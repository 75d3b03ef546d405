#include "install/ReleaseLookup.h"

#include "release/InstalledRelease.h"
#include "release/ReleaseStatus.h"
#include "service/UpdateCheck.h"

namespace nv
{
ReleaseLookup lookUpRelease (const Installation& installation, const juce::String& edition,
                             const ProgressCallback& progress, const Cancellation& cancellation,
                             const ReleaseChoice& choice)
{
    progress ("Checking the signed release feed...");
    ReleaseLookup found { fetchLatestRelease (installation, edition, choice, cancellation),
                          readInstalledRelease (installation, edition) };
    progress (signingKeyLine (found.release));
    progress (availableReleaseLine (found.release, found.installedVersion));
    return found;
}
} // namespace nv
