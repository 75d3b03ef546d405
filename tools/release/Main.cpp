// norvane-release: the vendor's side of the installer's release service. It makes the key pair,
// the package archives and the signed release envelopes the installer accepts; it serves them on
// a loopback address for development, tests and demonstrations, and publishes them as a static
// tree for a web server.

#include "PackageBuilder.h"
#include "ReleaseControlFiles.h"
#include "ReleaseService.h"
#include "ReleaseSigning.h"
#include "RootSigning.h"
#include "SitePublishing.h"
#include "base/Failure.h"
#include "base/ProductVersion.h"
#include "files/DestinationSafety.h"
#include "package/Digest.h"
#include "package/PackageLimits.h"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>

namespace
{
// Turns a command line into a call of the vendor and installer code, and its outcome into printed
// lines and an exit code. main picks a function by the first word; root picks again by the second
// and drops the first, so a command function finds its own name at index 0 and its arguments from
// index 1. Functions that take options read them through readOptions. A UsageError ends in exit
// code 2 with the synopsis, a std::exception in 1. Commands share no state in memory: the files
// one writes, such as keygen's secret key or root init's document, are what the next one reads.
constexpr int usageError = 2;
/** publish switched a new tree in, but something failed: a package it left out or kept from the
    live tree, an old tree it could not remove. */
constexpr int publishedWithFailures = 3;
// Used by sign alone; publish takes its default from nv::vendor::defaultPublishedValiditySeconds,
// so a change here leaves published trees as they are.
constexpr juce::int64 defaultValiditySeconds = 3600;
// Counted in days, since --expires-in means days for the root commands but seconds for sign and
// publish.
constexpr juce::int64 defaultRootValidityDays = 365;
constexpr juce::int64 secondsPerDay = 86400;

/** A command's synopsis, as the usage lists it, and what it does, as its --help tells. */
struct CommandUsage
{
    // The words as typed after the program name. A command of a group holds both words with one
    // space, as in "root init", which is what usageOf and helpOf match against.
    const char* command;
    // May span lines: usageOf indents those after the first, so the text here carries only the
    // extra spaces it wants beyond that.
    const char* synopsis;
    // Ends with a line break of its own, since helpOf adds none after it.
    const char* description;
};

// Kept apart from the command maps in main and root, so a new command needs an entry in both
// places. One that is only in a map still runs, but its usage is blank and its --help ends with
// exit code 2.
const CommandUsage commandUsages[] = {
    { "keygen", "keygen OUT",
      "Makes an Ed25519 key pair: the secret key goes to OUT (mode 0600, never over an existing file),\n"
      "the public key is printed: the value of NV_RELEASE_PUBLIC_KEY, or K for the root commands.\n" },
    { "package", "package --edition E --version V --platform P --bundles DIR --out FILE",
      "Makes the package archive of a release from the bundle folders in DIR and prints its SHA-256.\n" },
    { "sign",
      "sign --key KEY --edition E --version V --platform P\n"
      "     (--sha256 H [--size BYTES] | --package FILE) [--expires-in SECONDS]\n"
      "     [--notes FILE] [--rollout-start TIME --rollout-days DAYS] [--withdrawn V,...]",
      "Prints a signed release envelope, valid for an hour unless told. --package signs the package's\n"
      "size and index too. --notes signs the release notes in FILE (plain text or Markdown's headings,\n"
      "lists and emphasis, at most 8 KiB); --rollout-start (2027-01-05T10:00:00Z) and --rollout-days\n"
      "a phased rollout; --withdrawn the versions of the edition the vendor withdrew.\n" },
    { "serve",
      "serve --key KEY --dir DIR [--roots DIR] [--host 127.0.0.1] --port N\n"
      "      [--tls-cert PEM --tls-key PEM]",
      "Runs a release service on a loopback address for the packages in DIR, signing every answer\n"
      "afresh, and the roots of --roots. A package's files beside it control its release:\n"
      "NAME.notes, NAME.rollout (\"2027-01-05T10:00:00Z 7\") and NAME.withdrawn. Port 0 takes a free\n"
      "port. For development, tests and the demo; the real service is what publish writes.\n" },
    { "publish", "publish --key KEY --packages DIR --roots DIR --out SITE [--expires-in SECONDS]",
      "Writes the release service as a static tree for a web server into SITE and switches it live,\n"
      "after the installer's own checks of every package it offers and of the roots. A package that\n"
      "fails keeps its edition's live release; the run then ends with exit code 3 once the tree is\n"
      "live, and SITE/health.json says what failed.\n" },
    { "root init",
      "root init --root-keys K1,K2,... --threshold N --release-keys K,... [--expires-in DAYS]\n"
      "          --out FILE",
      "Writes the first root of release keys, with no signature yet.\n" },
    { "root sign", "root sign --key KEY --root FILE", "Adds the signature of one root key to the root in FILE.\n" },
    { "root next",
      "root next --root FILE [--add-root-keys K,...] [--remove-root-keys K,...]\n"
      "          [--threshold N] [--add-release-keys K,...] [--retire-release-keys K,...]\n"
      "          [--remove-keys K,...] [--expires-in DAYS] --out FILE",
      "Writes the root after FILE, unsigned, with the changes made. A retired release key stays\n"
      "trusted for receipts; a removed key is trusted for nothing any more.\n" },
    { "root verify", "root verify FILE...",
      "Trusts its first root as given, then checks each next one as the installer does.\n" },
};

/** The synopses of every command whose name begins with the words given (all for none). */
juce::String usageOf (const juce::String& command = {})
{
    // Stays empty for a name that matches no entry. The result is then a bare line break without
    // the word "usage:", which is how main notices that help was asked for an unknown command.
    juce::StringArray lines;

    // The space after the command in the prefix test lets "root" match "root init" but keeps a
    // mere beginning of a word, such as "ro", from matching. The first line found gets "usage: "
    // and later ones seven spaces. Lines within a synopsis are indented by 23, the 7 of "usage: "
    // plus the 16 of the program name and its space, so they line up under the command.
    for (const auto& usage : commandUsages)
        if (command.isEmpty() || juce::String (usage.command) == command
            || juce::String (usage.command).startsWith (command + " "))
            lines.add (juce::String (lines.isEmpty() ? "usage: " : "       ") + "norvane-release "
                       + juce::String (usage.synopsis).replace ("\n", "\n" + juce::String::repeatedString (" ", 23)));

    // The note on K and the exit codes goes with the full list only, so that the usage shown after
    // a mistake in one command stays short.
    return lines.joinIntoString ("\n") + "\n"
           + (command.isEmpty() ? "(K: a public key as keygen prints it; norvane-release COMMAND --help tells more)\n"
                                  "Exit codes: 0 done; 1 failed (publish: nothing published); 2 a bad command line; 3 "
                                  "publish switched\nthe new tree in, but something failed, as its error output and "
                                  "SITE/health.json say.\n"
                                : juce::String());
}

/** What norvane-release COMMAND --help prints: the synopsis and what the command does. */
juce::String helpOf (const juce::String& command)
{
    // Begins with the synopses, so text for a known command contains "usage:"; main relies on that
    // to choose the stream and the exit code.
    auto text = usageOf (command);

    // Uses the same match as usageOf, so the synopses and descriptions cover the same commands.
    // For "root" four entries match and each description is led by its name, as in "root init: ";
    // for an exact match such as "root init" the name is left out.
    for (const auto& usage : commandUsages)
        if (juce::String (usage.command) == command || juce::String (usage.command).startsWith (command + " "))
            text << "\n"
                 << (juce::String (usage.command) == command ? "" : usage.command + juce::String (": "))
                 << usage.description;

    return text;
}

/** A command line that does not say what to do: what was wrong with it. */
struct UsageError
{
    // Shown by main after the program name and before the synopsis. The type does not derive from
    // std::exception, so main needs its separate handler for it.
    juce::String what;
};

/** The --name value pairs after the command; every name must be allowed and given once, and
    the required ones, checked in their order, must have a value. */
std::map<juce::String, juce::String> readOptions (const juce::StringArray& args, const juce::StringArray& allowed,
                                                  const juce::StringArray& requiredNames)
{
    // Keyed without the dashes: "--key K" is stored as "key" with the value "K".
    std::map<juce::String, juce::String> options;

    // Steps over name and value together, starting after the command's own name. For sign --key K
    // --edition Free the names are at 1 and 3. The word after a name is taken as its value
    // whatever it looks like, so in --key --edition the key's value is "--edition".
    for (int i = 1; i < args.size(); i += 2)
    {
        const auto name = args[i];

        // Also catches a stray word without dashes, which would otherwise shift the pairs that
        // follow it.
        if (! name.startsWith ("--") || ! allowed.contains (name.substring (2)))
            throw UsageError { "unknown option for " + args[0] + ": " + name };

        // A name in last place has no partner, and reading past the end of a StringArray would
        // give an empty string instead of an error.
        if (i + 1 >= args.size())
            throw UsageError { name + " needs a value" };

        // emplace keeps the first value and reports false for a second one, so a repeated option
        // is refused rather than silently dropped.
        if (! options.emplace (name.substring (2), args[i + 1]).second)
            throw UsageError { name + " is given twice" };
    }

    // Emptiness is tested for required options alone; an optional one given as "" is returned as
    // it is, and the code that uses it has to cope. With several missing, the first in the order
    // of requiredNames is reported.
    for (const auto& name : requiredNames)
        if (options.count (name) == 0 || options.at (name).isEmpty())
            throw UsageError { "--" + name + " is required" };

    // An absent optional name has no entry, so callers test count before at, which throws for a
    // missing key.
    return options;
}

// Reads an option's value as a whole number from 0 to 999999999999. Signs, spaces and fractions
// are refused, so callers never see a negative value.
juce::int64 number (const juce::String& text, const char* name)
{
    // The test for an empty text is needed because containsOnly holds for one. Twelve digits leave
    // room for later sums in 64 bits: even 999999999999 days times 86400 is about 8.6e16, far
    // below the limit of about 9.2e18.
    if (! text.containsOnly ("0123456789") || text.isEmpty() || text.length() > 12)
        throw UsageError { "--" + juce::String (name) + " must be a whole number, not " + text.quoted() };

    return text.getLargeIntValue();
}

// Unix time in whole seconds, rounded down from milliseconds: the unit in which expiry times are
// computed here.
juce::int64 nowSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}

// Resolves a relative path against the folder the command was started in; an absolute path is
// taken as it is, which getChildFile does by itself.
juce::File fileArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Draws a random seed, stores it as one line of hexadecimal text, then derives the public key from
// the file it has just written.
int keygen (const juce::StringArray& args)
{
    // Its argument is a bare path, so it does not go through readOptions: args holds "keygen" and
    // that path.
    if (args.size() != 2)
        throw UsageError { "keygen takes one argument: the file for the secret key" };

    // libsodium has to be initialised before its random generator is used. sodium_init returns 1
    // when that was done before, which is fine; only a negative result is a failure.
    nv::requireThat (sodium_init() >= 0, "libsodium cannot start.");
    juce::MemoryBlock seed (crypto_sign_SEEDBYTES);
    randombytes_buf (seed.getData(), seed.getSize());

    // Created with mode 0600 from the start, and never over an existing key.
    const auto out = fileArgument (args[1]);
    // O_EXCL makes the check for an existing file and its creation one step, so no other process
    // can put a file there in between. Setting the mode at creation leaves no moment at which
    // others could open the key.
    const int fd = open (out.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    nv::requireThat (fd >= 0, "Cannot create " + out.getFullPathName() + " (it must not exist yet).");

    // A group size of 0 puts no spaces between the bytes: a seed of 32 bytes becomes 64 digits and
    // the line break.
    const auto text = (juce::String::toHexString (seed.getData(), (int) seed.getSize(), 0) + "\n").toStdString();
    // Success is only noted here, not acted on, so that the descriptor is closed and the seed
    // block wiped before a failure throws. fsync is part of the condition: the public key is
    // printed only once the system has reported the secret one flushed.
    const bool written = write (fd, text.data(), text.size()) == (ssize_t) text.size() && fsync (fd) == 0;
    close (fd);
    sodium_memzero (seed.getData(), seed.getSize());
    nv::requireThat (written, "Cannot write " + out.getFullPathName());

    // Read back through the same reader the signing commands use, so a printed public key belongs
    // to a file that they can read.
    std::cout << nv::vendor::publicKeyHex (nv::vendor::readSecretKeySeed (out)) << std::endl;
    return 0;
}

// All five options are required; the archive is built by buildPackage, whose result is printed as
// the package's digest.
int package (const juce::StringArray& args)
{
    const auto options = readOptions (args, { "edition", "version", "platform", "bundles", "out" },
                                      { "edition", "version", "platform", "bundles", "out" });
    std::cout << nv::vendor::buildPackage (options.at ("edition"), options.at ("version"), options.at ("platform"),
                                           fileArgument (options.at ("bundles")), fileArgument (options.at ("out")))
              << std::endl;
    return 0;
}

/** The release's controls as sign's options give them. */
nv::ReleaseControls controlsOption (const std::map<juce::String, juce::String>& options)
{
    // Fields whose options are absent keep the defaults of ReleaseControls.
    nv::ReleaseControls controls;

    if (options.count ("notes"))
        controls.notes = nv::vendor::readReleaseNotes (fileArgument (options.at ("notes")));

    // An option's count is 0 or 1, so unequal counts mean that just one of the two was given.
    if (options.count ("rollout-start") != options.count ("rollout-days"))
        throw UsageError { "--rollout-start and --rollout-days go together" };

    // Joined by a space, the two options take the form of a NAME.rollout file, such as
    // "2027-01-05T10:00:00Z 7", so one reader serves both.
    if (options.count ("rollout-start"))
        nv::vendor::readRollout (options.at ("rollout-start") + " " + options.at ("rollout-days"), "The rollout",
                                 controls);

    if (options.count ("withdrawn"))
        controls.withdrawn = juce::StringArray::fromTokens (options.at ("withdrawn"), ",", "");

    return controls;
}

// Signs either a digest given by hand or one computed from a package file. The two ways exclude
// each other, and only the second can sign the package's index.
int sign (const juce::StringArray& args)
{
    const auto options = readOptions (args,
                                      { "key", "edition", "version", "platform", "sha256", "size", "package",
                                        "expires-in", "notes", "rollout-start", "rollout-days", "withdrawn" },
                                      { "key", "edition", "version", "platform" });
    // Read before the secret key, so a mistake in the controls ends the command without opening
    // the key file.
    const auto controls = controlsOption (options);
    const auto validity =
        options.count ("expires-in") ? number (options.at ("expires-in"), "expires-in") : defaultValiditySeconds;
    const auto& edition = options.at ("edition");
    const auto& version = options.at ("version");
    const auto& platform = options.at ("platform");
    const auto seed = nv::vendor::readSecretKeySeed (fileArgument (options.at ("key")));

    if (options.count ("package") == 0)
    {
        if (options.count ("sha256") == 0)
            throw UsageError { "--sha256 or --package is required" };

        // A size that was not given is passed to signRelease as 0.
        const auto size = options.count ("size") ? number (options.at ("size"), "size") : 0;
        std::cout << nv::vendor::signRelease (seed, edition, version, platform, options.at ("sha256"),
                                              nowSeconds() + validity, size, std::nullopt, controls)
                  << std::endl;
        return 0;
    }

    // Refused rather than compared, so there is a single source for the signed digest and size:
    // the package's own bytes.
    if (options.count ("sha256") || options.count ("size"))
        throw UsageError { "--package gives the digest and the size: give --sha256 and --size only without it" };

    // The package's index too, so that installers fetch only the files that changed.
    nv::vendor::requireValidIdentity (edition, version, platform);
    // The size is tested before loading, so an oversized file is not read into memory. Digest,
    // size and index below all come from the one block loaded here, so they agree with one another
    // even if the file changes meanwhile.
    const auto file = fileArgument (options.at ("package"));
    juce::MemoryBlock bytes;
    nv::requireThat (file.getSize() <= nv::maxPackageBytes && file.loadFileAsData (bytes),
                     "Cannot read " + file.getFullPathName() + " as a package of at most 80 MiB.");
    const auto index = nv::vendor::indexDigestsOf (bytes, { edition, version, platform, {}, file, {}, {}, {} });
    // Without an index nothing is signed: a file that does not match the named edition, version
    // and platform ends with an error instead of an envelope.
    nv::requireThat (index.has_value(), file.getFullPathName() + " is not a package of " + edition + " " + version
                                            + " that installers take.");
    std::cout << nv::vendor::signRelease (seed, edition, version, platform,
                                          nv::sha256Hex (bytes.getData(), bytes.getSize()), nowSeconds() + validity,
                                          (juce::int64) bytes.getSize(), index, controls)
              << std::endl;
    return 0;
}

/** A comma-separated list of public keys; an absent option is none. */
juce::StringArray keysOption (const std::map<juce::String, juce::String>& options, const char* name)
{
    if (options.count (name) == 0)
        return {};

    // Splits at commas alone, with no quoting: "K1,K2" gives two entries, and spaces around a
    // comma would stay part of them.
    return juce::StringArray::fromTokens (options.at (name), ",", "");
}

// Counts from the moment the command runs, so --expires-in 30 means 30 times 86400, or 2592000
// seconds from now.
juce::int64 rootExpiry (const std::map<juce::String, juce::String>& options)
{
    const auto days =
        options.count ("expires-in") ? number (options.at ("expires-in"), "expires-in") : defaultRootValidityDays;
    return nowSeconds() + days * secondsPerDay;
}

/** Writes a root document whole, never over a file that is there unless told. */
void writeRootFile (const juce::File& file, const juce::String& document, bool replacing)
{
    // Tested before anything is written, so init and next leave an existing root, and the
    // signatures it may have gathered, as they are.
    nv::requireThat (replacing || ! file.exists(), file.getFullPathName() + " exists already.");
    const auto failure = nv::replaceWithText (file, document + "\n");
    nv::requireThat (failure.isEmpty(), "Cannot write " + file.getFullPathName() + ": " + failure);
}

juce::String readRootFile (const juce::File& file)
{
    // loadFileAsString gives an empty text for a missing file, so the path is checked first to
    // name the real cause.
    nv::requireThat (file.existsAsFile(), "No such file: " + file.getFullPathName());
    return file.loadFileAsString();
}

// Writes root number 1. The key lists and the threshold come from the options, and the last two
// fields start empty.
int rootInit (const juce::StringArray& args)
{
    const auto options = readOptions (args, { "root-keys", "threshold", "release-keys", "expires-in", "out" },
                                      { "root-keys", "threshold", "release-keys", "out" });
    const auto document = nv::vendor::unsignedRootDocument ({ 1,
                                                              rootExpiry (options),
                                                              (int) number (options.at ("threshold"), "threshold"),
                                                              keysOption (options, "root-keys"),
                                                              keysOption (options, "release-keys"),
                                                              {},
                                                              {} });
    writeRootFile (fileArgument (options.at ("out")), document, false);
    // The summary is read back from the finished document, so it shows what the document says
    // rather than what the options asked for.
    std::cout << nv::vendor::describeRoot (nv::readRootDocument (document)) << std::endl;
    return 0;
}

int rootSign (const juce::StringArray& args)
{
    const auto options = readOptions (args, { "key", "root" }, { "key", "root" });
    const auto file = fileArgument (options.at ("root"));
    const auto seed = nv::vendor::readSecretKeySeed (fileArgument (options.at ("key")));
    // The file is replaced by its own content plus one signature, hence the permission to
    // overwrite. Reading and signing finish before the write begins, so an error in either leaves
    // the file as it was. Reaching a threshold of 2 takes two runs, with a different key each.
    writeRootFile (file, nv::vendor::addRootSignature (readRootFile (file), seed), true);
    std::cout << "Signed " << file.getFileName() << " with key " << nv::keyIdOf (nv::vendor::publicKeyHex (seed))
              << std::endl;
    return 0;
}

// Reads the current root, applies the changes to it and writes the result to a separate file,
// which must not exist yet.
int rootNext (const juce::StringArray& args)
{
    const auto options = readOptions (args,
                                      { "root", "add-root-keys", "remove-root-keys", "threshold", "add-release-keys",
                                        "retire-release-keys", "remove-keys", "expires-in", "out" },
                                      { "root", "out" });
    nv::vendor::RootChanges changes;
    changes.addRootKeys = keysOption (options, "add-root-keys");
    changes.removeRootKeys = keysOption (options, "remove-root-keys");
    // An absent option is passed on as 0, so --threshold 0 cannot be told apart from leaving it
    // out.
    changes.threshold = options.count ("threshold") ? (int) number (options.at ("threshold"), "threshold") : 0;
    changes.addReleaseKeys = keysOption (options, "add-release-keys");
    changes.retireReleaseKeys = keysOption (options, "retire-release-keys");
    changes.removeKeys = keysOption (options, "remove-keys");
    // Set afresh for the new root, to 365 days from now unless told; the current root's expiry is
    // not carried over.
    changes.expires = rootExpiry (options);

    const auto current = nv::readRootDocument (readRootFile (fileArgument (options.at ("root"))));
    const auto document = nv::vendor::nextRootDocument (current, changes);
    writeRootFile (fileArgument (options.at ("out")), document, false);
    std::cout << nv::vendor::describeRoot (nv::readRootDocument (document)) << std::endl;
    return 0;
}

int rootVerify (const juce::StringArray& args)
{
    // Takes bare paths, not options. root has removed its own word, so args[0] is "verify" and the
    // first file is args[1].
    if (args.size() < 2)
        throw UsageError { "root verify takes the files of the roots, first to last" };

    // Nothing comes before the first root to vouch for it, so it is read by its own signatures.
    // The rest of the chain is only as good as this file.
    auto root = nv::readSelfSignedRoot (readRootFile (fileArgument (args[1])));
    std::cout << nv::vendor::describeRoot (root) << std::endl;

    for (int i = 2; i < args.size(); ++i)
    {
        // Each accepted root replaces the one before as the basis of trust, so the order matters:
        // for files 1, 2 and 3, root 3 is checked against root 2. A refused root throws and ends
        // the run, after the summaries of those before it were printed.
        root = nv::acceptNextRoot (root, readRootFile (fileArgument (args[i])));
        std::cout << nv::vendor::describeRoot (root) << std::endl;
    }

    // Asked here of the last root alone, once the whole chain has been walked: an older root may
    // have run out as long as the newest has not.
    if (nv::hasExpired (root, nowSeconds()))
        throw nv::Failure (nv::expiredRootMessage (root));

    std::cout << "The chain holds: installers that trust its first root accept root " << root.version << "."
              << std::endl;
    return 0;
}

int publish (const juce::StringArray& args)
{
    const auto options =
        readOptions (args, { "key", "packages", "roots", "out", "expires-in" }, { "key", "packages", "roots", "out" });
    const auto validity = options.count ("expires-in") ? number (options.at ("expires-in"), "expires-in")
                                                       : nv::vendor::defaultPublishedValiditySeconds;
    // The key goes in as a function that reads it, not as a seed, so publishSite decides when the
    // secret is loaded and an error in reading it arises inside that call. Progress lines go to
    // the error output, which keeps the standard output to the final description.
    const auto outcome =
        nv::vendor::publishSite ([key = fileArgument (options.at ("key"))]
                                 { return nv::vendor::readSecretKeySeed (key); },
                                 fileArgument (options.at ("packages")), fileArgument (options.at ("roots")),
                                 fileArgument (options.at ("out")), validity, nowSeconds(),
                                 [] (const juce::String& line)
                                 { std::cerr << "norvane-release: " << line << std::endl; });
    std::cout << outcome.description << std::endl;
    // Reached only if publishSite returned. An exception from it ends in main with exit code 1, so
    // scripts can tell a failed run from one that published with failures.
    return outcome.failures.isEmpty() ? 0 : publishedWithFailures;
}

int root (const juce::StringArray& args)
{
    const std::map<juce::String, int (*) (const juce::StringArray&)> commands { { "init", rootInit },
                                                                                { "sign", rootSign },
                                                                                { "next", rootNext },
                                                                                { "verify", rootVerify } };
    // With "root" alone, args[1] is an empty string, which no command has as its name, so the same
    // test covers a missing word and an unknown one.
    const auto command = commands.find (args[1]);

    if (command == commands.end())
        throw UsageError { args.size() < 2 ? juce::String ("root needs init, sign, next or verify")
                                           : "unknown root command " + args[1].quoted() };

    // The options follow the word after "root".
    auto rest = args;
    // From root init --out F this leaves init --out F, the layout readOptions expects, with the
    // first option at index 1.
    rest.remove (0);
    return command->second (rest);
}

std::unique_ptr<httplib::Server> tlsServer (const juce::File& certificate, const juce::File& key)
{
    auto server = std::make_unique<httplib::SSLServer> (certificate.getFullPathName().toRawUTF8(),
                                                        key.getFullPathName().toRawUTF8());
    // The constructor does not throw for a certificate or key it cannot load; is_valid is the way
    // to find out before the server is used.
    nv::requireThat (server->is_valid(), "Cannot read the TLS certificate " + certificate.getFullPathName()
                                             + " or its key " + key.getFullPathName() + ".");
    return server;
}

// Checks its arguments, prepares the server, binds it, announces the address and then runs it. The
// announcement comes after the bind, so whoever waits for that line can connect to the port it
// names.
int serve (const juce::StringArray& args)
{
    const auto options =
        readOptions (args, { "key", "dir", "roots", "host", "port", "tls-cert", "tls-key" }, { "key", "dir", "port" });
    const auto host = options.count ("host") ? options.at ("host") : juce::String ("127.0.0.1");
    const auto port = number (options.at ("port"), "port");

    // Only the upper bound needs a test, since number gives nothing below 0; port 0 is left for
    // the system to choose.
    if (port > 65535)
        throw UsageError { "--port must be at most 65535" };

    if (host != "127.0.0.1" && host != "::1" && host != "localhost")
        throw nv::Failure ("The release service listens on a loopback address only.");

    const auto folder = fileArgument (options.at ("dir"));
    nv::requireThat (folder.isDirectory(), "No such folder: " + folder.getFullPathName());

    const auto packages = nv::vendor::findPublishedPackages (folder);

    for (const auto& offered : packages)
        std::cout << "Offering " << offered.file.getFileName() << " " << offered.sha256 << std::endl;

    if (options.count ("tls-cert") != options.count ("tls-key"))
        throw UsageError { "--tls-cert and --tls-key go together" };

    // Both options are present or neither is, so testing one of them is enough.
    const bool tls = options.count ("tls-cert") > 0;
    auto server = tls ? tlsServer (fileArgument (options.at ("tls-cert")), fileArgument (options.at ("tls-key")))
                      : std::make_unique<httplib::Server>();
    // Done before the bind, which the option is meant for, and before the server is moved into the
    // service, after which this pointer is empty.
    nv::vendor::allowRestartOnPort (*server);
    nv::vendor::ReleaseService service (nv::vendor::readSecretKeySeed (fileArgument (options.at ("key"))), packages,
                                        true, std::move (server));
    if (options.count ("roots"))
    {
        const auto roots = fileArgument (options.at ("roots"));
        nv::requireThat (roots.isDirectory(), "No such folder: " + roots.getFullPathName());
        // Set up before the service is bound and run, so that it has its roots when the first
        // request arrives.
        service.serveRootsFrom (roots);
        std::cout << "Serving roots from " << roots.getFullPathName() << std::endl;
    }

    // The port in use, which differs from the one asked for when that was 0. It is the one to
    // print; zero or less means that the bind failed.
    const auto bound = service.bind (host, (int) port);
    nv::requireThat (bound > 0, "Cannot listen on " + host + " port " + juce::String (port) + ".");

    // An IPv6 address needs brackets in a URL, or its colons would run into the one before the
    // port.
    const auto shownHost = host == "::1" ? juce::String ("[::1]") : host;
    std::cout << "Listening on " << (tls ? "https" : "http") << "://" << shownHost << ":" << bound << std::endl;
    service.run();
    return 0;
}
} // namespace

// Handles help and the version first, then runs the chosen command and turns what it throws into
// an exit code.
int main (int argc, char* argv[])
{
    // Leaves out the program's name, so args[0] is the command. Reading args[0] with no arguments
    // gives an empty string, which the lookups below depend on.
    const juce::StringArray args (argv + 1, argc - 1);
    const std::map<juce::String, int (*) (const juce::StringArray&)> commands {
        { "keygen", keygen }, { "package", package }, { "sign", sign },
        { "serve", serve },   { "publish", publish }, { "root", root }
    };

    const auto asksForHelp = [] (const juce::String& word) { return word == "--help" || word == "-h"; };

    if (args.size() == 1 && asksForHelp (args[0]))
    {
        std::cout << usageOf();
        return 0;
    }

    if (args.size() == 1 && args[0] == "--version")
    {
        std::cout << "norvane-release " << nv::productVersion << std::endl;
        return 0;
    }

    // norvane-release COMMAND [WORD] --help
    if (args.size() >= 2 && args.size() <= 3 && asksForHelp (args[args.size() - 1]) && commands.count (args[0]) > 0)
    {
        // Two words ask about a command, three about one in a group: root --help gives "root" and
        // covers all its commands, root init --help gives "root init". --help after further
        // options is not caught here and reaches the command like any other argument.
        const auto command = args.size() == 3 ? args[0] + " " + args[1] : args[0];
        const auto help = helpOf (command);
        (help.contains ("usage:") ? std::cout : std::cerr) << help;
        // Help for words that match no entry, as in root other --help, counts as a bad command
        // line and goes to the error output.
        return help.contains ("usage:") ? 0 : usageError;
    }

    try
    {
        const auto command = commands.find (args[0]);

        if (command == commands.end())
            throw UsageError { args.isEmpty() ? juce::String ("no command given")
                                              : "unknown command " + args[0].quoted() };

        return command->second (args);
    }
    catch (const UsageError& error)
    {
        // For a known command only its own synopsis follows, for anything else the whole list. A
        // mistake within root init shows all the root commands, since args[0] is "root".
        std::cerr << "norvane-release: " << error.what << "\n"
                  << usageOf (commands.count (args[0]) > 0 ? args[0] : juce::String());
        return usageError;
    }
    catch (const std::exception& failure)
    {
        std::cerr << "norvane-release: " << failure.what() << std::endl;
        return 1;
    }
}
