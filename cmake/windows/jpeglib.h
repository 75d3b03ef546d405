// JUCE includes libjpeg's header inside a namespace of its own and names that namespace's
// `boolean`, which libjpeg on Windows leaves to the system's headers once they have been read.
// This declares it there, as the same type libjpeg was built with.
#ifndef HAVE_BOOLEAN
typedef unsigned char boolean;
#define HAVE_BOOLEAN
#endif
#include_next <jpeglib.h>
