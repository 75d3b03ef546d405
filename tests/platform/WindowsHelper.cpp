// A Windows program that the platform tests start: "sleep" waits a minute, so that a copy under
// an audio host's name shows in the process list; "host MARKER" creates MARKER once it runs and
// runs until MARKER is gone, so that a copy started from Linux under an audio host's name says
// when Wine lists it, and leaves Wine's list before it leaves Linux's; "hold-lock FILE NAME" takes
// the installer lock of that name, creates FILE to say so, and waits until it is killed;
// "hold-open PATH MARKER MILLISECONDS" opens the file or folder at PATH as a host or a scanner
// would, sharing it for reading and writing but not for deletion, creates MARKER to say so, and
// closes it after MILLISECONDS (0: when it is killed); "trust-authority PEM" adds the certificate
// in the PEM file to the machine's trusted root authorities, which is how the tests' Wine prefix
// comes to trust the test authority.

#include "transaction/InstallerLock.h"

#include <windows.h>

#include <wincrypt.h>

#include <vector>

namespace
{
bool trustAuthority (const juce::File& pem)
{
    const auto text = pem.loadFileAsString().toStdString();
    DWORD size = 0;

    if (! CryptStringToBinaryA (text.c_str(), (DWORD) text.size(), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                nullptr))
        return false;

    std::vector<BYTE> der (size);

    if (! CryptStringToBinaryA (text.c_str(), (DWORD) text.size(), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                                nullptr, nullptr))
        return false;

    const auto store = CertOpenStore (CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");

    if (store == nullptr)
        return false;

    const bool added = CertAddEncodedCertificateToStore (store, X509_ASN_ENCODING, der.data(), size,
                                                         CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore (store, 0);
    return added;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";

    if (mode == "sleep")
    {
        Sleep (60000);
        return 0;
    }

    if (mode == "host" && argc > 2)
    {
        const juce::File marker (juce::String::fromUTF8 (argv[2]));

        if (! marker.create())
            return 1;

        while (marker.exists())
            Sleep (50);

        return 0;
    }

    if (mode == "hold-lock" && argc > 3)
    {
        const nv::InstallerLock lock (juce::String::fromUTF8 (argv[3]));
        juce::File (juce::String::fromUTF8 (argv[2])).create();
        Sleep (INFINITE);
    }

    if (mode == "hold-open" && argc > 4)
    {
        const auto held = CreateFileW (juce::String::fromUTF8 (argv[2]).toWideCharPointer(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);

        if (held == INVALID_HANDLE_VALUE)
            return 1;

        juce::File (juce::String::fromUTF8 (argv[3])).create();
        const auto milliseconds = juce::String (argv[4]).getIntValue();
        Sleep (milliseconds > 0 ? (DWORD) milliseconds : INFINITE);
        CloseHandle (held);
        return 0;
    }

    if (mode == "trust-authority" && argc > 2)
        return trustAuthority (juce::File (juce::String::fromUTF8 (argv[2]))) ? 0 : 1;

    return 2;
}
