#include "InstallerApplication.h"

START_JUCE_APPLICATION (InstallerApplication)
