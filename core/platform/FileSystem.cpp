/*
 * Joins paths as plain text and creates missing folders from the top down, using the platform's
 * createNewFolder for each one.
 */
#include "platform/FileSystem.h"

namespace nv::platform
{
juce::File fileIn (const juce::File& folder, const juce::String& relativePath)
{
    return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + relativePath);
}

juce::String createFolders (const juce::File& folder)
{
    if (folder.isDirectory())
        return {};

    // A root folder is its own parent, which ends the recursion; an error higher up is returned
    // before this level is tried.
    if (const auto parent = folder.getParentDirectory(); parent != folder)
        if (const auto error = createFolders (parent); error.isNotEmpty())
            return error;

    // Another process may have made it meanwhile.
    const auto error = createNewFolder (folder);
    return error.isEmpty() || folder.isDirectory() ? juce::String() : error;
}
} // namespace nv::platform
